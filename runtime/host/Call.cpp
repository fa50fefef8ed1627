// Calls into plug-in code through libffi: methods, accessor pairs and
// property getters and setters, with the host's values converted to the
// plug-in's calling conventions.
//
// libffi is loaded when the first call is made, not linked: a program that
// calls nothing in the plug-in (or is only checked) then maps no libffi, one
// shared object less on every start-up.
#include <dlfcn.h>
#include <ffi.h>

#include <cstring>
#include <utility>

#include "HostInternal.h"
#include "runtime/host/Interrupts.h"
#include "runtime/host/PluginHost.h"

namespace qjv {

namespace {

// The parts of libffi a call uses, looked up once by its soname.
struct Libffi {
  // The types come from ffi.h through decltype, which evaluates nothing, so naming the functions
  // here leaves no symbol for the linker to resolve.
  decltype(&::ffi_prep_cif) prepCif = nullptr;
  decltype(&::ffi_call) call = nullptr;
  ffi_type* typeVoid = nullptr;
  ffi_type* typeUint8 = nullptr;
  ffi_type* typeSint32 = nullptr;
  ffi_type* typeUint32 = nullptr;
  ffi_type* typeSint64 = nullptr;
  ffi_type* typeDouble = nullptr;
  ffi_type* typePointer = nullptr;
  std::string problem;  // why it could not be loaded; empty when it was
};

// The static is initialised by the first caller and kept for the life of the process, so a failure
// is remembered too and later calls do not try again. Nothing is thrown here: the reason goes into
// `problem`, which a caller must test before using any of the pointers. The handle is not closed,
// because the pointers lead into the library.
const Libffi& LoadLibffi() {
  static const Libffi loaded = [] {
    Libffi ffi;
    void* handle = ::dlopen(QJV_LIBFFI_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // dlerror may return null, and a std::string must not be assigned from a null pointer, hence
      // the fallback text.
      const char* why = ::dlerror();
      ffi.problem = why != nullptr ? why : QJV_LIBFFI_SONAME ": cannot be loaded";
      return ffi;
    }
    const char* missing = nullptr;
    // Remembers just the first name that is not found. The lookups after it still run, but their
    // results do not matter once `problem` is set.
    auto find = [&](const char* name) {
      void* at = ::dlsym(handle, name);
      if (at == nullptr && missing == nullptr) missing = name;
      return at;
    };
    ffi.prepCif = reinterpret_cast<decltype(ffi.prepCif)>(find("ffi_prep_cif"));
    ffi.call = reinterpret_cast<decltype(ffi.call)>(find("ffi_call"));
    ffi.typeVoid = static_cast<ffi_type*>(find("ffi_type_void"));
    ffi.typeUint8 = static_cast<ffi_type*>(find("ffi_type_uint8"));
    ffi.typeSint32 = static_cast<ffi_type*>(find("ffi_type_sint32"));
    ffi.typeUint32 = static_cast<ffi_type*>(find("ffi_type_uint32"));
    ffi.typeSint64 = static_cast<ffi_type*>(find("ffi_type_sint64"));
    ffi.typeDouble = static_cast<ffi_type*>(find("ffi_type_double"));
    ffi.typePointer = static_cast<ffi_type*>(find("ffi_type_pointer"));
    if (missing != nullptr) ffi.problem = std::string(QJV_LIBFFI_SONAME ": no ") + missing;
    return ffi;
  }();
  return loaded;
}

// How a value is laid out for libffi.
enum class FfiKind { kUint8, kSint32, kUint32, kSint64, kDouble, kPointer };

// Gives libffi's descriptor for a layout. The pointer is null when the library could not be
// loaded, so it can be stored then but not used.
ffi_type* FfiTypeOf(const Libffi& ffi, FfiKind kind) {
  switch (kind) {
    case FfiKind::kUint8: return ffi.typeUint8;
    case FfiKind::kSint32: return ffi.typeSint32;
    case FfiKind::kUint32: return ffi.typeUint32;
    case FfiKind::kSint64: return ffi.typeSint64;
    case FfiKind::kDouble: return ffi.typeDouble;
    case FfiKind::kPointer: return ffi.typePointer;
  }
  return nullptr;
}

// Null both for a value that is no object at all and for an object reference that is empty;
// callers that must tell the two apart have to look at the variant themselves.
HostObject* ObjectOf(const Value& value) {
  const ObjRef* ref = std::get_if<ObjRef>(&value);
  return ref ? ref->get() : nullptr;
}

// Nil has two forms, the Nil alternative and an ObjRef that holds nothing, and both count as Nil
// here.
bool IsNil(const Value& value) { return std::holds_alternative<Nil>(value) || (std::holds_alternative<ObjRef>(value) && !ObjectOf(value)); }

std::string KindOf(const Value& value) { return PluginHost::TypeOf(value).Name(); }

// An argument as the plug-in receives it, and a result as libffi returns
// it (small integral results widened to a whole ffi_arg).
union Slot {
  // libffi takes the address of each argument, not the argument, so a slot must stay where it is
  // from the moment its address is taken until the call has returned.
  int32_t i;
  uint32_t u;
  uint8_t b;
  double d;
  void* p;
  intptr_t param;
};
union Return {
  // libffi writes an integral result narrower than ffi_arg as a whole ffi_arg. Such results are
  // therefore read through this member and then narrowed, not through a smaller member, which
  // would pick the wrong bytes on a big-endian machine.
  ffi_arg a;
  double d;
  void* p;
};

Value ObjectResult(const Return& r) {
  // The result carries one reference, the host's now.
  if (!r.p) return Nil{};
  return ObjRef::Adopt(HostObject::FromHandle(r.p));
}

// Nil crosses as a null pointer. What is returned is the address of the slot's pointer, as libffi
// expects, not the handle itself.
void* ObjectSlot(const Value& v, Slot& s) {
  HostObject* object = ObjectOf(v);
  s.p = object ? object->Handle() : nullptr;
  return &s.p;
}

// Takes an Integer as well, so 3 crosses as 3.0. A value of another type makes std::get throw
// std::bad_variant_access, so the type has to be tested beforehand.
double AsDouble(const Value& v) { return std::holds_alternative<double>(v) ? std::get<double>(v) : std::get<int32_t>(v); }

template <typename T>
T Load(const uint8_t* at) {
  // Copying the bytes avoids assuming that the address is aligned for T or that an object of type
  // T lives there.
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
template <typename T>
void Store(uint8_t* at, T v) {
  std::memcpy(at, &v, sizeof v);
}

// How each type crosses to the plug-in: as an argument, as a result, and
// as a property stored in the instance data (Booleans there as a whole
// word). A type without a row cannot cross.
struct Crossing {
  TypeRef::Kind kind;
  // Used for arguments and results alike; the layout in instance data may differ, as it does for
  // Boolean.
  FfiKind ffi;
  void* (*toSlot)(const Value& v, Slot& s);
  Value (*fromReturn)(const Return& r);
  Value (*read)(const uint8_t* at);          // null: not stored in instance data
  void (*write)(uint8_t* at, const Value& v);
};

// Boolean has two layouts: one byte in a call, a 32-bit word in instance data. As a result only
// the low byte counts, so an ffi_arg of 0x100 is False, while a stored word of 0x100 reads as
// True. An Integer result is narrowed to its low 32 bits, so 0xFFFFFFFF becomes -1. The last two
// rows have neither `read` nor `write`, which callers must test before going by offset.
const Crossing kCrossings[] = {
    {TypeRef::Kind::Integer, FfiKind::kSint32,
     [](const Value& v, Slot& s) -> void* { return &(s.i = std::get<int32_t>(v)); },
     [](const Return& r) -> Value { return static_cast<int32_t>(r.a); },
     [](const uint8_t* at) -> Value { return Load<int32_t>(at); },
     [](uint8_t* at, const Value& v) { Store(at, std::get<int32_t>(v)); }},
    {TypeRef::Kind::Color, FfiKind::kUint32,
     [](const Value& v, Slot& s) -> void* { return &(s.u = std::get<Color>(v).rgb); },
     [](const Return& r) -> Value { return Color{static_cast<uint32_t>(r.a)}; },
     [](const uint8_t* at) -> Value { return Color{Load<uint32_t>(at)}; },
     [](uint8_t* at, const Value& v) { Store(at, std::get<Color>(v).rgb); }},
    {TypeRef::Kind::Boolean, FfiKind::kUint8,
     [](const Value& v, Slot& s) -> void* { return &(s.b = std::get<bool>(v) ? 1 : 0); },
     [](const Return& r) -> Value { return static_cast<uint8_t>(r.a) != 0; },
     [](const uint8_t* at) -> Value { return Load<uint32_t>(at) != 0; },
     [](uint8_t* at, const Value& v) { Store<uint32_t>(at, std::get<bool>(v) ? 1 : 0); }},
    {TypeRef::Kind::Double, FfiKind::kDouble,
     [](const Value& v, Slot& s) -> void* { return &(s.d = AsDouble(v)); },
     [](const Return& r) -> Value { return r.d; },
     [](const uint8_t* at) -> Value { return Load<double>(at); },
     [](uint8_t* at, const Value& v) { Store(at, AsDouble(v)); }},
    {TypeRef::Kind::MemoryBlock, FfiKind::kPointer, ObjectSlot, ObjectResult, nullptr, nullptr},
    {TypeRef::Kind::Object, FfiKind::kPointer, ObjectSlot, ObjectResult, nullptr, nullptr},
};

const Crossing* CrossingOf(const TypeRef& type) {
  // Arrays are turned away before the kind is compared, so an array type cannot match the row of a
  // single value.
  if (type.array) return nullptr;
  for (const auto& c : kCrossings) {
    if (c.kind == type.kind) return &c;
  }
  return nullptr;
}

// One call being put together: arguments in the plug-in's conventions,
// then the call and its result as a host value.
class FfiCall {
 public:
  // `arguments` must be at least the number of Add calls that follow, with the instance pointer
  // and the parameter counted in. If `slots_` grew past its reserve it would move, and the
  // addresses already in `values_` would dangle.
  explicit FfiCall(std::string what, size_t arguments) : what_(std::move(what)) {
    slots_.reserve(arguments);
    types_.reserve(arguments);
    values_.reserve(arguments);
  }

  void AddPointer(void* p) {
    Slot& slot = NewSlot(FfiKind::kPointer);
    slot.p = p;
    values_.back() = &slot.p;
  }

  void AddParam(intptr_t param) {
    // The layout follows the width of intptr_t: 8 bytes go as a signed 64-bit integer, otherwise
    // as a signed 32-bit one.
    Slot& slot = NewSlot(sizeof(intptr_t) == 8 ? FfiKind::kSint64 : FfiKind::kSint32);
    slot.param = param;
    values_.back() = &slot.param;
  }

  void Add(const Value& value, const TypeRef& type, const std::string& name) {
    // The fit is tested before the crossing, which decides the error: a value that does not fit a
    // String parameter is a type mismatch, while one that does fit is reported as unsupported,
    // since String has no row.
    if (PluginHost::Fits(value, type) == 0) {
      throw HostError("TypeMismatchException",
                      what_ + ": " + name + " expects " + type.Name() + ", not " + KindOf(value));
    }
    const Crossing* crossing = CrossingOf(type);
    if (!crossing) Unsupported(type);
    Slot& slot = NewSlot(crossing->ffi);
    values_.back() = crossing->toSlot(value, slot);
  }

  // Fails before anything runs when a type cannot cross to the plug-in.
  void CheckResult(const std::optional<TypeRef>& result) const {
    // No result type means a call that returns nothing, which can always be made.
    if (result && !CrossingOf(*result)) Unsupported(*result);
  }

  Value Run(REALproc function, const std::optional<TypeRef>& result) {
    // Must come first: the code below dereferences CrossingOf(*result) without a test of its own.
    CheckResult(result);
    // Tested before the call is prepared, because without the library `prepCif` and the entries of
    // `types_` may be null.
    if (!ffi_.problem.empty())
      throw HostError("UnsupportedOperationException", what_ + ": the plug-in cannot be called (" + ffi_.problem + ")");
    ffi_cif cif;
    ffi_type* rtype = result ? FfiTypeOf(ffi_, CrossingOf(*result)->ffi) : ffi_.typeVoid;
    // The prepared cif refers to the array in `types_` rather than copying it, so nothing may be
    // added between here and the call.
    if (ffi_.prepCif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(types_.size()), rtype, types_.data()) != FFI_OK) {
      throw HostError("TypeMismatchException", what_ + ": the call cannot be prepared");
    }
    Return ret{};
    auto& state = HostAccess::Of(PluginHost::Instance());
    // Calls can nest, when plug-in code leads back into the host and from there into the plug-in
    // again. An error already pending for the outer call is set aside so that this call sees just
    // its own, and it is put back after the call.
    std::exception_ptr outer = std::exchange(state.yieldError, nullptr);
    ++state.callDepth;
    {
      // A signal cannot stop the plug-in's code; qjv says so at once.
      interrupts::Hold hold(interrupts::HoldKind::kPluginCall);
      ffi_.call(&cif, function, &ret, values_.data());
    }
    --state.callDepth;
    std::exception_ptr raised = std::exchange(state.yieldError, outer);

    // The result is converted before a pending error is thrown, because an object result carries a
    // reference that the host now owns. Held in `value`, it is released as the exception leaves;
    // thrown earlier, it would leak.
    Value value = result ? CrossingOf(*result)->fromReturn(ret) : Value(Nil{});
    if (raised) std::rethrow_exception(raised);
    return value;
  }

 private:
  // Grows the three vectors in step, so that index i in each describes argument i. The entry in
  // `values_` is null until the caller points it at the slot member it has filled.
  Slot& NewSlot(FfiKind kind) {
    slots_.push_back(Slot{});
    types_.push_back(FfiTypeOf(ffi_, kind));
    values_.push_back(nullptr);
    return slots_.back();
  }

  [[noreturn]] void Unsupported(const TypeRef& type) const {
    throw HostError("UnsupportedOperationException", what_ + ": " + type.Name() + " values cannot be passed to a plug-in");
  }

  // The name of the method or property being called, which starts the error messages.
  std::string what_;
  std::vector<Slot> slots_;  // reserved up front: values_ points into it
  const Libffi& ffi_ = LoadLibffi();  // its types are null when it is missing: Run says so
  std::vector<ffi_type*> types_;
  std::vector<void*> values_;
};


// A class method needs an instance of its own class.
void CheckSelf(const MethodSig& method, HostObject* self) {
  // A method without an owner is global; `self` is then ignored and may be null.
  if (!method.owner) return;
  if (!self) throw HostError("NilObjectException", method.name + ": the object is Nil");
  // The class must be the very same ClassInfo, compared by address. The memory block test comes
  // first so that Class() is used only for an instance of a plug-in class.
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
    // Compared by address, not by name: the caller must pass the element of the class's own list,
    // and a copy of it is refused even when its contents are equal.
    for (const auto& p : cls->properties) own = own || &p == &property;
  }
  if (!own) {
    throw HostError("TypeMismatchException", property.name + " is not a property of " +
                                                 (cls ? cls->name : std::string("MemoryBlock")));
  }
}

// True when the entry holds the standard marker instead of a function, which means the value lies
// in the instance data. Getter and setter entries are both compared with this one marker, and it
// must not be called.
bool AtOffset(const void* accessor) { return accessor == REALstandardGetter; }

}  // namespace

