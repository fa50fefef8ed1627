// Calls into plug-in code through libffi: methods, accessor pairs and
// property getters and setters, with the host's values converted to the
// plug-in's calling conventions.
#include <ffi.h>

#include <cstring>
#include <utility>

#include "HostInternal.h"
#include "runtime/host/Interrupts.h"
#include "runtime/host/PluginHost.h"

namespace qjv {

namespace {

HostObject* ObjectOf(const Value& value) {
  const ObjRef* ref = std::get_if<ObjRef>(&value);
  return ref ? ref->get() : nullptr;
}

bool IsNil(const Value& value) { return std::holds_alternative<Nil>(value) || (std::holds_alternative<ObjRef>(value) && !ObjectOf(value)); }

std::string KindOf(const Value& value) { return PluginHost::TypeOf(value).Name(); }

ffi_type* FfiType(const TypeRef& type) {
  if (type.array) return nullptr;
  switch (type.kind) {
    case TypeRef::Kind::Integer: return &ffi_type_sint32;
    case TypeRef::Kind::Color: return &ffi_type_uint32;
    case TypeRef::Kind::Boolean: return &ffi_type_uint8;
    case TypeRef::Kind::Double: return &ffi_type_double;
    case TypeRef::Kind::MemoryBlock:
    case TypeRef::Kind::Object: return &ffi_type_pointer;
    case TypeRef::Kind::String:
    case TypeRef::Kind::Exception:
    case TypeRef::Kind::Nil: break;
  }
  return nullptr;
}

// One call being put together: arguments in the plug-in's conventions,
// then the call and its result as a host value.
class FfiCall {
 public:
  explicit FfiCall(std::string what, size_t arguments) : what_(std::move(what)) {
    slots_.reserve(arguments);
    types_.reserve(arguments);
    values_.reserve(arguments);
  }

  void AddPointer(void* p) {
    Slot& slot = NewSlot(&ffi_type_pointer);
    slot.p = p;
    values_.back() = &slot.p;
  }

  void AddParam(intptr_t param) {
    Slot& slot = NewSlot(sizeof(intptr_t) == 8 ? &ffi_type_sint64 : &ffi_type_sint32);
    slot.param = param;
    values_.back() = &slot.param;
  }

  void Add(const Value& value, const TypeRef& type, const std::string& name) {
    if (PluginHost::Fits(value, type) == 0) {
      throw HostError("TypeMismatchException",
                      what_ + ": " + name + " expects " + type.Name() + ", not " + KindOf(value));
    }
    ffi_type* ffi = FfiType(type);
    if (!ffi) Unsupported(type);
    Slot& slot = NewSlot(ffi);
    switch (type.kind) {
      case TypeRef::Kind::Integer:
        slot.i = std::get<int32_t>(value);
        values_.back() = &slot.i;
        break;
      case TypeRef::Kind::Color:
        slot.u = std::get<Color>(value).rgb;
        values_.back() = &slot.u;
        break;
      case TypeRef::Kind::Boolean:
        slot.b = std::get<bool>(value) ? 1 : 0;
        values_.back() = &slot.b;
        break;
      case TypeRef::Kind::Double:
        slot.d = std::holds_alternative<double>(value) ? std::get<double>(value) : std::get<int32_t>(value);
        values_.back() = &slot.d;
        break;
      default: {
        HostObject* object = ObjectOf(value);
        slot.p = object ? object->Handle() : nullptr;
        values_.back() = &slot.p;
        break;
      }
    }
  }

  // Fails before anything runs when a type cannot cross to the plug-in.
  void CheckResult(const std::optional<TypeRef>& result) const {
    if (result && !FfiType(*result)) Unsupported(*result);
  }

  Value Run(REALproc function, const std::optional<TypeRef>& result) {
    CheckResult(result);
    ffi_cif cif;
    ffi_type* rtype = result ? FfiType(*result) : &ffi_type_void;
    if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(types_.size()), rtype, types_.data()) != FFI_OK) {
      throw HostError("TypeMismatchException", what_ + ": the call cannot be prepared");
    }
    // libffi widens small integral results to a whole ffi_arg.
    union {
      ffi_arg a;
      double d;
      void* p;
    } ret{};
    auto& state = HostAccess::Of(PluginHost::Instance());
    std::exception_ptr outer = std::exchange(state.yieldError, nullptr);
    ++state.callDepth;
    {
      // A signal cannot stop the plug-in's code; qjv says so at once.
      interrupts::Hold hold(interrupts::HoldKind::kPluginCall);
      ffi_call(&cif, function, &ret, values_.data());
    }
    --state.callDepth;
    std::exception_ptr raised = std::exchange(state.yieldError, outer);

