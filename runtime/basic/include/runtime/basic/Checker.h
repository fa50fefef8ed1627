// The checker: resolves every name, gives every expression its static type
// and inserts the implicit conversions, before anything runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runtime/basic/Ast.h"

namespace qjv::basic {

// What the checker knows of the loaded plug-in.
struct Catalog {
  std::function<const ClassInfo*(const std::string&)> findClass;  // case-insensitive; null when unknown
  std::vector<const MethodSig*> globals;                          // the plug-in's global methods
};

// A catalog of the plug-in loaded into the host.
Catalog HostCatalog();

// Checks the program and fills in its tree; throws SourceError at the first
// type error.
void Check(Program& program, const Catalog& catalog);

// The type's name as a program writes it.
std::string TypeName(const TypeRef& type);

}  // namespace qjv::basic
