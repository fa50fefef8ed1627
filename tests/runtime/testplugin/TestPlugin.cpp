// A small plug-in for the host's tests: two classes with properties of
// every kind, overloads, an accessor pair, results of every type, and
// destructors that count their calls and re-enter the host.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/REALplugin.h"

namespace {

// Registers the classes Gadget and Part and a few global functions with the host that calls
// REALPluginMain. The resolver is stored first, because Service() fetches host functions through
// it by name at each use. Functions find their instance data through Gadget() and Part(), which
// add the offset held in the class definition. An object that is stored, or handed out while an
// instance keeps it, is locked first, and the destructors unlock what their instance held.
// Counters outside the instances record constructions and destructions, and global methods read
// them back.
REALResolver gResolver = nullptr;

// The cast is unchecked: Proc has to be the signature that belongs to this name, and gResolver
// must already be set.
template <typename Proc>
Proc Service(const char* name) {
  return reinterpret_cast<Proc>(gResolver(name));
}

// The four 4-byte fields fill bytes 0 to 15, which puts the double at 16 without padding.
// GadgetProperties repeats these offsets as plain numbers, so moving a field means changing both.
// "Fresh" uses offsetof because its place depends on the pointer size.
struct GadgetData {
  int32_t count;    // "Count" Integer at 0
  uint32_t flag;    // "Flag" Boolean at 4, the raw word
  uint32_t tint;    // "Tint" Color at 8
  int32_t level;    // "Level" Integer at 12, written by a setter function
  double ratio;     // "Ratio" Double at 16
  REALmemoryBlock store;  // the "Store" accessor's block (one reference)
  uint32_t fresh;   // "Fresh" Boolean: the data was zero when constructed
};

struct PartData {
  int32_t number;   // "Number" Integer at 0
  REALobject owner; // one reference to the gadget that made it
};

// Nothing sets these counters back, so a test has to compare values taken before and after its own
// steps.
int32_t gConstructed = 0;
int32_t gDestroyed = 0;
int32_t gPartsDestroyed = 0;
// The last digit of each destroyed gadget's Count, in the order they went.
int32_t gDestroyedTrail = 0;

// Declared ahead because the functions below read the definitions, while the definitions point to
// tables of those same functions.
extern REALclassDefinition GadgetClass;
extern REALclassDefinition PartClass;

GadgetData* Gadget(REALobject instance) {
  return reinterpret_cast<GadgetData*>(reinterpret_cast<char*>(instance) + GadgetClass.dataOffset);
}
PartData* Part(REALobject instance) {
  return reinterpret_cast<PartData*>(reinterpret_cast<char*>(instance) + PartClass.dataOffset);
}

void GadgetConstructor(REALobject self) {
  ++gConstructed;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(Gadget(self));
  bool zero = true;
  // Checks all dataSize bytes, padding included, and must run before anything is written to the
  // data; the result is stored in "fresh" only afterwards.
  for (uint32_t i = 0; i < GadgetClass.dataSize; ++i) zero = zero && bytes[i] == 0;
  Gadget(self)->fresh = zero ? 1 : 0;
}

// Re-enters the host while dying: locks and unlocks itself and yields.
void GadgetDestructor(REALobject self) {
  ++gDestroyed;
  // Appends a digit: a trail of 12 and a Count of 37 give 127. The product is computed in 64 bits
  // because a nine-digit trail times ten exceeds 32, and the remainder keeps the last nine digits.
  gDestroyedTrail = static_cast<int32_t>((static_cast<int64_t>(gDestroyedTrail) * 10 + Gadget(self)->count % 10) % 1000000000);
  // The count goes up and back down during destruction. If the host answered that unlock by
  // destroying the object again, gDestroyed would show one call too many.
  Service<REALLockObjectProc>("REALLockObject")(self);
  Service<REALUnlockObjectProc>("REALUnlockObject")(self);
  Service<REALYieldToRBProc>("REALYieldToRB")();
  if (REALmemoryBlock block = Gadget(self)->store) {
    // Cleared before the unlock, so code that runs during the release finds no block here and
    // can't release it twice.
    Gadget(self)->store = nullptr;
    Service<REALUnlockObjectProc>("REALUnlockObject")(reinterpret_cast<REALobject>(block));
  }
}

void PartDestructor(REALobject self) {
  ++gPartsDestroyed;
  // This may be the gadget's last reference, in which case its destruction follows from the
  // part's.
  if (REALobject owner = Part(self)->owner) Service<REALUnlockObjectProc>("REALUnlockObject")(owner);
}

void Fill(REALobject self, int32_t count, int32_t flag, uint32_t tint) {
  Gadget(self)->count = count;
  Gadget(self)->flag = static_cast<uint32_t>(flag);
  Gadget(self)->tint = tint;
  Gadget(self)->ratio = count * 0.5;
}
// Integer arithmetic wraps at 32 bits.
int32_t Wrap(int64_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n)); }
// Adds in 64 bits, where the sum can't overflow, then wraps: 2147483647 + 1 gives -2147483648.
int32_t AddOne(REALobject self, int32_t a) { return Wrap(int64_t{a} + Gadget(self)->count); }
int32_t AddTwo(REALobject, int32_t a, int32_t b) { return Wrap(int64_t{a} + b); }
double AddDouble(REALobject, double x) { return x + 0.5; }
// Returns the byte as it arrived, which shows what the host passes for a Boolean.
int32_t Same(REALobject, unsigned char b) { return b; }
// Compares with 0 and not 1, since -3 % 2 is -1 in C++.
bool IsOdd(REALobject, int32_t n) { return n % 2 != 0; }
// Keeps the low byte without reducing it to 0 or 1: 2 stays 2, and 256 becomes 0. The host thus
// receives a Boolean result that may be neither.
unsigned char RawBool(REALobject, int32_t n) { return static_cast<unsigned char>(n); }
// Inverts the low 24 bits and leaves the top byte alone: 0x123456 becomes 0xEDCBA9.
uint32_t Mix(REALobject, uint32_t c) { return c ^ 0xFFFFFFu; }
double Half(REALobject, double x) { return x / 2; }

