// The host's services, reached by name through the resolver the host hands
// to REALPluginMain.
#include "host/HostServices.h"

#include <string.h>

REALResolver gResolver = nullptr;

void* CallResolver(const char* name) { return gResolver ? gResolver(name) : nullptr; }

namespace {

// One host service: its name and, once the resolver has answered for it,
// its entry point. A name the resolver does not know is asked again at the
// next use.
struct ServiceSlot {
  const char* name;
  void* entry;
};

ServiceSlot registerClassSlot{"PluginRegisterClass", nullptr};
ServiceSlot registerMethodSlot{"PluginRegisterMethod", nullptr};
ServiceSlot newInstanceSlot{"PluginNewInstance", nullptr};
ServiceSlot lockObjectSlot{"REALLockObject", nullptr};
ServiceSlot unlockObjectSlot{"REALUnlockObject", nullptr};
ServiceSlot yieldSlot{"REALYieldToRB", nullptr};
ServiceSlot newMemoryBlockSlot{"newMemoryBlock", nullptr};
ServiceSlot memoryBlockGetPtrSlot{"memoryBlockGetPtr", nullptr};
ServiceSlot memoryBlockGetSizeSlot{"memoryBlockGetSize", nullptr};

ServiceSlot* const allSlots[] = {&registerClassSlot, &registerMethodSlot,     &newInstanceSlot,
                                 &lockObjectSlot,    &unlockObjectSlot,       &yieldSlot,
                                 &newMemoryBlockSlot, &memoryBlockGetPtrSlot, &memoryBlockGetSizeSlot};

// The slot's entry point as a function of type Proc, looked up first if it
// is not known yet; null while the host does not serve the name.
template <typename Proc>
Proc Entry(ServiceSlot& slot) {
  if (slot.entry == nullptr) slot.entry = CallResolver(slot.name);
  return reinterpret_cast<Proc>(slot.entry);
}

}  // namespace

void REALRegisterClass(REALclassDefinition* definition) {
  if (auto proc = Entry<PluginRegisterClassProc>(registerClassSlot)) proc(definition);
}

void REALRegisterMethod(REALmethodDefinition* definition) {
  if (auto proc = Entry<PluginRegisterMethodProc>(registerMethodSlot)) proc(definition);
}

REALobject REALnewInstance(const char* className) {
  auto proc = Entry<PluginNewInstanceProc>(newInstanceSlot);
  return proc ? proc(className) : nullptr;
}

void REALLockObject(REALobject object) {
  if (auto proc = Entry<REALLockObjectProc>(lockObjectSlot)) proc(object);
}

void REALUnlockObject(REALobject object) {
  if (auto proc = Entry<REALUnlockObjectProc>(unlockObjectSlot)) proc(object);
}

void REALYieldToRB() {
  if (auto proc = Entry<REALYieldToRBProc>(yieldSlot)) proc();
}

REALmemoryBlock REALNewMemoryBlock(int32_t size) {
  auto proc = Entry<NewMemoryBlockProc>(newMemoryBlockSlot);
  return proc ? proc(size) : nullptr;
}

void* REALMemoryBlockGetPtr(REALmemoryBlock block) {
  auto proc = Entry<MemoryBlockGetPtrProc>(memoryBlockGetPtrSlot);
  return proc ? proc(block) : nullptr;
}

int32_t REALMemoryBlockGetSize(REALmemoryBlock block) {
  auto proc = Entry<MemoryBlockGetSizeProc>(memoryBlockGetSizeSlot);
  return proc ? proc(block) : 0;
}

bool HasMemoryBlockGetSize() { return Entry<MemoryBlockGetSizeProc>(memoryBlockGetSizeSlot) != nullptr; }

// The instance data of a class sits at the position the host wrote into the
// definition when the class was registered.
void* REALGetClassData(REALobject instance, REALclassDefinition* definition) {
  return reinterpret_cast<char*>(instance) + definition->dataOffset;
}

// A new block holding a copy of the bytes; null for no bytes, a length below
// 1, or a block the host cannot give or whose bytes cannot be reached.
REALmemoryBlock REALBuildMemoryblock(const void* bytes, int32_t length) {
  if (bytes == nullptr || length <= 0) return nullptr;
  REALmemoryBlock block = REALNewMemoryBlock(length);
  if (block == nullptr) return nullptr;
  void* data = REALMemoryBlockGetPtr(block);
  if (data == nullptr) {
    DeleteMemoryBlock(block);
    return nullptr;
  }
  memcpy(data, bytes, static_cast<size_t>(length));
  return block;
}

// Blocks are reference-counted host objects: dropping the caller's
// reference is all it takes to let one go.
void REALUnlockMemoryBlock(REALmemoryBlock block) { REALUnlockObject(reinterpret_cast<REALobject>(block)); }

void DeleteMemoryBlock(REALmemoryBlock block) { REALUnlockMemoryBlock(block); }

void ResetHostServicesForTesting() {
  for (ServiceSlot* slot : allSlots) slot->entry = nullptr;
}
