// The CoreGraphics display services on simulated screens: lookup, modes,
// capture, switching, gamma and the beam.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/CoreGraphics.h"
#include "platform/CoreServices.h"
#include "platform/SimControl.h"
#include "SimScreens.h"

namespace {

using namespace platformtest;

// Two screens side by side; the second is the main one and has a 128-entry ramp.
class TwoScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    Load(json::array({
        {{"id", 5},
         {"modes", {Mode(1, 1024, 768, 60, 8), Mode(2, 1024, 768, 60, 32), Mode(3, 800, 600, 75, 32)}},
         {"current", 2}},
        {{"id", 6},
         {"origin", {1024, 0}},
         {"main", true},
         {"modes", {Mode(10, 1280, 1024, 60, 32)}},
         {"current", 10},
         {"gamma", {{"count", 128}, {"exponent", 1.0}}}},
    }));
  }
};

std::vector<CGDirectDisplayID> Lookup(CGRect rect, CGDisplayCount max, CGError* error = nullptr) {
  std::vector<CGDirectDisplayID> ids(max, 0);
  CGDisplayCount count = 99;
  CGError result = CGGetDisplaysWithRect(rect, max, ids.data(), &count);
  if (error != nullptr) *error = result;
  ids.resize(result == kCGErrorSuccess ? count : 0);
  return ids;
}

