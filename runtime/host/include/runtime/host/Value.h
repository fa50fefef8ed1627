// Values of the BASIC language and references to host objects.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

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

// What a BASIC expression evaluates to. Objects and memory blocks are both
// ObjRef; an ObjRef that holds null is never stored (Nil is used instead).
using Value = std::variant<Nil, int32_t, double, bool, std::string, Color, ObjRef>;

}  // namespace qjv