REALobject MakePart(REALobject self, int32_t n) {
  // A negative number gives a null result for a method declared to return a Part.
  if (n < 0) return nullptr;
  REALobject part = Service<PluginNewInstanceProc>("PluginNewInstance")("Part");
  if (!part) return nullptr;
  Part(part)->number = n;
  // The part holds a reference to its gadget until PartDestructor unlocks it; without it the
  // gadget could go first and leave owner dangling.
  Service<REALLockObjectProc>("REALLockObject")(self);
  Part(part)->owner = self;
  return part;
}

REALmemoryBlock Block(REALobject, int32_t size) {
  REALmemoryBlock block = Service<NewMemoryBlockProc>("newMemoryBlock")(size);
  if (!block) return nullptr;
  auto* bytes = static_cast<unsigned char*>(Service<MemoryBlockGetPtrProc>("memoryBlockGetPtr")(block));
  // Each byte holds its index modulo 256, so byte 257 is 1.
  for (int32_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i);
  return block;
}
int32_t BlockSize(REALobject, REALmemoryBlock block) {
  return Service<MemoryBlockGetSizeProc>("memoryBlockGetSize")(block);
}
REALobject Me(REALobject self) {
  // The result carries a reference of its own; without this lock, the caller's release would take
  // one that belongs to another holder.
  Service<REALLockObjectProc>("REALLockObject")(self);
  return self;
}
REALmemoryBlock GetStore(REALobject self) {
  REALmemoryBlock block = Gadget(self)->store;
  if (block) Service<REALLockObjectProc>("REALLockObject")(reinterpret_cast<REALobject>(block));
  return block;
}
void SetStore(REALobject self, REALmemoryBlock block) {
  // Locks the new block before releasing the old one, so storing the block already held never
  // drops its last reference.
  if (block) Service<REALLockObjectProc>("REALLockObject")(reinterpret_cast<REALobject>(block));
  REALmemoryBlock old = Gadget(self)->store;
  Gadget(self)->store = block;
  if (old) Service<REALUnlockObjectProc>("REALUnlockObject")(reinterpret_cast<REALobject>(old));
}
void Tick(REALobject) { Service<REALYieldToRBProc>("REALYieldToRB")(); }
void Takes(REALobject, void*) {}

int32_t GetDoubled(REALobject self, intptr_t) { return Wrap(int64_t{Gadget(self)->count} * 2); }
void SetLevel(REALobject self, intptr_t param, int32_t value) {
  // param is a byte offset into the data, the last number of the property's entry: 12 for "Level".
  std::memcpy(reinterpret_cast<char*>(Gadget(self)) + param, &value, sizeof value);
}

REALobject PartOwner(REALobject self) {
  REALobject owner = Part(self)->owner;
  if (owner) Service<REALLockObjectProc>("REALLockObject")(owner);
  return owner;
}

REALobject MakeGadget() { return Service<PluginNewInstanceProc>("PluginNewInstance")("Gadget"); }
REALobject NoGadget() { return nullptr; }
int32_t Twice(int32_t n) { return Wrap(int64_t{n} * 2); }
int32_t Constructed() { return gConstructed; }
int32_t Destroyed() { return gDestroyed; }
int32_t PartsDestroyed() { return gPartsDestroyed; }
int32_t DestroyedTrail() { return gDestroyedTrail; }

