// Values of the BASIC language and references to host objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "runtime/lang/Types.h"

namespace qjv {

class HostObject;  // a plug-in class instance or a memory block (PluginHost.h)

// An owning reference to a host object: copying adds a reference,
// destroying drops one (at zero the object's class destructor runs once).
class ObjRef {
 public:
  ObjRef() = default;
  // Takes over one reference that the caller already owns.
  static ObjRef Adopt(HostObject* object);
  // Adds a reference of its own.
  static ObjRef Retain(HostObject* object);
  ObjRef(const ObjRef& other);
  ObjRef(ObjRef&& other) noexcept;
  ObjRef& operator=(const ObjRef& other);
  ObjRef& operator=(ObjRef&& other) noexcept;
  ~ObjRef();

  HostObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives up the reference without dropping it.
  HostObject* Release();
  void Reset();

 private:
  HostObject* object_ = nullptr;
};

// A colour as 0xRRGGBB.
struct Color {
  uint32_t rgb = 0;
  bool operator==(const Color&) const = default;
};

struct Nil {
  bool operator==(const Nil&) const = default;
};

struct ArrayValue;
struct ExceptionValue;
// Arrays and exceptions are shared, as objects are: a second variable for
// one refers to the same one.
using ArrayRef = std::shared_ptr<ArrayValue>;
using ExceptionRef = std::shared_ptr<ExceptionValue>;

// What a BASIC expression evaluates to. Objects and memory blocks are both
// ObjRef; an ObjRef that holds null is never stored (Nil is used instead).
using Value = std::variant<Nil, int32_t, double, bool, std::string, Color, ObjRef, ArrayRef, ExceptionRef>;

// The elements of an array. When the array goes, its elements are let go
// from the first to the last.
struct ArrayValue {
  explicit ArrayValue(TypeRef element) : element(element) {}
  ~ArrayValue() {
    for (Value& v : items) v = Nil{};
  }
  ArrayValue(const ArrayValue&) = delete;
  ArrayValue& operator=(const ArrayValue&) = delete;
  TypeRef element;
  std::vector<Value> items;
};

// An exception object: its class, its message and the line it was first
// raised from (0 until it is raised).
struct ExceptionValue {
  const ExceptionClass* cls = nullptr;
  std::string message;
  int line = 0;
};

}  // namespace qjv