TEST_F(TwoScreens, RectangleLookupFindsTheDisplaysItMeetsInDeviceOrder) {
  struct Case {
    const char* name;
    CGRect rect;
    std::vector<CGDirectDisplayID> found;
  } cases[] = {
      {"a point at the origin", {{0, 0}, {1, 1}}, {5}},
      {"the second screen's rectangle", {{1024, 0}, {1280, 1024}}, {6}},
      {"across both", {{1000, 10}, {100, 10}}, {5, 6}},
      {"touching the edge is not meeting", {{1024, 0}, {0, 0}}, {6}},
      {"below both", {{0, 2000}, {10, 10}}, {}},
      {"a negative width counts back", {{1030, 0}, {-10, 10}}, {5, 6}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lookup(c.rect, 4), c.found) << c.name;
  EXPECT_EQ(Lookup({{1000, 10}, {100, 10}}, 1), std::vector<CGDirectDisplayID>{5}) << "at most as many as asked";
  CGDisplayCount count = 0;
  EXPECT_EQ(CGGetDisplaysWithRect({{1000, 10}, {100, 10}}, 0, nullptr, &count), kCGErrorSuccess);
  EXPECT_EQ(count, 2u) << "without an array, the number that meet";
}

// Outputs that overlap (one moved onto another, or mirroring it at another
// size): a screen's own rectangle meets the others as well, and the lookup
// answers that screen first.
TEST(OverlappingScreens, AScreensOwnRectangleFindsItFirst) {
  Load(json::array({
      {{"id", 1}, {"main", true}, {"modes", {Mode(1, 1024, 768, 60, 32)}}, {"current", 1}},
      {{"id", 2}, {"origin", {24, 0}}, {"modes", {Mode(2, 1280, 720, 60, 32)}}, {"current", 2}},
      {{"id", 3}, {"modes", {Mode(3, 800, 600, 60, 32)}}, {"current", 3}},
  }));
  struct Case {
    const char* name;
    CGRect rect;
    std::vector<CGDirectDisplayID> found;
  } cases[] = {
      {"the first screen's rectangle", {{0, 0}, {1024, 768}}, {1, 2, 3}},
      {"the moved screen's rectangle", {{24, 0}, {1280, 720}}, {2, 1, 3}},
      {"the mirror's rectangle", {{0, 0}, {800, 600}}, {3, 1, 2}},
      {"the mirror's, counted back", {{800, 600}, {-800, -600}}, {3, 1, 2}},
      {"no screen's rectangle: device order", {{0, 0}, {900, 600}}, {1, 2, 3}},
      {"a point", {{30, 10}, {1, 1}}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lookup(c.rect, 4), c.found) << c.name;
    EXPECT_EQ(Lookup(c.rect, 1), std::vector<CGDirectDisplayID>{c.found.front()}) << c.name << ", one asked";
  }
}

TEST_F(TwoScreens, ALookupFaultFailsOnlyLookupsMeetingThatScreen) {
  qjv::sim::SetFault(6, "lookup", 1001);
  CGError error = 0;
  Lookup({{1000, 10}, {100, 10}}, 4, &error);
  EXPECT_EQ(error, 1001);
  EXPECT_EQ(Lookup({{0, 0}, {1, 1}}, 1, &error), std::vector<CGDirectDisplayID>{5});
  EXPECT_EQ(error, kCGErrorSuccess);
}

TEST_F(TwoScreens, ModeArraysAreStableUntilTheModesChange) {
  CFArrayRef modes = CGDisplayAvailableModes(5);
  ASSERT_NE(modes, nullptr);
  EXPECT_EQ(CFArrayGetCount(modes), 3);
  EXPECT_EQ(Int(ModeAt(5, 2), "Width"), 800);
  // Switching, faults on other queries and other screens' changes keep it.
  ASSERT_EQ(CGDisplaySwitchToMode(5, ModeAt(5, 2)), kCGErrorSuccess);
  qjv::sim::SetFault(5, "capture", 1000);
  qjv::sim::AttachScreen(R"({"origin": [0, 768]})");
  EXPECT_EQ(CGDisplayAvailableModes(5), modes);
  // A fault that hides the list answers nothing; lifting it gives it back.
  qjv::sim::SetFault(5, "no_modes", 1);
  EXPECT_EQ(CGDisplayAvailableModes(5), nullptr);
  qjv::sim::SetFault(5, "no_modes", 0);
  EXPECT_EQ(CGDisplayAvailableModes(5), modes);
  EXPECT_EQ(CGDisplayAvailableModes(0), nullptr) << "no display 0";
  EXPECT_EQ(CGDisplayAvailableModes(42), nullptr);
}

TEST_F(TwoScreens, TheCurrentModeIsTheListedDictionaryAndCanBeHidden) {
  CFDictionaryRef current = CGDisplayCurrentMode(5);
  EXPECT_EQ(current, ModeAt(5, 1));
  qjv::sim::SetFault(5, "no_current", 1);
  EXPECT_EQ(CGDisplayCurrentMode(5), nullptr);
  EXPECT_EQ(CGDisplayBeamPosition(5), 0u);
}

TEST_F(TwoScreens, SwitchingChangesTheSizeNotTheOriginAndARefusedSwitchChangesNothing) {
  CFDictionaryRef mode = ModeAt(6, 0);
  qjv::sim::LoadConfig(json{{"screens",
                             {{{"origin", {100, 50}},
                               {"modes", {Mode(1, 640, 480, 60, 8), Mode(2, 800, 600, 60, 8)}},
                               {"current", 1}}}}}
                           .dump());
  EXPECT_EQ(CGDisplaySwitchToMode(1, mode), kCGErrorIllegalArgument) << "another screen's mode";
  ASSERT_EQ(CGDisplaySwitchToMode(1, ModeAt(1, 1)), kCGErrorSuccess);
  const CGRect bounds = CGDisplayBounds(1);
  EXPECT_EQ(bounds.origin.x, 100);
  EXPECT_EQ(bounds.origin.y, 50);
  EXPECT_EQ(bounds.size.width, 800);
  EXPECT_EQ(bounds.size.height, 600);
  EXPECT_EQ(Int(CGDisplayCurrentMode(1), "Mode"), 2);

  qjv::sim::SetFault(1, "switch", 1007);
  EXPECT_EQ(CGDisplaySwitchToMode(1, ModeAt(1, 0)), 1007);
  EXPECT_EQ(Int(CGDisplayCurrentMode(1), "Mode"), 2) << "a refused switch changes nothing";
  EXPECT_EQ(CGDisplaySwitchToMode(1, nullptr), kCGErrorIllegalArgument);
  const json state = State()["screens"][0];
  EXPECT_EQ(state["current"], 2);
  EXPECT_EQ(state["counters"]["switches"], 2) << "the refused switch is counted too";
}

TEST_F(TwoScreens, CaptureAndReleaseAreCountedAndFaultsRefuseTheCapture) {
  EXPECT_FALSE(CGDisplayIsCaptured(5));
  EXPECT_EQ(CGDisplayCapture(5), kCGErrorSuccess);
  EXPECT_TRUE(CGDisplayIsCaptured(5));
  EXPECT_FALSE(CGDisplayIsCaptured(6));
  EXPECT_EQ(CGDisplayRelease(5), kCGErrorSuccess);
  EXPECT_FALSE(CGDisplayIsCaptured(5));
  qjv::sim::SetFault(5, "capture", 1000);
  EXPECT_EQ(CGDisplayCapture(5), 1000);
  EXPECT_FALSE(CGDisplayIsCaptured(5));
  EXPECT_EQ(CGDisplayCapture(99), kCGErrorIllegalArgument);
  const json counters = State()["screens"][0]["counters"];
  EXPECT_EQ(counters["captures"], 2);
  EXPECT_EQ(counters["releases"], 1);
}

TEST_F(TwoScreens, GammaIsResampledBetweenTheTableAndTheScreensOwnRamp) {
  float red[256], green[256], blue[256];
  UInt32 count = 0;
  // A 128-entry identity reads as it is, with its count; the table's size
  // is what the screen offers.
  ASSERT_EQ(CGGetDisplayTransferByTable(6, 256, red, green, blue, &count), kCGErrorSuccess);
  EXPECT_EQ(count, 128u);
  EXPECT_EQ(CGDisplayGammaTableCapacity(6), 128u);
  EXPECT_EQ(CGDisplayGammaTableCapacity(5), 256u);
  EXPECT_EQ(CGDisplayGammaTableCapacity(99), 0u);
  EXPECT_EQ(red[0], 0.0f);
  EXPECT_EQ(red[127], 1.0f);
  for (int i = 0; i < 128; ++i) ASSERT_NEAR(green[i], i / 127.0, 1e-6) << i;

  // The screen stores its own 128 entries; entry k sits at 2k + k/127 of
  // the table, its first and last entries the table's.
  for (int i = 0; i < 256; ++i) {
    red[i] = i / 255.0f;
    green[i] = 0.5f;
    blue[i] = i < 128 ? 0.0f : 1.0f;
  }
  ASSERT_EQ(CGSetDisplayTransferByTable(6, 256, red, green, blue), kCGErrorSuccess);
  const json stored = State()["screens"][1]["gamma"];
  ASSERT_EQ(stored["red"].size(), 128u);
  for (int k = 0; k < 128; ++k) {
    EXPECT_NEAR(stored["red"][k].get<double>(), k / 127.0, 1e-6) << k;
    EXPECT_EQ(stored["green"][k], 0.5) << k;
  }
  EXPECT_EQ(stored["blue"][0], 0.0);
  EXPECT_EQ(stored["blue"][127], 1.0);

  // A 256-entry screen stores the table itself.
  float r[256], g[256], b[256];
  ASSERT_EQ(CGSetDisplayTransferByTable(5, 256, red, green, blue), kCGErrorSuccess);
  ASSERT_EQ(CGGetDisplayTransferByTable(5, 256, r, g, b, &count), kCGErrorSuccess);
  EXPECT_EQ(count, 256u);
  EXPECT_EQ(std::vector<float>(r, r + 256), std::vector<float>(red, red + 256));
  // A smaller table than the ramp is resampled down, ends exact.
  ASSERT_EQ(CGGetDisplayTransferByTable(5, 4, r, g, b, &count), kCGErrorSuccess);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(r[0], 0.0f);
  EXPECT_EQ(r[1], red[85]);
  EXPECT_EQ(r[3], 1.0f);
  EXPECT_EQ(State()["screens"][1]["counters"]["gamma_sets"], 1);
}

TEST_F(TwoScreens, ATableReadAndGivenBackInstallsTheRampItWasReadFrom) {
  // Ramps of sizes a 256-entry table cannot hold exactly, with a bend that
  // resampling there and back would blur.
  for (int count : {257, 1024, 4000}) {
    SCOPED_TRACE(count);
    json ramp = json::array();
    for (int k = 0; k < count; ++k) ramp.push_back(std::pow(double(k) / (count - 1), 2.2));
    Load(json::array({{{"gamma", {{"red", ramp}, {"green", ramp}, {"blue", ramp}}}}}));
    const json before = State()["screens"][0]["gamma"];
    float red[256], green[256], blue[256];
    UInt32 n = 0;
    ASSERT_EQ(CGGetDisplayTransferByTable(1, 256, red, green, blue, &n), kCGErrorSuccess);
    EXPECT_EQ(n, 256u) << "a larger ramp is brought to the table's size";
    EXPECT_EQ(red[0], 0.0f);
    EXPECT_EQ(red[255], 1.0f);
    // A faded table, then the one that was read.
    float dim[256];
    for (int i = 0; i < 256; ++i) dim[i] = red[i] * 0.5f;
    ASSERT_EQ(CGSetDisplayTransferByTable(1, 256, dim, dim, dim), kCGErrorSuccess);
    EXPECT_NE(State()["screens"][0]["gamma"], before);
    ASSERT_EQ(CGSetDisplayTransferByTable(1, 256, red, green, blue), kCGErrorSuccess);
    EXPECT_EQ(State()["screens"][0]["gamma"], before);
    // Any other table is resampled.
    green[100] += 0.001f;
    ASSERT_EQ(CGSetDisplayTransferByTable(1, 256, red, green, blue), kCGErrorSuccess);
    EXPECT_NE(State()["screens"][0]["gamma"]["green"], before["green"]);
    EXPECT_EQ(State()["screens"][0]["gamma"]["red"][count - 1], 1.0);
  }
}

TEST_F(TwoScreens, GammaFaultsAndBadArguments) {
  float table[256] = {};
  UInt32 count = 7;
  qjv::sim::SetFault(5, "gamma_get", 1001);
  qjv::sim::SetFault(5, "gamma_set", 1002);
  EXPECT_EQ(CGGetDisplayTransferByTable(5, 256, table, table, table, &count), 1001);
  EXPECT_EQ(count, 0u);
  // A ramp that cannot be read could never be put back: the set is refused
  // before it reaches the display.
  EXPECT_EQ(CGSetDisplayTransferByTable(5, 256, table, table, table), kCGErrorCannotComplete);
  EXPECT_EQ(State()["screens"][0]["counters"]["gamma_sets"], 0);
  qjv::sim::SetFault(5, "gamma_get", 0);
  EXPECT_EQ(CGSetDisplayTransferByTable(5, 256, table, table, table), 1002);
  EXPECT_EQ(State()["screens"][0]["counters"]["gamma_sets"], 1);
  EXPECT_EQ(State()["screens"][0]["gamma"]["red"][255], 1.0) << "a refused set stores nothing";
  EXPECT_EQ(CGGetDisplayTransferByTable(6, 256, nullptr, table, table, &count), kCGErrorIllegalArgument);
  EXPECT_EQ(CGSetDisplayTransferByTable(6, 256, table, nullptr, table), kCGErrorIllegalArgument);
  EXPECT_EQ(CGSetDisplayTransferByTable(6, 0, table, table, table), kCGErrorIllegalArgument);
}

TEST(Gamma, AnEmptyRampReadsAsNoEntriesAndStoresNothing) {
  Load(json::array({{{"gamma", {{"count", 0}}}}}));
  float table[256];
  std::fill(table, table + 256, -1.0f);
  UInt32 count = 7;
  EXPECT_EQ(CGGetDisplayTransferByTable(1, 256, table, table, table, &count), kCGErrorSuccess);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(table[0], -1.0f);
  EXPECT_EQ(CGSetDisplayTransferByTable(1, 256, table, table, table), kCGErrorSuccess);
  EXPECT_EQ(State()["screens"][0]["gamma"]["red"], json::array());
}

TEST(Beam, RunsThroughTheFrameIncludingTheVerticalBlank) {
  Load(json::array({{{"modes", {Mode(1, 640, 100, 1000.0, 32)}}, {"vblank_lines", 20}},
                    {{"modes", {Mode(1, 640, 480, 0.0, 32)}}},
                    {{"modes", json::array()}}}));
  // A frame of 120 lines each millisecond: sampling for 20 ms sees lines
  // from the top, within the frame and in the vertical blank.
  bool blank = false, top = false;
  for (int i = 0; i < 200000 && !(blank && top); ++i) {
    const UInt32 line = CGDisplayBeamPosition(1);
    ASSERT_LT(line, 120u);
    blank = blank || line >= 100;
    top = top || line < 10;
  }
  EXPECT_TRUE(blank);
  EXPECT_TRUE(top);
  EXPECT_EQ(CGDisplayBeamPosition(2), 0u) << "refresh rate 0";
  EXPECT_EQ(CGDisplayBeamPosition(3), 0u) << "no current mode";
  EXPECT_EQ(CGDisplayBeamPosition(77), 0u) << "no such display";
  qjv::sim::SetBeamPosition(1, 600);
  EXPECT_EQ(CGDisplayBeamPosition(1), 600u);
  qjv::sim::SetBeamPosition(1, -1);
  EXPECT_LT(CGDisplayBeamPosition(1), 120u);
}

uint64_t UpTimeNanoseconds() {
  const AbsoluteTime now = UpTime();
  return (static_cast<uint64_t>(now.hi) << 32) | now.lo;
}

TEST(Beam, FollowsTheConfiguredBlanksOfAJitteredDriftingScreen) {
  // 1000 Hz of 100 + 20 lines, on a clock 2% fast, its blanks reported
  // within ±20 us (2.4 lines): the beam follows the configured blanks, not
  // the mode's rate, to within the jitter.
  Load(json::array({{{"modes", {Mode(1, 640, 100, 1000.0, 32)}},
                     {"vblank_lines", 20},
                     {"vblank_jitter_us", 20},
                     {"vblank_drift_ppm", 20000}}}));
  double first = 0.0;
  double period = 0.0;
  ASSERT_TRUE(qjv::sim::ConfiguredBlanks(1, &first, &period));
  EXPECT_NEAR(period, 1e6 / 1.02, 1e-6);
  // The estimate locks after a few reported blanks (the mode's own clock
  // stands in until then): let the screen run some frames first.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int far = 0;
  int read = 0;
  for (int i = 0; i < 2000; ++i) {
    const uint64_t before = UpTimeNanoseconds();
    const UInt32 line = CGDisplayBeamPosition(1);
    const uint64_t after = UpTimeNanoseconds();
    if (after - before > 5000) continue;  // preempted: no telling when it read
    ++read;
    const double frames = (0.5 * static_cast<double>(before + after) - first) / period;
    const double expected = std::fmod(100.0 + (frames - std::floor(frames)) * 120.0, 120.0);
    double distance = std::fabs(static_cast<double>(line) - expected);
    distance = std::min(distance, 120.0 - distance);
    if (distance > 4.0) ++far;
  }
  // A loaded machine may stop the reader between the beam and the clock;
  // a beam that follows the mode's rate instead would be far most of the
  // time.
  EXPECT_LE(far, read / 20) << far << " of " << read << " readings far";
  EXPECT_FALSE(qjv::sim::ConfiguredBlanks(77, &first, &period));
}

TEST(Displays, RemovedScreensAnswerNothingAndAttachedOnesGetFreeIdentifiers) {
  Load(json::array({{{"modes", {Mode(1, 640, 480, 60, 32)}}}, {{"origin", {640, 0}}}}));
  qjv::sim::RemoveScreen(1);
  EXPECT_EQ(CGDisplayAvailableModes(1), nullptr);
  EXPECT_EQ(CGDisplayBounds(1).size.width, 0);
  EXPECT_EQ(qjv::sim::AttachScreen(R"({"origin": [0, 480]})"), 3u);
  EXPECT_THROW(qjv::sim::AttachScreen(R"({"id": 2})"), std::runtime_error) << "identifier in use";
}

TEST(Displays, ControlCallsRefuseBadInput) {
  Load(json::array({json::object()}));
  EXPECT_THROW(qjv::sim::SetFault(1, "nonsense", 1), std::runtime_error);
  EXPECT_THROW(qjv::sim::SetFault(2, "capture", 1), std::runtime_error);
  EXPECT_THROW(qjv::sim::AttachScreen(R"({"id": 1})"), std::runtime_error);
  EXPECT_THROW(qjv::sim::AttachScreen("[1"), std::runtime_error);
  EXPECT_THROW(qjv::sim::SetBeamPosition(2, 0), std::runtime_error);
  qjv::sim::RemoveScreen(12345);  // unknown: nothing happens
  EXPECT_EQ(State()["screens"].size(), 1u);
}

// The retrace task reads the current mode and the beam while the host's
// thread switches modes; the dictionaries it holds stay valid.
TEST(Displays, TheCurrentModeCanBeReadWhileAnotherThreadSwitches) {
  Load(json::array({{{"modes", {Mode(1, 640, 480, 60, 32), Mode(2, 800, 600, 75, 32)}}}}));
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      CFDictionaryRef mode = CGDisplayCurrentMode(1);
      if (mode != nullptr) {
        EXPECT_GT(Int(mode, "Width"), 0);
      }
      CGDisplayBeamPosition(1);
    }
  });
  for (int i = 0; i < 500; ++i) ASSERT_EQ(CGDisplaySwitchToMode(1, ModeAt(1, i % 2)), kCGErrorSuccess);
  stop = true;
  reader.join();
}

}  // namespace
