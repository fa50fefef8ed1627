// The plug-in host: registration of classes and global methods, the
// services a plug-in finds through the resolver, and the yield hook.
#include "runtime/host/PluginHost.h"

#include <cstring>
#include <new>

#include "HostInternal.h"

namespace qjv {

// make_unique needs the full definition of State, which comes from HostInternal.h.
PluginHost::PluginHost() : state_(std::make_unique<State>()) {}

PluginHost& PluginHost::Instance() {
  // Never destroyed: objects that outlive main still refer to their classes.
  static PluginHost* host = new PluginHost();
  return *host;
}

// Searches registered classes only. A class that a declaration has merely named sits in `pending`
// and yields null here.
const ClassInfo* PluginHost::FindClass(const std::string& name) const { return state_->FindRegistered(name); }
const std::vector<std::unique_ptr<ClassInfo>>& PluginHost::Classes() const { return state_->classes; }
const std::vector<MethodSig>& PluginHost::GlobalMethods() const { return state_->globals; }
int32_t PluginHost::DeclaredVersion() const { return state_->version; }

// Replaces the earlier hook; an empty function turns Yield into a no-op.
void PluginHost::SetYieldHook(std::function<void()> hook) { state_->yieldHook = std::move(hook); }

// An exception from the hook passes through to the caller. The REALYieldToRB service in Resolve
// catches it, because there the caller is plug-in code.
void PluginHost::Yield() {
  if (state_->yieldHook) state_->yieldHook();
}

// The result stays valid when `classes` grows: the vector moves its unique_ptrs, not the ClassInfo
// objects they own.
ClassInfo* PluginHost::State::FindRegistered(const std::string& name) const {
  for (const auto& cls : classes) {
    if (SameName(cls->name, name)) return cls.get();
  }
  return nullptr;
}

// Finds a class for a declaration being registered; a class not registered
// yet gets a placeholder that its registration fills in later.
const ClassInfo* PluginHost::State::LookupForRegistration(const std::string& name, const std::string& declaration) {
  if (ClassInfo* cls = FindRegistered(name)) return cls;
  // Declarations that name the same missing class share one placeholder, so RegisterClass has a
  // single object to take over and every TypeRef to it resolves together.
  for (const auto& cls : pending) {
    if (SameName(cls->name, name)) return cls.get();
  }
  auto placeholder = std::make_unique<ClassInfo>();
  placeholder->name = name;
  // Only the declaration that creates the placeholder is recorded. Load quotes it if the class
  // never registers.
  pendingFirstUse[placeholder.get()] = declaration;
  pending.push_back(std::move(placeholder));
  return pending.back().get();
}

namespace {

// Accepts null, which comes out as a pair of empty quotes, so messages can quote plug-in table
// fields that were left unset.
std::string Quoted(const char* text) { return std::string("\"") + (text ? text : "") + "\""; }

// A new object or memory block the plug-in asked for could not be made for
// want of memory: the plug-in is answered with null, and the Call that is
// running raises OutOfMemoryException once it returns (whatever the plug-in
// made of the null). Called from inside a catch block.
void HoldOutOfMemory() noexcept {
  auto& state = HostAccess::Of(PluginHost::Instance());
  // Outside a Call nobody would raise the error, and an error already held is kept, so the first
  // one wins.
  if (state.callDepth == 0 || state.yieldError) return;
  try {
    try {
      // Rethrows the exception the caller is handling to learn its type. A plain bad_alloc becomes
      // a HostError for the outer handler, which also receives the HostError that NewInstance and
      // NewMemoryBlock throw themselves. With no exception in flight this line would terminate the
      // process.
      throw;
    } catch (const std::bad_alloc&) {
      throw HostError("OutOfMemoryException", "out of memory");
    }
  } catch (const HostError& error) {
    // Other kinds of HostError are dropped, and the plug-in sees just the null.
    if (error.kind == "OutOfMemoryException") state.yieldError = std::current_exception();
  } catch (...) {
    // The exception could not be made either: the plug-in's null stands.
  }
}

// The parts of a property entry the host understands; an error text when
// the entry cannot be served.
std::string ReadProperty(const REALproperty& entry, uint32_t dataSize, PropertyInfo& info) {
  // An empty result means the entry was accepted. After an error `info` may be half filled, and
  // the caller discards it.
  if (!entry.name || !*entry.name) return "a property without a name";
  info.name = entry.name;
  // Points into the plug-in's own table, so that table has to stay in place as long as the class
  // is used.
  info.entry = &entry;
  auto kind = entry.type ? BuiltinType(entry.type) : std::nullopt;
  if (!kind || *kind == TypeRef::Kind::String || *kind == TypeRef::Kind::MemoryBlock) {
    return "property " + Quoted(entry.name) + " has the unsupported type " + Quoted(entry.type);
  }
  info.type.kind = *kind;
  info.offset = entry.param;
  info.readOnly = entry.setter == nullptr;
  if (!entry.getter) return "property " + Quoted(entry.name) + " has no getter";
  // One standard accessor is enough to require the bounds check, even when the other is the
  // plug-in's own function.
  bool atOffset = entry.getter == REALstandardGetter || entry.setter == REALstandardGetter;
  if (atOffset) {
    // Standard access reads (and writes) inside the instance data only.
    intptr_t width = *kind == TypeRef::Kind::Double ? 8 : 4;
    // With 12 bytes of data, a 4-byte property may start at 0 to 8 and a Double at 0 to 4. The
    // subtraction is signed: 2 bytes of data and width 4 give a limit of -2, which refuses every
    // offset instead of wrapping to a huge one.
    if (entry.param < 0 || entry.param > static_cast<intptr_t>(dataSize) - width) {
      return "property " + Quoted(entry.name) + " lies outside the " + std::to_string(dataSize) +
             " bytes of instance data";
    }
  }
  return {};
}

}  // namespace

void PluginHost::State::RegisterClass(REALclassDefinition* definition) {
  if (!definition) {
    problems.push_back("a null class definition");
    return;
  }
  // Only an exact match is accepted; a newer version is refused just like an older one.
  if (definition->version != kCurrentREALControlVersion) {
    problems.push_back("class " + Quoted(definition->name) + " has definition version " +
                       std::to_string(definition->version) + ", not " + std::to_string(kCurrentREALControlVersion));
    return;
  }
  if (!definition->name || !*definition->name) {
    problems.push_back("a class definition without a name");
    return;
  }
  std::string name = definition->name;
  if (FindRegistered(name)) {
    problems.push_back("class " + Quoted(definition->name) + " is registered twice");
    return;
  }
  // Take over a placeholder made for this name, so earlier declarations
  // that named the class now point at it.
  std::unique_ptr<ClassInfo> cls;
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    if (SameName((*it)->name, name)) {
      // The ClassInfo keeps its address as ownership moves, which is what keeps earlier TypeRefs
      // valid. Dropping its pendingFirstUse entry stops Load from reporting it as unknown.
      cls = std::move(*it);
      pending.erase(it);
      pendingFirstUse.erase(cls.get());
      break;
    }
  }
  if (!cls) cls = std::make_unique<ClassInfo>();
  // A placeholder carries the spelling of the declaration that named it; the class's own spelling
  // replaces it.
  cls->name = name;
  // A non-null definition is what marks a class as registered: NewInstance and Load's check for
  // unresolved types both test it.
  cls->definition = definition;
  // Written back into the plug-in's structure, so it can get from an object handle to the instance
  // data, the same distance HostObject::Data adds.
  definition->dataOffset = HostObject::kDataOffset;