    Value value = Nil{};
    if (result) {
      switch (result->kind) {
        case TypeRef::Kind::Integer: value = static_cast<int32_t>(ret.a); break;
        case TypeRef::Kind::Color: value = Color{static_cast<uint32_t>(ret.a)}; break;
        case TypeRef::Kind::Boolean: value = static_cast<uint8_t>(ret.a) != 0; break;
        case TypeRef::Kind::Double: value = ret.d; break;
        case TypeRef::Kind::MemoryBlock:
        case TypeRef::Kind::Object:
          // The result carries one reference, the host's now.
          if (ret.p) value = ObjRef::Adopt(HostObject::FromHandle(ret.p));
          break;
        default: break;
      }
    }
    if (raised) std::rethrow_exception(raised);
    return value;
  }

 private:
  union Slot {
    int32_t i;
    uint32_t u;
    uint8_t b;
    double d;
    void* p;
    intptr_t param;
  };

  Slot& NewSlot(ffi_type* type) {
    slots_.push_back(Slot{});
    types_.push_back(type);
    values_.push_back(nullptr);
    return slots_.back();
  }

  [[noreturn]] void Unsupported(const TypeRef& type) const {
    throw HostError("UnsupportedOperationException", what_ + ": " + type.Name() + " values cannot be passed to a plug-in");
  }

  std::string what_;
  std::vector<Slot> slots_;  // reserved up front: values_ points into it
  std::vector<ffi_type*> types_;
  std::vector<void*> values_;
};


// A class method needs an instance of its own class.
void CheckSelf(const MethodSig& method, HostObject* self) {
  if (!method.owner) return;
  if (!self) throw HostError("NilObjectException", method.name + ": the object is Nil");
  if (self->IsMemoryBlock() || self->Class() != method.owner) {
    throw HostError("TypeMismatchException", method.name + " is a method of " + method.owner->name + ", not of " +
                                                 (self->IsMemoryBlock() ? std::string("MemoryBlock") : self->Class()->name));
  }
}

// The property must be one of the object's class, so that an offset never
// reaches past the object's own instance data.
void CheckProperty(HostObject* self, const PropertyInfo& property) {
  if (!self) throw HostError("NilObjectException", property.name + ": the object is Nil");
  const ClassInfo* cls = self->Class();
  bool own = false;
  if (cls) {
    for (const auto& p : cls->properties) own = own || &p == &property;
  }
  if (!own) {
    throw HostError("TypeMismatchException", property.name + " is not a property of " +
                                                 (cls ? cls->name : std::string("MemoryBlock")));
  }
}

bool AtOffset(const void* accessor) { return accessor == REALstandardGetter; }

}  // namespace

TypeRef PluginHost::TypeOf(const Value& value) {
  using Kind = TypeRef::Kind;
  if (IsNil(value)) return TypeRef::Of(Kind::Nil);
  if (std::holds_alternative<int32_t>(value)) return TypeRef::Of(Kind::Integer);
  if (std::holds_alternative<double>(value)) return TypeRef::Of(Kind::Double);
  if (std::holds_alternative<bool>(value)) return TypeRef::Of(Kind::Boolean);
  if (std::holds_alternative<std::string>(value)) return TypeRef::Of(Kind::String);
  if (std::holds_alternative<Color>(value)) return TypeRef::Of(Kind::Color);
  if (const ArrayRef* a = std::get_if<ArrayRef>(&value)) return (*a)->element.ArrayOf();
  if (const ExceptionRef* e = std::get_if<ExceptionRef>(&value)) {
    TypeRef t = TypeRef::Of(Kind::Exception);
    t.exception = (*e)->cls;
    return t;
  }
  HostObject* object = ObjectOf(value);
  if (object->IsMemoryBlock()) return TypeRef::Of(Kind::MemoryBlock);
  TypeRef t = TypeRef::Of(Kind::Object);
  t.cls = object->Class();
  return t;
}

int PluginHost::Fits(const Value& value, const TypeRef& type) {
  TypeRef from = TypeOf(value);
  return PassesAsIs(from, type) ? Fit(from, type) : 0;
}

