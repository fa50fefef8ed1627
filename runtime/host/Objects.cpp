// Host objects (plug-in class instances and memory blocks) and their
// reference counts.
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "HostInternal.h"
#include "runtime/host/Interrupts.h"
#include "runtime/host/PluginHost.h"

namespace qjv {

namespace {
constexpr std::align_val_t kAlignment{16};
constexpr uint32_t RoundUp16(size_t n) { return static_cast<uint32_t>((n + 15) / 16 * 16); }
}  // namespace

const uint32_t HostObject::kDataOffset = RoundUp16(sizeof(HostObject));

bool HostObject::IsMemoryBlock() const { return block_; }
const ClassInfo* HostObject::Class() const { return class_; }
uint8_t* HostObject::Data() { return reinterpret_cast<uint8_t*>(this) + kDataOffset; }
int32_t HostObject::Size() const { return size_; }
void* HostObject::Handle() { return this; }
HostObject* HostObject::FromHandle(void* handle) { return static_cast<HostObject*>(handle); }
int32_t HostObject::RefCount() const { return refs_; }

void HostObject::Lock() { ++refs_; }

void HostObject::Unlock() {
  // A release the object does not have (the count is already 0 while its
  // destructor runs) is ignored rather than freeing it under the destructor.
  if (refs_ <= 0) return;
  if (--refs_ > 0) return;
  switch (state_) {
    case State::Live:
      state_ = State::Dying;
      if (!block_ && class_ && class_->definition && class_->definition->destructor) {
        // The plug-in's code: a timed fade back may run here.
        interrupts::Hold hold(interrupts::HoldKind::kPluginCall);
        class_->definition->destructor(static_cast<REALobject>(Handle()));
      }
      state_ = State::Dead;
      // A destructor that kept a reference leaves the freeing to its release.
      if (refs_ > 0) return;
      break;
    case State::Dying:
      // Locked and unlocked again by its own destructor: freed once that ends.
      return;
    case State::Dead:
      break;
  }
  --PluginHost::Instance().state_->live;
  this->~HostObject();
  ::operator delete(static_cast<void*>(this), kAlignment);
}

ObjRef PluginHost::NewInstance(const ClassInfo& cls) {
  if (!cls.definition) throw HostError("TypeMismatchException", "class \"" + cls.name + "\" is not registered");
  uint32_t size = cls.definition->dataSize;
  void* memory = nullptr;
  try {
    // On a 32-bit build the header plus a huge data size would wrap around.
    if (static_cast<size_t>(size) > SIZE_MAX - HostObject::kDataOffset) throw std::bad_alloc();
    memory = ::operator new(size_t{HostObject::kDataOffset} + size, kAlignment);
  } catch (const std::bad_alloc&) {
    throw HostError("OutOfMemoryException", "no memory for a new " + cls.name);
  }
  auto* object = new (memory) HostObject();
  object->class_ = &cls;
  object->size_ = static_cast<int32_t>(size);
  std::memset(object->Data(), 0, size);
  ++state_->live;
  ObjRef ref = ObjRef::Adopt(object);
  if (cls.definition->constructor) {
    interrupts::Hold hold(interrupts::HoldKind::kPluginCall);
    cls.definition->constructor(static_cast<REALobject>(object->Handle()));
  }
  return ref;
}

ObjRef PluginHost::NewMemoryBlock(int32_t size) {
  if (size < 0) throw HostError("OutOfBoundsException", "a memory block cannot have a negative size");
  void* memory = nullptr;
  try {
    memory = ::operator new(size_t{HostObject::kDataOffset} + static_cast<uint32_t>(size), kAlignment);
  } catch (const std::bad_alloc&) {
    throw HostError("OutOfMemoryException", "no memory for a block of " + std::to_string(size) + " bytes");
  }
  auto* object = new (memory) HostObject();
  object->block_ = true;
  object->size_ = size;
  std::memset(object->Data(), 0, static_cast<uint32_t>(size));
  ++state_->live;
  return ObjRef::Adopt(object);
}

size_t PluginHost::LiveObjects() const { return state_->live; }

ObjRef ObjRef::Adopt(HostObject* object) {
  ObjRef ref;
  ref.object_ = object;
  return ref;
}

ObjRef ObjRef::Retain(HostObject* object) {
  if (object) object->Lock();
  return Adopt(object);
}

ObjRef::ObjRef(const ObjRef& other) : object_(other.object_) {
  if (object_) object_->Lock();
}

ObjRef::ObjRef(ObjRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

ObjRef& ObjRef::operator=(const ObjRef& other) {
  if (other.object_) other.object_->Lock();
  HostObject* old = std::exchange(object_, other.object_);
  if (old) old->Unlock();
  return *this;
}

ObjRef& ObjRef::operator=(ObjRef&& other) noexcept {
  if (this != &other) {
    HostObject* old = std::exchange(object_, std::exchange(other.object_, nullptr));
    if (old) old->Unlock();
  }
  return *this;
}

ObjRef::~ObjRef() { Reset(); }

HostObject* ObjRef::Release() { return std::exchange(object_, nullptr); }

void ObjRef::Reset() {
  // Cleared first: the destructor that the release may run can look at us.
  if (HostObject* old = std::exchange(object_, nullptr)) old->Unlock();
}

}  // namespace qjv