  if (definition->propertyCount && !definition->properties) {
    problems.push_back("class " + Quoted(definition->name) + " has no property table");
  } else {
    for (uint32_t i = 0; i < definition->propertyCount; ++i) {
      PropertyInfo info;
      std::string problem = ReadProperty(definition->properties[i], definition->dataSize, info);
      if (!problem.empty()) {
        problems.push_back("class " + Quoted(definition->name) + ": " + problem);
        // The remaining entries are still read, so one Load reports every bad property. The
        // recorded problem makes that Load fail.
        continue;
      }
      cls->properties.push_back(std::move(info));
    }
  }
  // Taken before the move below, which leaves `cls` null.
  ClassInfo* self = cls.get();
  // Listed before its methods are parsed, so a method that names its own class finds it registered
  // instead of creating a placeholder.
  classes.push_back(std::move(cls));

  if (definition->methodCount && !definition->methods) {
    problems.push_back("class " + Quoted(definition->name) + " has no method table");
    return;
  }
  for (uint32_t i = 0; i < definition->methodCount; ++i) {
    const REALmethodDefinition& entry = definition->methods[i];
    std::string declaration = entry.declaration ? entry.declaration : "";
    // A HostError costs only this method and the loop goes on. Anything else, such as bad_alloc,
    // leaves RegisterClass and is turned into registrationLost by the service in Resolve.
    try {
      MethodSig sig = ParseDeclaration(
          declaration, [&](const std::string& n) { return LookupForRegistration(n, declaration); });
      sig.function = entry.function;
      sig.setter = entry.setterFunction;
      sig.owner = self;
      if (!sig.function) throw HostError("DeclarationError", "method " + Quoted(entry.declaration) + " has no function");
      if (sig.setter) {
        // "Level As Double" passes; a declaration with parameters, or one without a result type,
        // cannot describe a get and set pair.
        if (!sig.params.empty() || !sig.result) {
          throw HostError("DeclarationError",
                          "the get and set pair " + Quoted(entry.declaration) + " is not declared as \"Name As Type\"");
        }
        sig.accessor = true;
      }
      self->methods.push_back(std::move(sig));
    } catch (const HostError& e) {
      problems.push_back("class " + Quoted(definition->name) + ": " + e.what());
    }
  }
}