TypeRef PluginHost::TypeOf(const Value& value) {
  using Kind = TypeRef::Kind;
  // Nil goes first because an empty ObjRef would otherwise get to the end, where the object is
  // dereferenced. After the tests below, only an ObjRef that holds an object is left.
  if (IsNil(value)) return TypeRef::Of(Kind::Nil);
  if (std::holds_alternative<int32_t>(value)) return TypeRef::Of(Kind::Integer);
  if (std::holds_alternative<double>(value)) return TypeRef::Of(Kind::Double);
  if (std::holds_alternative<bool>(value)) return TypeRef::Of(Kind::Boolean);
  if (std::holds_alternative<std::string>(value)) return TypeRef::Of(Kind::String);
  if (std::holds_alternative<Color>(value)) return TypeRef::Of(Kind::Color);
  // The reference is followed without a test, so an array value must refer to an array, even if
  // that has no elements.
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
  // 0 means the value cannot be passed. PassesAsIs has the first say, so a pair of types it
  // refuses gives 0 whatever Fit would answer.
  return PassesAsIs(from, type) ? Fit(from, type) : 0;
}

const MethodSig* PluginHost::ChooseOverload(const std::vector<const MethodSig*>& candidates,
                                            const std::vector<Value>& args) {
  std::vector<TypeRef> types;
  types.reserve(args.size());
  for (const Value& v : args) types.push_back(TypeOf(v));
  // The qualifier selects the free function, which works on types; unqualified, the name would
  // find this member instead.
  return qjv::ChooseOverload(candidates, types);
}

