// The built-in types, the exception classes, conversions and the fit of a
// value for a parameter.
#include "runtime/lang/Types.h"

#include <cmath>

#include "runtime/lang/Names.h"

namespace qjv {

namespace {

using Kind = TypeRef::Kind;

struct BuiltinTypeRow {
  const char* name;
  Kind kind;
};

// The type names a program or a declaration text may write.
constexpr BuiltinTypeRow kBuiltinTypes[] = {
    {"Integer", Kind::Integer}, {"Double", Kind::Double}, {"Boolean", Kind::Boolean},
    {"String", Kind::String},   {"Color", Kind::Color},   {"MemoryBlock", Kind::MemoryBlock},
};

// Exception classes are told apart by address, so each exists once here with static lifetime; a
// copy would fail the pointer comparisons in IsA and Fit.
const ExceptionClass kRuntimeException{"RuntimeException", nullptr};
const ExceptionClass kExceptions[] = {
    {"NilObjectException", &kRuntimeException},      {"OutOfBoundsException", &kRuntimeException},
    {"TypeMismatchException", &kRuntimeException},   {"DivisionByZeroException", &kRuntimeException},
    {"StackOverflowException", &kRuntimeException},  {"UnsupportedOperationException", &kRuntimeException},
    {"OutOfMemoryException", &kRuntimeException},
};

}  // namespace

std::optional<TypeRef::Kind> BuiltinType(const std::string& name) {
  for (const auto& t : kBuiltinTypes) {
    if (SameName(name, t.name)) return t.kind;
  }
  return std::nullopt;
}

std::string TypeRef::Name() const {
  // Element() clears the array flag, so this recurses once: an Integer array gives "Integer" and
  // then "Integer()".
  if (array) return Element().Name() + "()";
  switch (kind) {
    case Kind::Object: return cls ? cls->name : "Object";
    case Kind::Exception: return exception ? exception->name : kRuntimeException.name;
    case Kind::Nil: return "Nil";
    default: break;
  }
  for (const auto& t : kBuiltinTypes) {
    if (t.kind == kind) return t.name;
  }
  return "?";
}

bool ExceptionClass::IsA(const ExceptionClass* other) const {
  // The walk starts at the class itself, so a class counts as its own kind; a null `other` matches
  // nothing.
  for (const ExceptionClass* c = this; c; c = c->parent) {
    if (c == other) return true;
  }
  return false;
}

const ExceptionClass* FindExceptionClass(const std::string& name) {
  if (SameName(name, kRuntimeException.name)) return &kRuntimeException;
  for (const auto& e : kExceptions) {
    if (SameName(name, e.name)) return &e;
  }
  return nullptr;
}

const ExceptionClass* RootException() { return &kRuntimeException; }

const PropertyInfo* ClassInfo::FindProperty(const std::string& name) const {
  for (const auto& p : properties) {
    if (SameName(p.name, name)) return &p;
  }
  return nullptr;
}

std::vector<const MethodSig*> ClassInfo::FindMethods(const std::string& name) const {
  // Keeps the order of `methods`, which ChooseOverload relies on to settle equal scores. The
  // pointers go stale if that vector reallocates.
  std::vector<const MethodSig*> found;
  for (const auto& m : methods) {
    if (SameName(m.name, name)) found.push_back(&m);
  }
  return found;
}

int Fit(const TypeRef& from, const TypeRef& to) {
  // Must come before the kind comparison, which ignores the array flag and would let an Integer
  // pass for an Integer array.
  if (from.array || to.array) {
    // Arrays pass as they are, to a parameter of the same element type.
    return from == to ? 2 : 0;
  }
  if (from.kind == to.kind) {
    switch (from.kind) {
      // A parameter without a class takes any object; otherwise the class must be the same one,
      // and an object of unknown class gets 0.
      case Kind::Object: return !to.cls || from.cls == to.cls ? 2 : 0;
      case Kind::Exception: {
        // A null exception class stands for the root, so it is replaced before comparing.
        const ExceptionClass* f = from.exception ? from.exception : RootException();
        const ExceptionClass* t = to.exception ? to.exception : RootException();
        if (f == t) return 2;
        return f->IsA(t) ? 1 : 0;
      }
      default: return 2;
    }
  }
  if (from.IsNumeric() && to.IsNumeric()) return 1;
  // Nil to Nil has already scored 2 above.
  if (from.kind == Kind::Nil && to.IsReference()) return 1;
  return 0;
}

bool PassesAsIs(const TypeRef& from, const TypeRef& to) {
  if (Fit(from, to) == 0) return false;
  return !(from.kind == Kind::Double && to.kind == Kind::Integer && !from.array);
}

bool DoubleToInteger(double d, int32_t& out) {
  if (!std::isfinite(d)) return false;
  double t = std::trunc(d);
  // Casting an out-of-range double is undefined, so the value is first brought into 0 to
  // 4294967295. 4294967297.5 becomes 1; -1.5 truncates to -1, becomes 4294967295 and is stored as
  // -1.
  double m = std::fmod(t, 4294967296.0);
  if (m < 0) m += 4294967296.0;
  out = static_cast<int32_t>(static_cast<uint32_t>(m));
  return true;
}

}  // namespace qjv
