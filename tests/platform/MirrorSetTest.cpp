// Mirror sets in the display core, on a backend table of the test's own:
// three displays, the first two showing one rectangle (the second is the
// main one), the third beside them. The set is one screen of the device list
// and every operation on it reaches both members and nothing else, whatever
// the backend (a program of its own: the table is the process's backend).
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DisplayServer.h"
#include "platform/CoreGraphics.h"
#include "platform/Quickdraw.h"
#include "platform/Tools.h"
#include "ScreenDevices.h"

namespace {

using namespace qjv::platform;

// Each display's modes: keys 1 (640x480) and 2 (800x600) on display 1;
// display 2 has 800x600 under a key of its own (12) and 1024x768 (13);
// display 3 has all of them. Displays 1 and 2 show 800x600 at the origin.
struct Fake {
  std::mutex lock;
  uint64_t generation = 1;
  std::map<uint32_t, ModeKey> current = {{1, 2}, {2, 12}, {3, 2}};
  std::map<uint32_t, std::vector<ModeKey>> switches;
  std::map<uint32_t, GammaRamp> ramps;
  std::map<uint32_t, int> sets;
};

// Never freed: the end of the process puts the screens back through it.
Fake& TheFake() {
  static auto* fake = new Fake;
  return *fake;
}

ModeDescription Mode(ModeKey key, int width, int height) {
  ModeDescription mode;
  mode.key = key;
  mode.mode = ModeValue::Integer(static_cast<int64_t>(key));
  mode.width = ModeValue::Integer(width);
  mode.height = ModeValue::Integer(height);
  mode.refreshRate = ModeValue::Float(60.0);
  mode.bitsPerPixel = ModeValue::Integer(32);
  mode.flags.safe = true;
  return mode;
}

std::vector<ModeDescription> ModesOf(uint32_t display) {
  switch (display) {
    case 1: return {Mode(1, 640, 480), Mode(2, 800, 600)};
    case 2: return {Mode(12, 800, 600), Mode(13, 1024, 768)};
    case 3: return {Mode(1, 640, 480), Mode(2, 800, 600), Mode(13, 1024, 768)};
  }
  return {};
}

void List(void*, std::vector<DisplayEntry>* displays) { *displays = {{1, true, false}, {2, true, true}, {3, true, false}}; }

uint64_t Generation(void*) {
  std::lock_guard<std::mutex> guard(TheFake().lock);
  return TheFake().generation;
}

bool CurrentLocked(uint32_t display, ModeDescription* mode) {
  auto at = TheFake().current.find(display);
  if (at == TheFake().current.end()) return false;
  for (const ModeDescription& m : ModesOf(display))
    if (m.key == at->second) *mode = m;
  return true;
}

bool Current(void*, uint32_t display, ModeDescription* mode) {
  std::lock_guard<std::mutex> guard(TheFake().lock);
  return CurrentLocked(display, mode);
}

bool Bounds(void*, uint32_t display, DisplayBounds* bounds) {
  std::lock_guard<std::mutex> guard(TheFake().lock);
  ModeDescription mode;
  if (!CurrentLocked(display, &mode)) return false;
  *bounds = {display == 3 ? 2000 : 0, 0, static_cast<int32_t>(mode.width.integer),
             static_cast<int32_t>(mode.height.integer)};
  return true;
}

bool Modes(void*, uint32_t display, std::vector<ModeDescription>* modes) {
  *modes = ModesOf(display);
  return !modes->empty();
}

Result Switch(void*, uint32_t display, ModeKey key) {
  std::lock_guard<std::mutex> guard(TheFake().lock);
  bool listed = false;
  for (const ModeDescription& m : ModesOf(display)) listed = listed || m.key == key;
  if (!listed) return Status::kOutOfRange;
  TheFake().current[display] = key;
  TheFake().switches[display].push_back(key);
  ++TheFake().generation;
  return Status::kOk;
}

// Display 1 has 256 entries, display 2 1024, display 3 256.
uint32_t GammaSize(void*, uint32_t display) { return display == 2 ? 1024 : 256; }

Result GetGamma(void*, uint32_t display, GammaRamp* ramp) {
  std::lock_guard<std::mutex> guard(TheFake().lock);
  auto at = TheFake().ramps.find(display);
  if (at != TheFake().ramps.end()) {
    *ramp = at->second;
    return Status::kOk;
  }
  const uint32_t size = display == 2 ? 1024 : 256;
  ramp->resize(size);
  for (uint32_t k = 0; k < size; ++k) ramp->red[k] = ramp->green[k] = ramp->blue[k] = float(k) / float(size - 1);
  return Status::kOk;
}

Result SetGamma(void*, uint32_t display, const GammaRamp& ramp) {
  std::lock_guard<std::mutex> guard(TheFake().lock);
  TheFake().ramps[display] = ramp;
  ++TheFake().sets[display];
  return Status::kOk;
}

bool Name(void*, uint32_t display, std::string* name) {
  *name = "OUT" + std::to_string(display);
  return true;
}

const Backend& Table() {
  static const Backend table{
      .name = "fake",
      .context = &TheFake(),
      .connected = true,
      .listDisplays = List,
      .generation = Generation,
      .bounds = Bounds,
      .currentMode = Current,
      .modes = Modes,
      .switchMode = Switch,
      .gammaSize = GammaSize,
      .getGamma = GetGamma,
      .setGamma = SetGamma,
      .displayName = Name,
  };
  return table;
}

class MirrorSet : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseBackendTable(Table())); }
};

