// The plug-in host: loads a bundle, serves the host services by name,
// keeps the classes and global methods a plug-in registers, and makes and
// calls its objects. One instance per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/REALplugin.h"
#include "runtime/host/Value.h"
#include "runtime/lang/Types.h"

namespace qjv {

// An error a declaration text or a call raises; the interpreter adds the
// position. kind is the BASIC exception name for runtime errors.
struct HostError : std::runtime_error {
  HostError(std::string kind, const std::string& message) : std::runtime_error(message), kind(std::move(kind)) {}
  std::string kind;  // "TypeMismatchException", "NilObjectException", "OutOfBoundsException", "LoadError", ...
};

// Parses a declaration text ("Name(p As Type, ...) As Type", "Name As Type",
// "Name"; keywords and type names in any case). Class names are resolved
// with the lookup; throws HostError("DeclarationError", ...) on a bad text.
MethodSig ParseDeclaration(const std::string& text, const std::function<const ClassInfo*(const std::string&)>& lookup);

class PluginHost {
 public:
  static PluginHost& Instance();

  // Loads the bundle folder (or a shared object) and calls REALPluginMain
  // with the resolver. Throws HostError("LoadError", message) on failure.
  void Load(const std::string& bundlePath);
  // The resolver handed to plug-ins.
  static void* Resolve(const char* name);

  const ClassInfo* FindClass(const std::string& name) const;  // case-insensitive
  const std::vector<std::unique_ptr<ClassInfo>>& Classes() const;
  const std::vector<MethodSig>& GlobalMethods() const;
  int32_t DeclaredVersion() const;  // from RegisterPluginVersion, 0 if none

  // Chooses among overloads for these argument values, as the checker
  // chooses for their static types (lang's ChooseOverload); null when none
  // fits.
  static const MethodSig* ChooseOverload(const std::vector<const MethodSig*>& candidates,
                                         const std::vector<Value>& args);
  // The type of a value as it stands (an instance's own class, Nil for an
  // empty reference).
  static TypeRef TypeOf(const Value& value);

  // Calls a method (self null for a global method) with arguments already
  // converted to its parameter types, through libffi. An object or block
  // result carries one reference, which the returned Value owns.
  Value Call(const MethodSig& method, HostObject* self, const std::vector<Value>& args);
  // Calls the setter of an accessor pair.
  void CallSetter(const MethodSig& method, HostObject* self, const Value& value);
  Value GetProperty(HostObject* self, const PropertyInfo& property);

  // A new instance of a plug-in class (its constructor function has run).
  ObjRef NewInstance(const ClassInfo& cls);
  // A new zero-filled memory block; throws HostError on a negative size.
  ObjRef NewMemoryBlock(int32_t size);

  // Work run by REALYieldToRB (the interpreter's interrupt check and timers).
  // The hook must not throw: it runs inside plug-in code. If it does, the
  // exception is held and rethrown when the enclosing Call returns (and
  // dropped when the yield came from anywhere else).
  void SetYieldHook(std::function<void()> hook);
  void Yield();

  // Writes a writable property (one with a setter).
  void SetProperty(HostObject* self, const PropertyInfo& property, const Value& value);
  // Whether a value can be passed as a parameter of this type as it stands,
  // and how well: 2 exactly, 1 with a widening (Integer to Double, Nil to an
  // object or a block), 0 not at all (Double to Integer included: the
  // checker converts those before the call).
  static int Fits(const Value& value, const TypeRef& type);
  // Host objects (instances and blocks) alive right now.
  size_t LiveObjects() const;
  // Lists the classes (properties with type and read-only, methods as
  // declared) and the global methods of the loaded plug-ins.
  void DescribePlugin(std::ostream& out) const;

 private:
  PluginHost();
  struct State;
  std::unique_ptr<State> state_;
  friend class HostObject;
  friend class HostAccess;
};

// The listing of `qjv describe`: PluginHost::Instance().DescribePlugin(out).
void DescribePlugin(std::ostream& out);

// What a HostObject is: a header followed, at kDataOffset, by the memory
// block's bytes or the instance data of its class.
class HostObject {
 public:
  bool IsMemoryBlock() const;
  const ClassInfo* Class() const;  // null for a memory block
  // Memory blocks: bytes and size. Instances: the instance data and its size.
  uint8_t* Data();
  int32_t Size() const;
  // The pointer handed to plug-ins (REALobject / REALmemoryBlock).
  void* Handle();
  static HostObject* FromHandle(void* handle);
  void Lock();    // adds a reference
  void Unlock();  // drops one; at zero runs the class destructor once, then frees
  int32_t RefCount() const;

 protected:
  HostObject() = default;

 private:
  friend class PluginHost;
  enum class State : uint8_t { Live, Dying, Dead };
  int32_t refs_ = 1;
  bool block_ = false;
  State state_ = State::Live;
  const ClassInfo* class_ = nullptr;
  int32_t size_ = 0;

 public:
  // Where the data starts, counted from the handle; a multiple of 16.
  static const uint32_t kDataOffset;
};

}  // namespace qjv
