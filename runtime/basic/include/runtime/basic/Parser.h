// The parser: tokens to the tree, by recursive descent.
#pragma once

#include <string>

#include "runtime/basic/Ast.h"

namespace qjv::basic {

// Parses a whole program; throws SourceError at the first syntax error.
Program Parse(const std::string& text);

}  // namespace qjv::basic
