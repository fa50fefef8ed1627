// DisplayQJV objects: screen numbering, the display cache and lifetimes,
// the properties, and the answers of unattached or unusable objects.
#include "ClassesTest.h"

namespace classtest {
namespace {

using DisplayTest = ClassesTest;

json OneMode(int width, int height) { return json::array({Mode(1, width, height, 60, 32)}); }

// Screen 0 is the main screen wherever it sits in the device list; the
// others follow in list order, inactive screens left out.
TEST_F(DisplayTest, MainScreenIsNumberZeroWhereverItIsListed) {
  json a = Screen(OneMode(800, 600), 1, -800, 0, false);
  json inactive = Screen(OneMode(640, 480), 1, 5000, 0, false);
  inactive["active"] = false;
  json main = Screen(OneMode(1024, 768), 1, 0, 0, true);
  json c = Screen(OneMode(1280, 1024), 1, 1024, 0, false);
  Start(json::array({a, inactive, main, c}));
  ASSERT_EQ(DisplayCount(), 3);

  struct Expect {
    int left, width;
  } expected[] = {{0, 1024}, {-800, 800}, {1024, 1280}};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    Held d = GetDisplay(k);
    ASSERT_TRUE(d);
    EXPECT_EQ(d["DisplayNum"], k);
    EXPECT_EQ(d["Left"], expected[k].left);
    EXPECT_EQ(d["Top"], 0);
    EXPECT_EQ(d["Width"], expected[k].width);
    EXPECT_EQ(d["Depth"], 32);
    EXPECT_EQ(d["Hz"], 60);
    EXPECT_EQ(d["GammaIntensity"], 1000);
    EXPECT_EQ(d["GammaColor"], 0);
  }
  EXPECT_FALSE(GetDisplay(-1));
  EXPECT_FALSE(GetDisplay(3));
  EXPECT_EQ(fakehost::LiveInstances("DisplayQJV"), 0);
}

TEST_F(DisplayTest, CacheGivesTheSameObjectUntilTheRecount) {
  Start(json::array({Screen(OneMode(640, 480), 1), Screen(OneMode(800, 600), 1, 640, 0, false)}));
  Held first = GetDisplay(1);
  Held again = GetDisplay(1);
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(fakehost::Refs(first), 2);
  EXPECT_EQ(fakehost::LiveInstances("DisplayQJV"), 1);

  // The object stays alive for the second holder.
  first.reset();
  EXPECT_EQ(fakehost::LiveInstances("DisplayQJV"), 1);
  EXPECT_EQ(again["Width"], 800);

  UpdateDisplays();
  Held fresh = GetDisplay(1);
  EXPECT_NE(fresh.get(), again.get());
  EXPECT_EQ(fakehost::LiveInstances("DisplayQJV"), 2);
  // The old object keeps working.
  EXPECT_EQ(ResolutionCount(again, false), 1);
  Update(again);
  EXPECT_EQ(again["Left"], 640);

  // The older object dying leaves the newer one in the cache.
  again.reset();
  EXPECT_EQ(displays[1], fresh.get());
  Held cached = GetDisplay(1);
  EXPECT_EQ(cached.get(), fresh.get());

  // The last reference gone, the entry is free for a new object.
  cached.reset();
  fresh.reset();
  EXPECT_EQ(displays[1], nullptr);
  EXPECT_EQ(fakehost::TheHost().destructed["DisplayQJV"], 2);
}

// Screens removed since the recount, and no main device: no object.
TEST_F(DisplayTest, NoObjectForANumberWithoutADevice) {
  json second = Screen(OneMode(800, 600), 1, 640, 0, false);
  second["id"] = 7;
  Start(json::array({Screen(OneMode(640, 480), 1), second}));
  ASSERT_EQ(DisplayCount(), 2);
  qjv::sim::RemoveScreen(7);
  EXPECT_FALSE(GetDisplay(1));
  EXPECT_EQ(displays[1], nullptr);
  EXPECT_EQ(fakehost::LiveInstances("DisplayQJV"), 0);

  json lone = Screen(OneMode(640, 480), 1);
  lone["id"] = 3;
  Start(json::array({lone}));
  ASSERT_EQ(DisplayCount(), 1);
  qjv::sim::RemoveScreen(3);
  EXPECT_FALSE(GetDisplay(0));
  EXPECT_EQ(fakehost::LiveInstances("DisplayQJV"), 0);
}

// A host that makes no instance: nil, and nothing cached or written.
TEST_F(DisplayTest, NoInstanceFromTheHost) {
  Start(json::array({Screen(ExampleModes(), 10)}));
  fakehost::TheHost().noInstances = true;
  EXPECT_FALSE(GetDisplay(0));
  EXPECT_EQ(displays[0], nullptr);

  fakehost::TheHost().noInstances = false;
  Held d = GetDisplay(0);
  ASSERT_TRUE(d);
  fakehost::TheHost().noInstances = true;
  EXPECT_FALSE(GetResolution(d, 0));
  EXPECT_FALSE(GetCurrentResolution(d));
  EXPECT_EQ(fakehost::Refs(d), 1);
  fakehost::TheHost().noInstances = false;
}

// A DisplayQJV made with New is never attached: every method answers empty.
TEST_F(DisplayTest, DetachedInstanceAnswersEmpty) {
  Start(json::array({Screen(ExampleModes(), 10)}));
  Held d = fakehost::New("DisplayQJV");
  ASSERT_TRUE(d);
  Update(d);
  EXPECT_EQ(d["Width"], 0);
  EXPECT_EQ(ResolutionCount(d, false), 0);
  EXPECT_EQ(ResolutionCount(d, 32, false), 0);
  EXPECT_FALSE(GetResolution(d, 0));
  EXPECT_FALSE(GetCurrentResolution(d));
  EXPECT_FALSE(GetLargestResolution(d, false));
  EXPECT_FALSE(SwitchTo(d, 640, 480, 32, false));
  EXPECT_FALSE(CanDepth(d, 32));
  EXPECT_FALSE(SetDepth(d, 32));
  EXPECT_EQ(GetNativeGamma(d), nullptr);
  FadeGamma(d, 0, 0xFF0000);
  EXPECT_EQ(d["GammaIntensity"], 0);
  EXPECT_EQ(ScreenState()["counters"]["gamma_sets"], 0);
}

// While the library is unusable every wrapper answers empty.
TEST_F(DisplayTest, UnusableLibraryAnswersEmpty) {
  Start(json::array({Screen(ExampleModes(), 10)}));
  Held d = GetDisplay(0);
  RezLibFound = false;
  EXPECT_FALSE(GetDisplay(0));
  EXPECT_EQ(ResolutionCount(d, false), 0);
  EXPECT_FALSE(GetResolution(d, 0));
  EXPECT_FALSE(CanDepth(d, 32));
  FadeGamma(d, 0, 0);
  EXPECT_EQ(d["GammaIntensity"], 1000);
  RezLibFound = true;
}

// A screen whose reference cannot be made: empty list, Depth -1, and fades
// that only move the state.
TEST_F(DisplayTest, ScreenWithoutAReference) {
  json screen = Screen(ExampleModes(), 10);
  screen["faults"] = {{"lookup", -1}};
  Start(json::array({screen}));
  Held d = GetDisplay(0);
  ASSERT_TRUE(d);
  Display* display = DisplayOf(d);
  EXPECT_EQ(display->screenRef, nullptr);
  EXPECT_EQ(d["Depth"], -1);
  EXPECT_EQ(d["Width"], 0);
  EXPECT_EQ(ResolutionCount(d, false), 0);
  EXPECT_FALSE(GetResolution(d, 0));
  EXPECT_FALSE(GetCurrentResolution(d));
  EXPECT_FALSE(CanDepth(d, 32));
  EXPECT_EQ(GetNativeGamma(d), nullptr);
  // The table that would be restored is the identity ramp.
  EXPECT_FLOAT_EQ(display->savedGamma.green[51], 51.0f / 255.0f);
  FadeGamma(d, 500, 0xFF0000);
  EXPECT_EQ(d["GammaIntensity"], 500);
  EXPECT_EQ(ScreenState()["counters"]["gamma_sets"], 0);
  FadeGamma(d, 1000, 0);
}

}  // namespace
}  // namespace classtest
