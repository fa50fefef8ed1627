/*
 * Plays the host's side of the plug-in interface inside the test process. Resolve logs each name
 * asked for and, if the name is in the served set, returns a function from a fixed table; when the
 * plug-in calls that function, it logs an Event. Everything is kept in one global Host, whose
 * fields tests change to provoke failures and read to see what happened. The served set starts
 * empty, so ResetHost has to run before anything is answered.
 */
#include "TestResolver.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "host/HostServices.h"
#include "host/PluginShell.h"

namespace hosttest {

namespace {

Host theHost;

// The reference points into the events vector, so callers fill in the remaining fields at once,
// before another event can move it.
Event& Record(const std::string& service, const void* pointer = nullptr, int64_t value = 0) {
  Event event;
  event.service = service;
  event.pointer = pointer;
  event.value = value;
  event.displayCountAtCall = displayCount;
  theHost.events.push_back(event);
  return theHost.events.back();
}

// Each block keeps its size in a header before its bytes.
struct BlockHeader {
  // The block's bytes start 4 bytes in, so a request for 8 bytes takes 12.
  int32_t size;
};

void RegisterPluginVersion(int32_t version) { Record("RegisterPluginVersion", nullptr, version); }

void PluginRegisterClass(REALclassDefinition* definition) {
  Event& event = Record("PluginRegisterClass", definition);
  event.text = definition->name ? definition->name : "";
  event.dataSize = definition->dataSize;
  // Written back for the plug-in, which finds an instance's class data by this offset.
  definition->dataOffset = theHost.dataOffset;
}

void PluginRegisterMethod(REALmethodDefinition* definition) {
  Event& event = Record("PluginRegisterMethod", definition);
  event.text = definition->declaration ? definition->declaration : "";
}

REALobject PluginNewInstance(const char* className) {
  // Each instance gets 256 zeroed bytes whatever its class, so offset plus data size must fit in
  // that. The memory lasts until the next ResetHost.
  theHost.storage.push_back(std::make_unique<std::vector<unsigned char>>(256));
  auto object = reinterpret_cast<REALobject>(theHost.storage.back()->data());
  Event& event = Record("PluginNewInstance", object);
  event.text = className ? className : "";
  return object;
}

// No references are counted: an unlocked object keeps its memory.
void LockObject(REALobject object) { Record("REALLockObject", object); }
void UnlockObject(REALobject object) { Record("REALUnlockObject", object); }
void YieldToRB() { Record("REALYieldToRB"); }

REALmemoryBlock NewMemoryBlock(int32_t size) {
  if (theHost.newBlockFails || size < 0) {
    // Refused requests are recorded too, with a null pointer, so tests can count attempts.
    Record("newMemoryBlock", nullptr, size);
    return nullptr;
  }
  theHost.storage.push_back(std::make_unique<std::vector<unsigned char>>(sizeof(BlockHeader) + size));
  auto* header = reinterpret_cast<BlockHeader*>(theHost.storage.back()->data());
  header->size = size;
  auto block = reinterpret_cast<REALmemoryBlock>(header);
  Record("newMemoryBlock", block, size);
  return block;
}

void* MemoryBlockGetPtr(REALmemoryBlock block) {
  // Recorded before the checks, so a call that answers null still counts.
  Record("memoryBlockGetPtr", block);
  if (block == nullptr || !theHost.blockBytesAvailable) return nullptr;
  return reinterpret_cast<unsigned char*>(block) + sizeof(BlockHeader);
}

int32_t MemoryBlockGetSize(REALmemoryBlock block) {
  Record("memoryBlockGetSize", block);
  return block ? reinterpret_cast<BlockHeader*>(block)->size : 0;
}

const std::map<std::string, void*>& Services() {
  static const std::map<std::string, void*> services = {
      {"RegisterPluginVersion", reinterpret_cast<void*>(&RegisterPluginVersion)},
      {"PluginRegisterClass", reinterpret_cast<void*>(&PluginRegisterClass)},
      {"PluginRegisterMethod", reinterpret_cast<void*>(&PluginRegisterMethod)},
      {"PluginNewInstance", reinterpret_cast<void*>(&PluginNewInstance)},
      {"REALLockObject", reinterpret_cast<void*>(&LockObject)},
      {"REALUnlockObject", reinterpret_cast<void*>(&UnlockObject)},
      {"REALYieldToRB", reinterpret_cast<void*>(&YieldToRB)},
      {"newMemoryBlock", reinterpret_cast<void*>(&NewMemoryBlock)},
      {"memoryBlockGetPtr", reinterpret_cast<void*>(&MemoryBlockGetPtr)},
      {"memoryBlockGetSize", reinterpret_cast<void*>(&MemoryBlockGetSize)},
  };
  return services;
}

}  // namespace

// The pointers become invalid once another event is recorded or the host is reset.
std::vector<const Event*> Host::Calls(const std::string& service) const {
  std::vector<const Event*> calls;
  for (const Event& event : events)
    if (event.service == service) calls.push_back(&event);
  return calls;
}

size_t Host::LookupCount(const std::string& name) const {
  return static_cast<size_t>(std::count(lookups.begin(), lookups.end(), name));
}

std::vector<std::string> Host::ServiceOrder() const {
  std::vector<std::string> order;
  for (const Event& event : events) order.push_back(event.service);
  return order;
}

const std::vector<std::string>& AllServiceNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const auto& [name, entry] : Services()) all.push_back(name);
    return all;
  }();
  return names;
}

Host& TheHost() { return theHost; }

void ResetHost() {
  // Frees all instances and blocks handed out so far. References from TheHost stay valid, as the
  // object is assigned in place.
  theHost = Host{};
  for (const std::string& name : AllServiceNames()) theHost.served.insert(name);
  // Without this, entry points kept by the plug-in would bypass Resolve and spoil the lookup
  // counts.
  ResetHostServicesForTesting();
  gResolver = &Resolve;
}

void* Resolve(const char* name) {
  // Logged before the served check, so failed lookups count as well.
  theHost.lookups.push_back(name);
  if (!theHost.served.count(name)) return nullptr;
  auto found = Services().find(name);
  return found == Services().end() ? nullptr : found->second;
}

}  // namespace hosttest
