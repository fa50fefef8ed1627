/*
 * Implements the host services as plain functions over heap objects that share one header, and
 * gives them to the plug-in by name. StartPlugin clears the switches and counters, then passes
 * Resolve to REALPluginMain. The class definitions that reach RegisterClass fill the map from
 * which instances are later made and methods found. Test helpers such as Release, New and NewBlock
 * go through the same functions the plug-in gets, so both sides share one reference count per
 * object.
 */
#include "FakeHost.h"

#include <cstdlib>
#include <stdexcept>

#include "host/HostServices.h"
#include "host/PluginShell.h"

namespace fakehost {
namespace {

enum class Kind : uint32_t { Instance = 0x1A57A9CE, Block = 0xB10CB10C };

// Every object starts with this header; instance data follows at kDataOffset.
struct Header {
  Kind kind;
  int32_t refs;
  REALclassDefinition* cls;  // instances
  int32_t size;              // blocks
  unsigned char* bytes;      // blocks
};
// With 8-byte pointers the header takes 32 bytes, so 48 leaves room, and as a multiple of 16 it
// keeps the data on a 16-byte boundary whenever the allocation starts on one.
constexpr uint32_t kDataOffset = 48;
static_assert(sizeof(Header) <= kDataOffset);

// Kept outside Host, so StartPlugin does not reset them and an object leaked before a restart
// still counts.
std::map<std::string, int> liveInstances;
int liveBlocks = 0;

Header* HeaderOf(void* object) {
  auto* h = static_cast<Header*>(object);
  if (h == nullptr || (h->kind != Kind::Instance && h->kind != Kind::Block))
    throw std::logic_error("not a host object");
  return h;
}

void RegisterPluginVersion(int32_t) {}
void RegisterClass(REALclassDefinition* definition) {
  // Written into the plug-in's own definition, which is stored by pointer and must outlive its use
  // here. Registering a name again replaces the entry.
  definition->dataOffset = kDataOffset;
  TheHost().classes[definition->name] = definition;
}
void RegisterMethod(REALmethodDefinition*) {}

REALobject NewInstance(const char* className) {
  Host& host = TheHost();
  if (host.noInstances) return nullptr;
  auto it = host.classes.find(className);
  if (it == host.classes.end()) return nullptr;
  auto* h = static_cast<Header*>(std::calloc(1, kDataOffset + it->second->dataSize));
  h->kind = Kind::Instance;
  h->refs = 1;
  h->cls = it->second;
  ++liveInstances[className];
  auto instance = reinterpret_cast<REALobject>(h);
  // Runs last, when the tag, count and class are set and the instance data is still all zero.
  if (h->cls->constructor) h->cls->constructor(instance);
  return instance;
}

void Lock(REALobject object) {
  if (object) ++HeaderOf(object)->refs;
}

void Unlock(REALobject object) {
  if (object == nullptr) return;
  Header* h = HeaderOf(object);
  // The count is already 0 while a destructor runs, so a further unlock of the same object from
  // there throws.
  if (h->refs <= 0) throw std::logic_error("released too often");
  if (--h->refs > 0) return;
  if (h->kind == Kind::Instance) {
    std::string name = h->cls->name;
    // The destructor needs the instance data, so it runs before the free. The live count drops
    // after it, so a yield during a closing fade still sees the instance as alive.
    if (h->cls->destructor) h->cls->destructor(object);
    ++TheHost().destructed[name];
    --liveInstances[name];
  } else {
    std::free(h->bytes);
    --liveBlocks;
  }
  h->kind = Kind{0};
  std::free(h);
}

void Yield() {
  Host& host = TheHost();
  ++host.yields;
  if (host.onYield) host.onYield();
}

REALmemoryBlock NewMemoryBlock(int32_t size) {
  if (size < 0) return nullptr;
  auto* h = static_cast<Header*>(std::calloc(1, sizeof(Header)));
  h->kind = Kind::Block;
  h->refs = 1;
  h->size = size;
  // A block of size 0 gets one byte, since calloc may return null for 0, yet its reported size
  // stays 0.
  h->bytes = static_cast<unsigned char*>(std::calloc(size ? size : 1, 1));
  ++liveBlocks;
  return reinterpret_cast<REALmemoryBlock>(h);
}

void* MemoryBlockGetPtr(REALmemoryBlock block) { return block ? HeaderOf(block)->bytes : nullptr; }
int32_t MemoryBlockGetSize(REALmemoryBlock block) { return block ? HeaderOf(block)->size : 0; }

}  // namespace

Host& TheHost() {
  static Host host;
  return host;
}

void* Resolve(const char* name) {
  static const std::map<std::string, void*> services = {
      {"RegisterPluginVersion", reinterpret_cast<void*>(&RegisterPluginVersion)},
      {"PluginRegisterClass", reinterpret_cast<void*>(&RegisterClass)},
      {"PluginRegisterMethod", reinterpret_cast<void*>(&RegisterMethod)},
      {"PluginNewInstance", reinterpret_cast<void*>(&NewInstance)},
      {"REALLockObject", reinterpret_cast<void*>(&Lock)},
      {"REALUnlockObject", reinterpret_cast<void*>(&Unlock)},
      {"REALYieldToRB", reinterpret_cast<void*>(&Yield)},
      {"newMemoryBlock", reinterpret_cast<void*>(&NewMemoryBlock)},
      {"memoryBlockGetPtr", reinterpret_cast<void*>(&MemoryBlockGetPtr)},
      {"memoryBlockGetSize", reinterpret_cast<void*>(&MemoryBlockGetSize)},
  };
  // Checked at each lookup, so a change to the set affects later calls but not pointers already
  // handed out.
  if (TheHost().refused.count(name)) return nullptr;
  auto it = services.find(name);
  return it == services.end() ? nullptr : it->second;
}

void StartPlugin() {
  Host& host = TheHost();
  host.refused.clear();
  host.noInstances = false;
  host.yields = 0;
  host.onYield = nullptr;
  host.destructed.clear();
  // Comes after the refusals are cleared and before the plug-in starts, so that its lookups meet
  // the reset host.
  ResetHostServicesForTesting();
  REALPluginMain(&Resolve);
}

int LiveInstances(const std::string& className) { return liveInstances[className]; }
int LiveBlocks() { return liveBlocks; }
int Refs(void* object) { return HeaderOf(object)->refs; }
void Release(void* object) { Unlock(static_cast<REALobject>(object)); }
REALobject New(const std::string& className) { return NewInstance(className.c_str()); }

void* Data(REALobject instance) {
  Header* h = HeaderOf(instance);
  return reinterpret_cast<char*>(instance) + h->cls->dataOffset;
}

int32_t Prop(REALobject instance, const std::string& name) {
  Header* h = HeaderOf(instance);
  for (uint32_t i = 0; i < h->cls->propertyCount; ++i) {
    const REALproperty& p = h->cls->properties[i];
    if (name != p.name) continue;
    if (p.getter != REALstandardGetter) throw std::logic_error("not a standard getter: " + name);
    int32_t value;
    // The entry's param is the byte offset of the value within the instance data.
    std::memcpy(&value, static_cast<char*>(Data(instance)) + p.param, sizeof value);
    return value;
  }
  throw std::logic_error("no property " + name);
}

REALproc Method(const std::string& className, const std::string& declaration, bool setter) {
  auto it = TheHost().classes.find(className);
  if (it == TheHost().classes.end()) throw std::logic_error("no class " + className);
  for (uint32_t i = 0; i < it->second->methodCount; ++i) {
    const REALmethodDefinition& m = it->second->methods[i];
    // The whole text must match, spaces and case included, which tells overloads such as the two
    // ResolutionCount methods apart.
    if (declaration == m.declaration) return setter ? m.setterFunction : m.function;
  }
  throw std::logic_error("no method " + declaration);
}

REALmemoryBlock NewBlock(int32_t size) { return NewMemoryBlock(size); }
void* BlockBytes(REALmemoryBlock block) { return MemoryBlockGetPtr(block); }
int32_t BlockSize(REALmemoryBlock block) { return MemoryBlockGetSize(block); }

}  // namespace fakehost