TEST_F(MirrorSet, IsOneScreenNamedByEveryOutput) {
  // The main member names the set; the device list has two screens.
  int screens = 0;
  for (GDHandle d = FirstScreenDevice(true); d != nullptr; d = NextScreenDevice(d, true)) ++screens;
  EXPECT_EQ(screens, 2);
  GDHandle main = MainDevice();
  ASSERT_NE(main, nullptr);
  CGDirectDisplayID ids[4] = {};
  CGDisplayCount found = 0;
  ASSERT_EQ(CGGetDisplaysWithRect(CGRect{{0, 0}, {800, 600}}, 4, ids, &found), kCGErrorSuccess);
  ASSERT_EQ(found, 1u) << "the set's other member is not handed out";
  EXPECT_EQ(ids[0], 2u);
  EXPECT_EQ(DisplayName(2), "OUT2+OUT1");
  EXPECT_EQ(DisplayName(3), "OUT3");
}

TEST_F(MirrorSet, AGammaSetReachesEveryMemberAtItsOwnSizeAndNothingElse) {
  float red[256], green[256], blue[256];
  UInt32 count = 0;
  ASSERT_EQ(CGGetDisplayTransferByTable(2, 256, red, green, blue, &count), kCGErrorSuccess);
  ASSERT_EQ(count, 256u);
  float dim[256];
  for (int i = 0; i < 256; ++i) dim[i] = red[i] * 0.5f;
  ASSERT_EQ(CGSetDisplayTransferByTable(2, 256, dim, dim, dim), kCGErrorSuccess);
  {
    std::lock_guard<std::mutex> guard(TheFake().lock);
    EXPECT_EQ(TheFake().ramps[2].count(), 1024u);
    EXPECT_EQ(TheFake().ramps[1].count(), 256u);
    EXPECT_EQ(TheFake().ramps[1].red[255], 0.5f);
    EXPECT_EQ(TheFake().ramps[2].red[1023], 0.5f);
    EXPECT_EQ(TheFake().sets.count(3), 0u) << "the display beside the set is not touched";
  }
  // The table read, given back, leaves each member's own entries.
  ASSERT_EQ(CGSetDisplayTransferByTable(2, 256, red, green, blue), kCGErrorSuccess);
  std::lock_guard<std::mutex> guard(TheFake().lock);
  for (uint32_t k = 0; k < 1024; ++k) ASSERT_EQ(TheFake().ramps[2].red[k], float(k) / 1023.0f) << k;
  for (uint32_t k = 0; k < 256; ++k) ASSERT_EQ(TheFake().ramps[1].red[k], float(k) / 255.0f) << k;
}

TEST_F(MirrorSet, ASwitchMovesEveryMemberOrNone) {
  CFArrayRef modes = CGDisplayAvailableModes(2);
  ASSERT_NE(modes, nullptr);
  ASSERT_EQ(CFArrayGetCount(modes), 2);  // the main member's list
  // 1024x768: display 1 has no such mode, so neither switches.
  EXPECT_EQ(CGDisplaySwitchToMode(2, static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(modes, 1))),
            kCGErrorRangeCheck);
  {
    std::lock_guard<std::mutex> guard(TheFake().lock);
    EXPECT_TRUE(TheFake().switches.empty());
  }
  // 800x600: each member switches to its own mode of that size and rate
  // (display 1 under key 2, display 2 under 12).
  EXPECT_EQ(CGDisplaySwitchToMode(2, static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(modes, 0))),
            kCGErrorSuccess);
  std::lock_guard<std::mutex> guard(TheFake().lock);
  EXPECT_EQ(TheFake().switches[2], std::vector<ModeKey>{12});
  EXPECT_EQ(TheFake().switches[1], std::vector<ModeKey>{2});
  EXPECT_EQ(TheFake().switches.count(3), 0u);
}

}  // namespace
