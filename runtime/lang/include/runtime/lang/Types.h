// The types of the language, one description for the checker, the
// interpreter and the plug-in host: the built-in types and their names, the
// plug-in's classes with the members they declare, arrays, the exception
// classes, how well a value of one type passes for another, and which of a
// method's overloads a call takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct REALproperty;
struct REALclassDefinition;

namespace qjv {

struct ClassInfo;
struct ExceptionClass;

// A type named in a declaration text or a BASIC program.
struct TypeRef {
  enum class Kind { Integer, Double, Boolean, String, Color, MemoryBlock, Object, Exception, Nil } kind = Kind::Integer;
  const ClassInfo* cls = nullptr;             // for Kind::Object: the class (null: any object)
  const ExceptionClass* exception = nullptr;  // for Kind::Exception: the class of exception
  bool array = false;                         // an array of the type the other fields give
  std::string Name() const;                   // "Integer", "MemoryBlock", the class name, "Integer()", ...
  bool operator==(const TypeRef&) const = default;

  static TypeRef Of(Kind kind) {
    TypeRef t;
    t.kind = kind;
    return t;
  }
  TypeRef Element() const {
    TypeRef t = *this;
    t.array = false;
    return t;
  }
  TypeRef ArrayOf() const {
    TypeRef t = *this;
    t.array = true;
    return t;
  }
  bool IsNumeric() const { return !array && (kind == Kind::Integer || kind == Kind::Double); }
  // Values that are references (compared by identity, Nil when empty).
  bool IsReference() const {
    return !array && (kind == Kind::Object || kind == Kind::MemoryBlock || kind == Kind::Exception || kind == Kind::Nil);
  }
};

// The kind of a built-in type name ("integer", "MemoryBlock", ...).
std::optional<TypeRef::Kind> BuiltinType(const std::string& name);

// The exceptions a program can raise and catch. Every one is a
// RuntimeException; a Catch of a class catches that class and those below it.
struct ExceptionClass {
  const char* name;
  const ExceptionClass* parent;  // null for RuntimeException
  bool IsA(const ExceptionClass* other) const;
};
const ExceptionClass* FindExceptionClass(const std::string& name);  // case-insensitive
const ExceptionClass* RootException();                              // RuntimeException

// How well a value of type `from` passes where `to` is expected: 2 as it
// is, 1 with a conversion (between Integer and Double; Nil to an object, a
// block or an exception; an exception to a class above it), 0 not at all.
int Fit(const TypeRef& from, const TypeRef& to);

// Whether a value of type `from` is one of type `to` as it stands or after
// a widening that cannot fail (Integer to Double, Nil to a reference, an
// exception to a class above it): what a call into the plug-in takes once
// the checker's conversions have been made. Double to Integer is not one.
bool PassesAsIs(const TypeRef& from, const TypeRef& to);

// The choice among overloads: those taking as many arguments as given, the
// best total fit winning and, among equals, the one registered first. Null
// when none fits. The checker and the host both choose through this.
template <typename Sig>
const Sig* ChooseOverload(const std::vector<const Sig*>& candidates, const std::vector<TypeRef>& args) {
  const Sig* best = nullptr;
  int bestScore = 0;
  for (const Sig* candidate : candidates) {
    if (!candidate || candidate->params.size() != args.size()) continue;
    int score = 1;
    for (size_t i = 0; i < args.size() && score > 0; ++i) {
      int fit = Fit(args[i], candidate->params[i].type);
      score = fit == 0 ? 0 : score + fit;
    }
    if (score > bestScore) {
      best = candidate;
      bestScore = score;
    }
  }
  return best;
}

// A Double made an Integer: the fraction dropped, then wrapped to 32 bits.
// False for a value that is not finite.
bool DoubleToInteger(double d, int32_t& out);

// ---- The plug-in's classes, as their registrations declare them ----

using REALproc = void (*)(void);

struct ParamSig {
  std::string name;
  TypeRef type;
};

// One method as its declaration text states it.
struct MethodSig {
  std::string name;                // as declared ("GetBestResolution")
  std::vector<ParamSig> params;
  std::optional<TypeRef> result;   // none for a method without "As Type"
  bool accessor = false;           // "Name as Type" with a setter: a get/set pair
  REALproc function = nullptr;
  REALproc setter = nullptr;
  std::string declaration;         // the text as registered
  const ClassInfo* owner = nullptr;  // the class whose method this is; null for a global method
};

struct PropertyInfo {
  std::string name;
  TypeRef type;
  bool readOnly = true;
  intptr_t offset = 0;             // in the instance data (standard getter)
  const REALproperty* entry = nullptr;
};

struct ClassInfo {
  std::string name;
  const REALclassDefinition* definition = nullptr;
  std::vector<PropertyInfo> properties;
  std::vector<MethodSig> methods;  // overloads share a name
  const PropertyInfo* FindProperty(const std::string& name) const;  // case-insensitive
  std::vector<const MethodSig*> FindMethods(const std::string& name) const;  // case-insensitive
};

}  // namespace qjv
