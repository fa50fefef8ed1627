// The plug-in shell against the recording test host and simulated screens.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "classes/Display.h"
#include "classes/Resolution.h"
#include "host/HostServices.h"
#include "host/PluginShell.h"
#include "platform/SimControl.h"
#include "rl/ScreenDevices.h"
#include "ScreenConfigs.h"
#include "TestResolver.h"

// The tests compare these objects' addresses with the pointers the host received and call through
// their function fields. Each name here must match a definition with external linkage in the
// plug-in, or the test does not link.
extern REALmethodDefinition defDisplayCount;
extern REALmethodDefinition defGetDisplay;
extern REALmethodDefinition defisRezLibFound;
extern REALmethodDefinition defUpdateDisplays;

using hosttest::Host;
using hosttest::ResetHost;
using hosttest::TheHost;

namespace {

class ShellTest : public ::testing::Test {
 protected:
  // Tests that check the screen count first run REALPluginMain or UpdateDisplays, which take it
  // from the configuration loaded last. A test that needs other screens loads its own
  // configuration before that call.
  void SetUp() override {
    qjv::sim::LoadConfig(hosttest::ScreensSideBySide(2));
    ResetHost();
  }
};

// The instance-data sizes the host must see: 48 for both classes on the
// 32-bit build; on the 64-bit build the wider pointers, rounded up to 16.
constexpr uint32_t RegisteredSize(size_t bytes) { return static_cast<uint32_t>((bytes + 15) / 16 * 16); }
// Taken from sizeof, so the expected size follows the structure when fields are added. A structure
// of 44 bytes gives (44 + 15) / 16 = 3, times 16 = 48.
constexpr uint32_t kDisplayDataSize = RegisteredSize(sizeof(DisplayData));
constexpr uint32_t kResolutionDataSize = RegisteredSize(sizeof(ResolutionData));
#if !defined(__LP64__)
// Any structure of 33 to 48 bytes passes. One that outgrows 48 on the 32-bit build stops
// compilation here.
static_assert(kDisplayDataSize == 48 && kResolutionDataSize == 48);
#endif

// The registered functions, called the way the host calls them.
int32_t CallDisplayCountQJV() { return reinterpret_cast<int32_t (*)()>(defDisplayCount.function)(); }
// The definition holds the function as a plain REALproc, so the cast must name its true signature.
// A wrong one would still compile, but the call would be undefined.
bool CallResolutionLibraryPresentQJV() { return reinterpret_cast<bool (*)()>(defisRezLibFound.function)(); }
void CallUpdateDisplayCountQJV() { reinterpret_cast<void (*)()>(defUpdateDisplays.function)(); }

TEST_F(ShellTest, StartUpDeclaresVersionThenRegistersClassesThenMethodsInOrder) {
  REALPluginMain(&hosttest::Resolve);

  Host& host = TheHost();
  // The whole list is compared, so an extra, missing or swapped call fails even if the calls
  // themselves are right.
  EXPECT_EQ(host.ServiceOrder(),
            (std::vector<std::string>{"RegisterPluginVersion", "PluginRegisterClass", "PluginRegisterClass",
                                      "PluginRegisterMethod", "PluginRegisterMethod", "PluginRegisterMethod",
                                      "PluginRegisterMethod"}));
  EXPECT_EQ(gResolver, &hosttest::Resolve);
  EXPECT_EQ(host.events[0].value, 9);

  // The screens were counted before the first class was registered.
  EXPECT_EQ(host.events[1].displayCountAtCall, 2);

  // The pointers lead into host.events and hold only until another service call is recorded, so
  // nothing between here and their last use may call the host.
  auto classes = host.Calls("PluginRegisterClass");
  EXPECT_EQ(classes[0]->pointer, &DisplayClass);
  EXPECT_EQ(classes[0]->text, "DisplayQJV");
  EXPECT_EQ(classes[1]->pointer, &ResolutionClass);
  EXPECT_EQ(classes[1]->text, "ResolutionQJV");
  // This is the size as it stood during the call. The checks on DisplayClass and ResolutionClass
  // below show that the rounding was written into the definitions themselves, not into a copy.
  EXPECT_EQ(classes[0]->dataSize, kDisplayDataSize);
  EXPECT_EQ(classes[1]->dataSize, kResolutionDataSize);
  EXPECT_EQ(DisplayClass.dataSize, kDisplayDataSize);
  EXPECT_EQ(ResolutionClass.dataSize, kResolutionDataSize);

  struct Expected {
    const REALmethodDefinition* definition;
    const char* declaration;
    REALproc function;
  };
  // Row i is matched with the i-th registration, so the rows must stay in start-up order. The
  // functions are cast to REALproc because their signatures differ.
  const Expected expected[] = {
      {&defDisplayCount, "DisplayCountQJV as Integer", reinterpret_cast<REALproc>(&DisplayCount)},
      {&defGetDisplay, "GetDisplayQJV(num As Integer) As DisplayQJV", reinterpret_cast<REALproc>(&GetDisplay)},
      {&defisRezLibFound, "ResolutionLibraryPresentQJV as boolean", reinterpret_cast<REALproc>(&isRezLibFound)},
      {&defUpdateDisplays, "UpdateDisplayCountQJV", reinterpret_cast<REALproc>(&UpdateDisplays)},
  };
  auto methods = host.Calls("PluginRegisterMethod");
  // An assertion that ends the test, since the loop below indexes four entries.
  ASSERT_EQ(methods.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    SCOPED_TRACE(expected[i].declaration);
    EXPECT_EQ(methods[i]->pointer, expected[i].definition);
    EXPECT_EQ(methods[i]->text, expected[i].declaration);
    EXPECT_EQ(expected[i].definition->function, expected[i].function);
    EXPECT_EQ(expected[i].definition->setterFunction, nullptr);
    EXPECT_EQ(expected[i].definition->mFlags, 0u);
  }

  EXPECT_EQ(CallDisplayCountQJV(), 2);
  EXPECT_TRUE(CallResolutionLibraryPresentQJV());
}

// With nothing served, each lookup gives null and no service runs, so no event is recorded. A
// failed lookup is not remembered: two classes and four methods cause two and four lookups, not
// one each. The screen count does not depend on the host.
TEST_F(ShellTest, StartUpWithoutAnyServiceStillCountsTheScreens) {
  TheHost().served.clear();
  REALPluginMain(&hosttest::Resolve);

  EXPECT_TRUE(TheHost().events.empty());
  EXPECT_EQ(TheHost().LookupCount("RegisterPluginVersion"), 1u);
  EXPECT_EQ(TheHost().LookupCount("PluginRegisterClass"), 2u);
  EXPECT_EQ(TheHost().LookupCount("PluginRegisterMethod"), 4u);
  EXPECT_EQ(DisplayCount(), 2);
  EXPECT_TRUE(isRezLibFound());
}

// SetUp has already made the plug-in forget its entry points. Without that, a pointer kept from an
// earlier test could still answer. The empty lookup list shows that the test resolver was never
// reached, and the next SetUp installs it again.
TEST_F(ShellTest, NoResolverAtAllMakesEveryServiceDoNothing) {
  gResolver = nullptr;
  EXPECT_EQ(CallResolver("PluginNewInstance"), nullptr);
  EXPECT_EQ(REALnewInstance("DisplayQJV"), nullptr);
  EXPECT_EQ(REALNewMemoryBlock(8), nullptr);
  EXPECT_EQ(REALMemoryBlockGetSize(nullptr), 0);
  REALYieldToRB();
  EXPECT_TRUE(TheHost().lookups.empty());
}

// Each service once through the plug-in's function of the same name.
struct ServiceCase {
  const char* name;
  std::function<bool()> call;  // true when the call's result shows the service answered
  bool hasResult;              // false: the call returns nothing to look at
};

std::vector<ServiceCase> ServiceCases() {
  // Static because the returned lambdas use these objects after this function has returned.
  static REALclassDefinition someClass = {kCurrentREALControlVersion, "SomeClassQJV", nullptr, 16};
  static REALmethodDefinition someMethod = {nullptr, nullptr, "SomeMethodQJV", 0};
  static unsigned char someObject[64];
  // Only the address matters: the test host records it for lock and unlock and never reads the
  // bytes.
  auto object = reinterpret_cast<REALobject>(someObject);
  return {
      {"PluginRegisterClass", [] { REALRegisterClass(&someClass); return true; }, false},
      {"PluginRegisterMethod", [] { REALRegisterMethod(&someMethod); return true; }, false},
      {"PluginNewInstance", [] { return REALnewInstance("SomeClassQJV") != nullptr; }, true},
      {"REALLockObject", [object] { REALLockObject(object); return true; }, false},
      {"REALUnlockObject", [object] { REALUnlockObject(object); return true; }, false},
      {"REALYieldToRB", [] { REALYieldToRB(); return true; }, false},
      {"newMemoryBlock", [] { return REALNewMemoryBlock(8) != nullptr; }, true},
      {"memoryBlockGetPtr",
       [] {
         // Imitates a block of the test host: the first int32_t is the size, 4, and the block's
         // bytes begin right after it, at header[1].
         static const int32_t header[4] = {4};
         return REALMemoryBlockGetPtr(reinterpret_cast<REALmemoryBlock>(const_cast<int32_t*>(header))) != nullptr;
       },
       true},
      {"memoryBlockGetSize",
       [] {
         // The same layout, so an answering service reads 4. A missing one gives 0, which makes
         // the comparison false.
         static const int32_t header[4] = {4};
         return REALMemoryBlockGetSize(reinterpret_cast<REALmemoryBlock>(const_cast<int32_t*>(header))) == 4;
       },
       true},
  };
}

TEST_F(ShellTest, MissingServiceDoesNothingIsAskedAgainAndIsKeptOnceFound) {
  for (const ServiceCase& service : ServiceCases()) {
    SCOPED_TRACE(service.name);
    // Reset for each service, so that an entry point found in an earlier round cannot answer and
    // the counts start from zero.
    ResetHost();
    Host& host = TheHost();
    host.served.erase(service.name);

    // Two calls while the name is not served: both must ask the resolver, giving two lookups and
    // no recorded call.
    bool answered = service.call();
    service.call();
    EXPECT_TRUE(host.Calls(service.name).empty());
    EXPECT_EQ(host.LookupCount(service.name), 2u);
    if (service.hasResult) {
      EXPECT_FALSE(answered);
    }

    // Now the first call looks the name up a third time and finds it. The second uses the kept
    // pointer, so the lookups stay at three while the recorded calls reach two.
    host.served.insert(service.name);
    EXPECT_TRUE(service.call());
    EXPECT_TRUE(service.call());
    EXPECT_EQ(host.Calls(service.name).size(), 2u);
    EXPECT_EQ(host.LookupCount(service.name), 3u);
  }
}

TEST_F(ShellTest, RegisteredClassSizeIsRaisedToAMultipleOf16) {
  // The values sit on both sides of each step: 16 stays 16, while 17 gives (17 + 15) / 16 = 2,
  // times 16 = 32. A size of 0 stays 0.
  const struct {
    uint32_t given, registered;
  } cases[] = {{0, 0}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {44, 48}, {48, 48}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    ResetHost();
    REALclassDefinition definition = {kCurrentREALControlVersion, "SizedQJV", nullptr, c.given};
    MyREALRegisterClass(&definition);
    EXPECT_EQ(definition.dataSize, c.registered);
    ASSERT_EQ(TheHost().Calls("PluginRegisterClass").size(), 1u);
    EXPECT_EQ(TheHost().Calls("PluginRegisterClass")[0]->dataSize, c.registered);
  }
}

TEST_F(ShellTest, ClassDataSitsAtThePositionTheHostGaveAtRegistration) {
  // Set before registration, because the host writes the offset into the definition during that
  // call. 24 differs from the test host's default of 16, so an assumed fixed position would fail.
  TheHost().dataOffset = 24;
  REALclassDefinition definition = {kCurrentREALControlVersion, "DataQJV", nullptr, 8};
  MyREALRegisterClass(&definition);
  REALobject instance = REALnewInstance("DataQJV");
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(REALGetClassData(instance, &definition), reinterpret_cast<char*>(instance) + 24);
}

TEST_F(ShellTest, BuildMemoryblockCopiesTheBytesIntoANewBlock) {
  const unsigned char bytes[5] = {1, 2, 3, 4, 5};
  REALmemoryBlock block = REALBuildMemoryblock(bytes, 5);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(REALMemoryBlockGetSize(block), 5);
  EXPECT_EQ(std::memcmp(REALMemoryBlockGetPtr(block), bytes, 5), 0);
  // The new block is returned without being released, so its reference passes to the caller.
  EXPECT_TRUE(TheHost().Calls("REALUnlockObject").empty());
}

TEST_F(ShellTest, BuildMemoryblockFailures) {
  const unsigned char bytes[4] = {9, 9, 9, 9};
  // No new block in the first three cases means that bad arguments are turned away before the host
  // is asked. In the last case the block exists but its bytes can't be reached, so it must be
  // released or it would leak.
  struct Case {
    const char* what;
    const void* bytes;
    int32_t length;
    bool newBlockFails, bytesAvailable;
    size_t newBlocks, releases;  // calls of "newMemoryBlock" and "REALUnlockObject"
  } cases[] = {
      {"no bytes", nullptr, 4, false, true, 0, 0},
      {"length 0", bytes, 0, false, true, 0, 0},
      {"negative length", bytes, -4, false, true, 0, 0},
      {"host gives no block", bytes, 4, true, true, 1, 0},
      {"block without bytes is released", bytes, 4, false, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetHost();
    TheHost().newBlockFails = c.newBlockFails;
    TheHost().blockBytesAvailable = c.bytesAvailable;
    EXPECT_EQ(REALBuildMemoryblock(c.bytes, c.length), nullptr);
    auto made = TheHost().Calls("newMemoryBlock");
    auto released = TheHost().Calls("REALUnlockObject");
    EXPECT_EQ(made.size(), c.newBlocks);
    ASSERT_EQ(released.size(), c.releases);
    if (c.releases) {
      // The released object must be the very block just made.
      EXPECT_EQ(released[0]->pointer, made[0]->pointer);
    }
  }
}

TEST_F(ShellTest, RecountCountsActiveScreensAndStartsAnEmptyCache) {
  using hosttest::ScreenSpec;
  const struct {
    const char* what;
    std::string config;
    int16_t count;
  } cases[] = {
      {"no screens", hosttest::ConfigJson({}), 0},
      {"two screens", hosttest::ScreensSideBySide(2), 2},
      {"three screens", hosttest::ScreensSideBySide(3), 3},
      {"an inactive screen is not counted",
       hosttest::ConfigJson({{0, 0, 640, 480, true, true}, {640, 0, 800, 600, false, false},
                             {1440, 0, 1024, 768, false, true}}),
       2},
  };
  // The cases run one after another in the same process, so the count also has to fall again, from
  // 3 to 2, and not only grow.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qjv::sim::LoadConfig(c.config);
    UpdateDisplays();
    EXPECT_EQ(displayCount, c.count);
    EXPECT_EQ(DisplayCount(), c.count);
    EXPECT_TRUE(isRezLibFound());
    // The cache array exists even with no screens, so a null pointer does not stand for a count of
    // 0.
    ASSERT_NE(displays, nullptr);
    for (int i = 0; i < c.count; i++) EXPECT_EQ(displays[i], nullptr) << i;
  }
}

TEST_F(ShellTest, ScreenAttachedLaterIsCountedOnlyAfterUpdateDisplayCount) {
  REALPluginMain(&hosttest::Resolve);
  EXPECT_EQ(CallDisplayCountQJV(), 2);

  qjv::sim::AttachScreen(hosttest::ScreenJson({1280, 0, 800, 600, false, true}));
  // Still 2: the count is a stored number, not a fresh question to the system.
  EXPECT_EQ(CallDisplayCountQJV(), 2);

  CallUpdateDisplayCountQJV();
  EXPECT_EQ(CallDisplayCountQJV(), 3);
}

TEST_F(ShellTest, RecountForgetsTheCacheWithoutReleasingItsObjects) {
  REALPluginMain(&hosttest::Resolve);
  ASSERT_NE(displays, nullptr);
  REALobject held = REALnewInstance("DisplayQJV");
  // Put into the cache by hand, so that the recount has an entry to forget. The test host's
  // storage owns the object's memory.
  displays[1] = held;
  // Cleared so that the check at the end proves the recount sets it again.
  RezLibFound = false;
  const size_t eventsBefore = TheHost().events.size();

  UpdateDisplays();

  EXPECT_EQ(TheHost().events.size(), eventsBefore);  // no reference added or dropped
  ASSERT_NE(displays, nullptr);
  EXPECT_EQ(displays[0], nullptr);
  EXPECT_EQ(displays[1], nullptr);
  EXPECT_TRUE(RezLibFound);
}

TEST_F(ShellTest, DeviceWalkVisitsEachActiveScreenOnceAndHoldsTheMainDevice) {
  // The main screen second and an inactive screen in between.
  qjv::sim::LoadConfig(hosttest::ConfigJson({{-800, 0, 800, 600, false, true},
                                             {0, 0, 1024, 768, true, true},
                                             {1024, 0, 640, 480, false, false},
                                             {1664, 100, 640, 480, false, true}}));
  auto walk = [] {
    std::vector<GDHandle> devices;
    // The limit of 16 ends the loop if the walk never reaches null; the size check below then
    // fails instead of the test hanging.
    for (GDHandle device = DMGetFirstScreenDevice(true); device && devices.size() < 16;
         device = DMGetNextScreenDevice(device, true))
      devices.push_back(device);
    return devices;
  };
  std::vector<GDHandle> devices = walk();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(DMGetNextScreenDevice(devices.back(), true), nullptr);
  // A second walk must give the same handles in the same order, so handles can be compared for
  // equality, as is done with the main device below.
  EXPECT_EQ(walk(), devices);

  const struct {
    int16_t top, left, bottom, right;
  } rects[] = {{0, -800, 600, 0}, {0, 0, 768, 1024}, {100, 1664, 580, 2304}};
  for (size_t i = 0; i < devices.size(); i++) {
    SCOPED_TRACE(i);
    const Rect& r = (*devices[i])->gdRect;
    EXPECT_EQ(r.top, rects[i].top);
    EXPECT_EQ(r.left, rects[i].left);
    EXPECT_EQ(r.bottom, rects[i].bottom);
    EXPECT_EQ(r.right, rects[i].right);
  }

  GDHandle mainDevice = GetMainDevice();
  ASSERT_NE(mainDevice, nullptr);
  EXPECT_EQ(mainDevice, devices[1]);
}

TEST(AllocateClearMemory, GivesZeroFilledBlocksOnlyForSizesFrom0ToInt32Max) {
  // 2147483648 is one above the largest int32_t. 4294967296 would become 0 if cut to 32 bits, so
  // it catches a size narrowed before it is checked.
  for (int64_t size : {INT64_MIN, int64_t{-1}, int64_t{2147483648LL}, int64_t{4294967296LL}, INT64_MAX}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(AllocateClearMemory(size), nullptr);
  }
  for (int64_t size : {int64_t{1}, int64_t{3}, int64_t{4096}, int64_t{1} << 20}) {
    SCOPED_TRACE(size);
    auto* block = static_cast<unsigned char*>(AllocateClearMemory(size));
    ASSERT_NE(block, nullptr);
    for (int64_t i = 0; i < size; i++)
      if (block[i] != 0) ADD_FAILURE() << "byte " << i << " is not zero";
    FreeMemory(block);
  }
  // Whether size 0 gives null or a block is left open; either result must be accepted by
  // FreeMemory.
  FreeMemory(AllocateClearMemory(0));
  FreeMemory(nullptr);
}

}  // namespace
