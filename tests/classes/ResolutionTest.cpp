// ResolutionQJV objects and mode switching on the worked example's screen,
// which shows 960 x 720 at 60 Hz in 16 bits (platform mode 10).
#include "ClassesTest.h"

namespace classtest {
namespace {

class ResolutionTest : public ClassesTest {
 protected:
  void SetUp() override { Start(json::array({Screen(ExampleModes(), 10, 100, 50)})); }
  static int CurrentMode() { return ScreenState()["current"].get<int>(); }
  static int Switches() { return ScreenState()["counters"]["switches"].get<int>(); }
};

TEST_F(ResolutionTest, SnapshotOfTheModeAndTheScreenPosition) {
  Held d = GetDisplay(0);
  Held r = GetResolution(d, 7);
  ASSERT_TRUE(r);
  EXPECT_EQ(r["DisplayNum"], 0);
  EXPECT_EQ(r["ResolutionNum"], 7);
  EXPECT_EQ(r["Left"], 100);
  EXPECT_EQ(r["Top"], 50);
  EXPECT_EQ(r["Width"], 800);
  EXPECT_EQ(r["Height"], 600);
  EXPECT_EQ(r["Depth"], 32);
  EXPECT_EQ(r["Hz"], 60);
  EXPECT_EQ(r["IsSafe"], 1);
  auto* data = static_cast<ResolutionData*>(fakehost::Data(r));
  EXPECT_EQ(data->valid, 1);
  EXPECT_EQ(data->display, DisplayOf(d));
}

// Each resolution holds its display; the display goes with the last one.
TEST_F(ResolutionTest, ResolutionsKeepTheirDisplayAlive) {
  Held d = GetDisplay(0);
  Held r1 = GetResolution(d, 0);
  Held r2 = GetBestResolution(d, 800, 600, false);
  EXPECT_EQ(fakehost::Refs(d), 3);
  d.reset();
  UpdateDisplays();
  EXPECT_EQ(fakehost::LiveInstances("DisplayQJV"), 1);
  EXPECT_TRUE(Switch(r2));
  EXPECT_EQ(CurrentMode(), 8);
  r1.reset();
  EXPECT_EQ(fakehost::LiveInstances("DisplayQJV"), 1);
  r2.reset();
  EXPECT_EQ(fakehost::LiveInstances("DisplayQJV"), 0);
}

TEST_F(ResolutionTest, SetDepthLeavesThePropertiesUntilUpdate) {
  Held d = GetDisplay(0);
  EXPECT_TRUE(CanDepth(d, 32));
  EXPECT_FALSE(CanDepth(d, 8));  // 960 x 720 offers 16 and 32 only
  EXPECT_TRUE(CanDepth(d, 24));  // a mask: 16 is offered
  EXPECT_FALSE(SetDepth(d, 8));
  EXPECT_FALSE(SetDepth(d, 24));  // no platform mode of exactly 24 bits
  EXPECT_EQ(Switches(), 0);

  EXPECT_TRUE(SetDepth(d, 32));
  EXPECT_EQ(CurrentMode(), 11);
  EXPECT_EQ(d["Depth"], 16);
  Update(d);
  EXPECT_EQ(d["Depth"], 32);

  // The depth the screen has already: success without a switch.
  EXPECT_TRUE(SetDepth(d, 32));
  EXPECT_EQ(Switches(), 1);
}

TEST_F(ResolutionTest, SwitchToRefreshesTheDisplayButNotOlderResolutions) {
  Held d = GetDisplay(0);
  Held before = GetCurrentResolution(d);
  ASSERT_TRUE(before);
  EXPECT_TRUE(SwitchTo(d, 640, 480, 32, true));
  EXPECT_EQ(CurrentMode(), 5);  // 640 x 480 at 75 Hz, the best of that size
  EXPECT_EQ(d["Width"], 640);
  EXPECT_EQ(d["Hz"], 75);
  EXPECT_EQ(d["Depth"], 32);
  EXPECT_EQ(before["Width"], 960);
  EXPECT_EQ(before["Depth"], 16);
  EXPECT_EQ(GetCurrentResolution(d)["ResolutionNum"], 4);

  // Switching back through the old snapshot.
  EXPECT_TRUE(Switch(before));
  EXPECT_EQ(CurrentMode(), 10);
  EXPECT_EQ(d["Width"], 960);
  EXPECT_EQ(d["Depth"], 16);
}

TEST_F(ResolutionTest, FailedSwitchesChangeNothing) {
  Held d = GetDisplay(0);
  EXPECT_FALSE(GetBestResolution(d, 2000, 2000, 32, false));
  EXPECT_FALSE(SwitchTo(d, 2000, 2000, 32, false));
  // Found at 16 bits by the search; 16 + 65536 is no depth of the platform.
  EXPECT_FALSE(SwitchTo(d, 640, 480, 16 + 65536, false));
  EXPECT_EQ(Switches(), 0);

  // A switch the platform refuses leaves the properties as they were.
  Held r = GetResolution(d, 7);
  qjv::sim::SetFault(1, "switch", -9999);
  EXPECT_FALSE(Switch(r));
  EXPECT_FALSE(SwitchTo(d, 800, 600, 32, false));
  EXPECT_EQ(d["Width"], 960);
  qjv::sim::SetFault(1, "switch", 0);
}

TEST_F(ResolutionTest, UnattachedResolutionDoesNothing) {
  Held r = fakehost::New("ResolutionQJV");
  ASSERT_TRUE(r);
  EXPECT_FALSE(Switch(r));
  EXPECT_EQ(r["Width"], 0);
}

}  // namespace
}  // namespace classtest