// The cast drops the function's signature, so the declaration text must agree with the C++
// parameters. Class methods take the instance first; the global ones don't.
#define FN(f) reinterpret_cast<REALproc>(f)
#define STD REALstandardGetter

REALproperty GadgetProperties[] = {
    {nullptr, "Count", "Integer", 0, STD, nullptr, 0},
    {nullptr, "Flag", "Boolean", 0, STD, nullptr, 4},
    {nullptr, "Tint", "Color", 0, STD, nullptr, 8},
    {nullptr, "Level", "integer", 0, STD, reinterpret_cast<void*>(SetLevel), 12},
    {nullptr, "Ratio", "Double", 0, STD, nullptr, 16},
    {nullptr, "Fresh", "Boolean", 0, STD, nullptr, static_cast<intptr_t>(offsetof(GadgetData, fresh))},
    {nullptr, "Doubled", "Integer", 0, reinterpret_cast<void*>(GetDoubled), nullptr, 0},
};

// "Add" has three overloads, told apart by parameter count and by Integer against Double; the
// third is spelled in lower case.
REALmethodDefinition GadgetMethods[] = {
    {FN(Fill), nullptr, "Fill(count As Integer, flag As Integer, tint As Color)"},
    {FN(AddOne), nullptr, "Add(a As Integer) As Integer"},
    {FN(AddTwo), nullptr, "Add(a As Integer, b As Integer) As Integer"},
    {FN(AddDouble), nullptr, "add(x as double) as double"},
    {FN(Same), nullptr, "Same(b As Boolean) As Integer"},
    {FN(IsOdd), nullptr, "IsOdd(n As Integer) As Boolean"},
    {FN(RawBool), nullptr, "RawBool(n As Integer) As Boolean"},
    {FN(Mix), nullptr, "Mix(c As Color) As Color"},
    {FN(Half), nullptr, "Half(x As Double) As Double"},
    {FN(MakePart), nullptr, "MakePart(n As Integer) As Part"},
    {FN(Block), nullptr, "Block(size As Integer) As MemoryBlock"},
    {FN(BlockSize), nullptr, "BlockSize(m As MemoryBlock) As Integer"},
    {FN(Me), nullptr, "Me As Gadget"},
    {FN(GetStore), FN(SetStore), "Store As MemoryBlock"},
    {FN(Tick), nullptr, "Tick"},
    {FN(Takes), nullptr, "Takes(s As String)"},
};

REALproperty PartProperties[] = {
    {nullptr, "Number", "Integer", 0, STD, nullptr, 0},
};

REALmethodDefinition PartMethods[] = {
    {FN(PartOwner), nullptr, "Owner As Gadget"},
};

REALmethodDefinition GlobalMethods[] = {
    {FN(MakeGadget), nullptr, "MakeGadget As Gadget"},
    {FN(NoGadget), nullptr, "NoGadget As Gadget"},
    {FN(Twice), nullptr, "Twice(n As Integer) As Integer"},
    {FN(Constructed), nullptr, "Constructed As Integer"},
    {FN(Destroyed), nullptr, "Destroyed As Integer"},
    {FN(PartsDestroyed), nullptr, "PartsDestroyed As Integer"},
    {FN(DestroyedTrail), nullptr, "DestroyedTrail As Integer"},
};

REALclassDefinition GadgetClass = {
    kCurrentREALControlVersion, "Gadget", nullptr, sizeof(GadgetData), 0, GadgetConstructor, GadgetDestructor,
    GadgetProperties, sizeof GadgetProperties / sizeof GadgetProperties[0],
    GadgetMethods, sizeof GadgetMethods / sizeof GadgetMethods[0],
};

// The two table sizes are written as 1 here, so another property or method for Part needs its
// count raised too.
REALclassDefinition PartClass = {
    kCurrentREALControlVersion, "Part", nullptr, sizeof(PartData), 0, nullptr, PartDestructor,
    PartProperties, 1, PartMethods, 1,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver resolver) {
  // Has to come first, since every Service() call below goes through gResolver.
  gResolver = resolver;
  Service<RegisterPluginVersionProc>("RegisterPluginVersion")(kCurrentREALControlVersion);
  // Gadget names Part before Part is registered.
  Service<PluginRegisterClassProc>("PluginRegisterClass")(&GadgetClass);
  Service<PluginRegisterClassProc>("PluginRegisterClass")(&PartClass);
  // Iterates by reference, so the host gets the address of the table entry and not of a loop copy
  // that is gone after the iteration.
  for (auto& method : GlobalMethods) Service<PluginRegisterMethodProc>("PluginRegisterMethod")(&method);
}