// All checks, from the function pointer to the last argument, are made before the plug-in's code
// runs, so a refused call has no effect there. The count must match exactly, as nothing is filled
// in for an absent argument.
Value PluginHost::Call(const MethodSig& method, HostObject* self, const std::vector<Value>& args) {
  if (!method.function) throw HostError("NilObjectException", method.name + " has no function");
  CheckSelf(method, self);
  if (args.size() != method.params.size()) {
    throw HostError("TypeMismatchException", method.name + " takes " + std::to_string(method.params.size()) +
                                                 " arguments, not " + std::to_string(args.size()));
  }
  // One more than the arguments, for the instance. A class method with two parameters uses three
  // slots: the handle, then the arguments in order.
  FfiCall call(method.name, args.size() + 1);
  // Run checks this again; doing it here reports a result that cannot cross before any argument is
  // looked at.
  call.CheckResult(method.result);
  if (method.owner) call.AddPointer(self->Handle());
  for (size_t i = 0; i < args.size(); ++i) call.Add(args[i], method.params[i].type, method.params[i].name);
  return call.Run(method.function, method.result);
}

// An accessor pair has one type, the getter's result, and the assigned value must fit it. The
// setter receives the instance, if the method has an owner, and then the value; unlike a
// property's setter it gets no parameter.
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
  // A property without an entry is also read at its offset.
  if (entry && !AtOffset(entry->getter)) {
    // A getter function: (instance, parameter) returning the value.
    FfiCall call(property.name, 2);
    call.AddPointer(self->Handle());
    call.AddParam(entry->param);
    return call.Run(reinterpret_cast<REALproc>(entry->getter), property.type);
  }
  // Reached for values kept in the instance data. Types without a `read`, such as MemoryBlock and
  // Object, fall through to the error.
  const Crossing* crossing = CrossingOf(property.type);
  if (crossing && crossing->read) return crossing->read(self->Data() + property.offset);
  throw HostError("UnsupportedOperationException", property.name + ": " + property.type.Name() + " cannot be read");
}

void PluginHost::SetProperty(HostObject* self, const PropertyInfo& property, const Value& value) {
  CheckProperty(self, property);
  const REALproperty* entry = property.entry;
  // Whether the property can be written is settled before the value is looked at, so assigning a
  // wrong type to a read-only property reports that it is read-only.
  if (property.readOnly || !entry || !entry->setter) {
    throw HostError("UnsupportedOperationException", property.name + " is read-only");
  }
  // The write at an offset below has no check of its own and depends on this one; the setter route
  // tests the value again in Add.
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
  const Crossing* crossing = CrossingOf(property.type);
  if (crossing && crossing->write) {
    // CheckProperty has tied the property to this object's class, so the offset belongs to the
    // data it is added to.
    crossing->write(self->Data() + property.offset, value);
    return;
  }
  throw HostError("UnsupportedOperationException", property.name + ": " + property.type.Name() + " cannot be written");
}

}  // namespace qjv