const MethodSig* PluginHost::ChooseOverload(const std::vector<const MethodSig*>& candidates,
                                            const std::vector<Value>& args) {
  std::vector<TypeRef> types;
  types.reserve(args.size());
  for (const Value& v : args) types.push_back(TypeOf(v));
  return qjv::ChooseOverload(candidates, types);
}

Value PluginHost::Call(const MethodSig& method, HostObject* self, const std::vector<Value>& args) {
  if (!method.function) throw HostError("NilObjectException", method.name + " has no function");
  CheckSelf(method, self);
  if (args.size() != method.params.size()) {
    throw HostError("TypeMismatchException", method.name + " takes " + std::to_string(method.params.size()) +
                                                 " arguments, not " + std::to_string(args.size()));
  }
  FfiCall call(method.name, args.size() + 1);
  call.CheckResult(method.result);
  if (method.owner) call.AddPointer(self->Handle());
  for (size_t i = 0; i < args.size(); ++i) call.Add(args[i], method.params[i].type, method.params[i].name);
  return call.Run(method.function, method.result);
}

void PluginHost::CallSetter(const MethodSig& method, HostObject* self, const Value& value) {
  if (!method.accessor || !method.setter || !method.result) {
    throw HostError("UnsupportedOperationException", method.name + " cannot be assigned");
  }
  CheckSelf(method, self);
  FfiCall call(method.name, 2);
  if (method.owner) call.AddPointer(self->Handle());
  call.Add(value, *method.result, method.name);
  call.Run(method.setter, std::nullopt);
}

Value PluginHost::GetProperty(HostObject* self, const PropertyInfo& property) {
  CheckProperty(self, property);
  const REALproperty* entry = property.entry;
  if (entry && !AtOffset(entry->getter)) {
    // A getter function: (instance, parameter) returning the value.
    FfiCall call(property.name, 2);
    call.AddPointer(self->Handle());
    call.AddParam(entry->param);
    return call.Run(reinterpret_cast<REALproc>(entry->getter), property.type);
  }
  const uint8_t* at = self->Data() + property.offset;
  switch (property.type.kind) {
    case TypeRef::Kind::Integer: {
      int32_t v;
      std::memcpy(&v, at, sizeof v);
      return v;
    }
    case TypeRef::Kind::Boolean: {
      uint32_t v;
      std::memcpy(&v, at, sizeof v);
      return v != 0;
    }
    case TypeRef::Kind::Color: {
      uint32_t v;
      std::memcpy(&v, at, sizeof v);
      return Color{v};
    }
    case TypeRef::Kind::Double: {
      double v;
      std::memcpy(&v, at, sizeof v);
      return v;
    }
    default: break;
  }
  throw HostError("UnsupportedOperationException", property.name + ": " + property.type.Name() + " cannot be read");
}

void PluginHost::SetProperty(HostObject* self, const PropertyInfo& property, const Value& value) {
  CheckProperty(self, property);
  const REALproperty* entry = property.entry;
  if (property.readOnly || !entry || !entry->setter) {
    throw HostError("UnsupportedOperationException", property.name + " is read-only");
  }
  if (Fits(value, property.type) == 0) {
    throw HostError("TypeMismatchException", property.name + " expects " + property.type.Name() + ", not " + KindOf(value));
  }
  if (!AtOffset(entry->setter)) {
    // A setter function: (instance, parameter, value).
    FfiCall call(property.name, 3);
    call.AddPointer(self->Handle());
    call.AddParam(entry->param);
    call.Add(value, property.type, property.name);
    call.Run(reinterpret_cast<REALproc>(entry->setter), std::nullopt);
    return;
  }
  uint8_t* at = self->Data() + property.offset;
  switch (property.type.kind) {
    case TypeRef::Kind::Integer: {
      int32_t v = std::get<int32_t>(value);
      std::memcpy(at, &v, sizeof v);
      return;
    }
    case TypeRef::Kind::Boolean: {
      uint32_t v = std::get<bool>(value) ? 1 : 0;
      std::memcpy(at, &v, sizeof v);
      return;
    }
    case TypeRef::Kind::Color: {
      uint32_t v = std::get<Color>(value).rgb;
      std::memcpy(at, &v, sizeof v);
      return;
    }
    case TypeRef::Kind::Double: {
      double v = std::holds_alternative<double>(value) ? std::get<double>(value) : std::get<int32_t>(value);
      std::memcpy(at, &v, sizeof v);
      return;
    }
    default: break;
  }
  throw HostError("UnsupportedOperationException", property.name + ": " + property.type.Name() + " cannot be written");
}

}  // namespace qjv