// Follows the rules for class methods, but takes one definition per call and sets no owner.
void PluginHost::State::RegisterMethod(REALmethodDefinition* definition) {
  if (!definition) {
    problems.push_back("a null method definition");
    return;
  }
  std::string declaration = definition->declaration ? definition->declaration : "";
  try {
    MethodSig sig = ParseDeclaration(declaration,
                                     [&](const std::string& n) { return LookupForRegistration(n, declaration); });
    sig.function = definition->function;
    sig.setter = definition->setterFunction;
    if (!sig.function) throw HostError("DeclarationError", "method " + Quoted(definition->declaration) + " has no function");
    if (sig.setter) {
      if (!sig.params.empty() || !sig.result) {
        throw HostError("DeclarationError",
                        "the get and set pair " + Quoted(definition->declaration) + " is not declared as \"Name As Type\"");
      }
      sig.accessor = true;
    }
    globals.push_back(std::move(sig));
  } catch (const HostError& e) {
    problems.push_back(e.what());
  }
}

// The services, served by name. Each is called from plug-in code, so none
// lets an exception out.
void* PluginHost::Resolve(const char* name) {
  if (!name) return nullptr;
  static const RegisterPluginVersionProc registerVersion = [](int32_t version) {
    Instance().state_->version = version;
  };
  // Failure is kept as a flag because adding a text to `problems` would need memory again. Load
  // clears the flag before running the plug-in's entry and checks it afterwards.
  static const PluginRegisterClassProc registerClass = [](REALclassDefinition* definition) {
    try {
      Instance().state_->RegisterClass(definition);
    } catch (...) {
      Instance().state_->registrationLost = true;
    }
  };
  static const PluginRegisterMethodProc registerMethod = [](REALmethodDefinition* definition) {
    try {
      Instance().state_->RegisterMethod(definition);
    } catch (...) {
      Instance().state_->registrationLost = true;
    }
  };
  static const PluginNewInstanceProc newInstance = [](const char* className) -> REALobject {
    if (!className) return nullptr;
    try {
      PluginHost& host = Instance();
      const ClassInfo* cls = host.FindClass(className);
      if (!cls) return nullptr;
      // Release gives up the ObjRef without unlocking, so the plug-in receives the object's one
      // reference and has to unlock it when done.
      return static_cast<REALobject>(host.NewInstance(*cls).Release()->Handle());
    } catch (...) {
      HoldOutOfMemory();
      return nullptr;
    }
  };
  static const REALLockObjectProc lockObject = [](REALobject object) {
    if (object) HostObject::FromHandle(object)->Lock();
  };
  static const REALUnlockObjectProc unlockObject = [](REALobject object) {
    // If this drops the last reference, the class's destructor runs inside this call and the
    // object is freed.
    if (object) HostObject::FromHandle(object)->Unlock();
  };
  static const REALYieldToRBProc yield = [] {
    State& state = *Instance().state_;
    try {
      Instance().Yield();
    } catch (...) {
      // Held for the Call that is running, if any; see SetYieldHook.
      if (state.callDepth > 0 && !state.yieldError) state.yieldError = std::current_exception();
    }
  };
  static const NewMemoryBlockProc newMemoryBlock = [](int32_t size) -> REALmemoryBlock {
    // Answered here because NewMemoryBlock would throw for it; a negative size leaves no error
    // held for the running Call.
    if (size < 0) return nullptr;
    try {
      return static_cast<REALmemoryBlock>(Instance().NewMemoryBlock(size).Release()->Handle());
    } catch (...) {
      HoldOutOfMemory();
      return nullptr;
    }
  };
  static const MemoryBlockGetPtrProc memoryBlockGetPtr = [](REALmemoryBlock block) -> void* {
    if (!block) return nullptr;
    HostObject* object = HostObject::FromHandle(block);
    // The pointer is lent without adding a reference, so it is good only while the block is held.
    // A class instance passed here gets null.
    return object->IsMemoryBlock() ? object->Data() : nullptr;
  };
  static const MemoryBlockGetSizeProc memoryBlockGetSize = [](REALmemoryBlock block) -> int32_t {
    if (!block) return 0;
    HostObject* object = HostObject::FromHandle(block);
    // Zero can mean null, a class instance or an empty block; the size alone does not tell them
    // apart.
    return object->IsMemoryBlock() ? object->Size() : 0;
  };

  static const struct {
    const char* name;
    void* entry;
  } kServices[] = {
      {"RegisterPluginVersion", reinterpret_cast<void*>(registerVersion)},
      {"PluginRegisterClass", reinterpret_cast<void*>(registerClass)},
      {"PluginRegisterMethod", reinterpret_cast<void*>(registerMethod)},
      {"PluginNewInstance", reinterpret_cast<void*>(newInstance)},
      {"REALLockObject", reinterpret_cast<void*>(lockObject)},
      {"REALUnlockObject", reinterpret_cast<void*>(unlockObject)},
      {"REALYieldToRB", reinterpret_cast<void*>(yield)},
      {"newMemoryBlock", reinterpret_cast<void*>(newMemoryBlock)},
      {"memoryBlockGetPtr", reinterpret_cast<void*>(memoryBlockGetPtr)},
      {"memoryBlockGetSize", reinterpret_cast<void*>(memoryBlockGetSize)},
  };
  for (const auto& service : kServices) {
    // The match is exact, including case: "newMemoryBlock" is found, "NewMemoryBlock" is not.
    if (std::strcmp(service.name, name) == 0) return service.entry;
  }
  // An unknown service is answered with null rather than an error, so the plug-in has to test the
  // result before calling it.
  return nullptr;
}

}  // namespace qjv
