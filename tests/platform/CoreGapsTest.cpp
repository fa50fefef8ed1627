// What the display core does for a backend that offers only the required
// operations and a gamma set: the platform's services still answer, from the
// core's own bookkeeping. The process's backend is a small table of this
// test's, so the test runs in a program of its own.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "DisplayServer.h"
#include "ScreenDevices.h"
#include "platform/CoreGraphics.h"

namespace {

using namespace qjv::platform;

// Two displays side by side, each with one current mode; a gamma ramp of 16
// entries that can be set but not read.
struct Fake {
  std::mutex lock;
  uint64_t generation = 1;
  DisplayBounds bounds[2] = {{0, 0, 800, 600}, {800, 0, 1024, 768}};
  std::vector<GammaRamp> installed;
  std::vector<bool> cursor;  // the transitions the backend heard of
};

Fake& TheFake() {
  static Fake fake;
  return fake;
}

Fake& Of(void* context) { return *static_cast<Fake*>(context); }

void List(void*, std::vector<DisplayEntry>* displays) { *displays = {{1, true, true}, {2, true, false}}; }

uint64_t Generation(void* context) {
  std::lock_guard<std::mutex> guard(Of(context).lock);
  return Of(context).generation;
}

bool Bounds(void* context, uint32_t display, DisplayBounds* bounds) {
  if (display != 1 && display != 2) return false;
  std::lock_guard<std::mutex> guard(Of(context).lock);
  *bounds = Of(context).bounds[display - 1];
  return true;
}

bool Current(void* context, uint32_t display, ModeDescription* mode) {
  DisplayBounds bounds;
  if (!Bounds(context, display, &bounds)) return false;
  mode->key = display * 10;
  mode->mode = ModeValue::Integer(display * 10);
  mode->width = ModeValue::Integer(bounds.width);
  mode->height = ModeValue::Integer(bounds.height);
  mode->refreshRate = ModeValue::Float(1000.0);
  mode->bitsPerPixel = ModeValue::Integer(32);
  mode->flags.safe = true;
  mode->totalLines = static_cast<uint32_t>(bounds.height) + 40;
  return true;
}

uint32_t GammaSize(void*, uint32_t display) { return display == 1 || display == 2 ? 16 : 0; }

Result SetGamma(void* context, uint32_t display, const GammaRamp& ramp) {
  if (display != 1 && display != 2) return Status::kUnknownDisplay;
  std::lock_guard<std::mutex> guard(Of(context).lock);
  Of(context).installed.push_back(ramp);
  return Status::kOk;
}

void SetCursorHidden(void* context, bool hidden) {
  std::lock_guard<std::mutex> guard(Of(context).lock);
  Of(context).cursor.push_back(hidden);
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
      .gammaSize = GammaSize,
      .setGamma = SetGamma,
      .setCursorHidden = SetCursorHidden,
  };
  return table;
}

class CoreGaps : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseBackendTable(Table())); }
};

TEST_F(CoreGaps, WithoutAModeListTheCurrentModeIsTheOnlyOneAndCannotBeSwitchedTo) {
  CFArrayRef modes = CGDisplayAvailableModes(1);
  ASSERT_NE(modes, nullptr);
  ASSERT_EQ(CFArrayGetCount(modes), 1);
  EXPECT_EQ(CFArrayGetValueAtIndex(modes, 0), CGDisplayCurrentMode(1)) << "the listed dictionary";
  EXPECT_EQ(CGDisplaySwitchToMode(1, CGDisplayCurrentMode(1)), kCGErrorNoneAvailable);
  EXPECT_EQ(CGDisplayAvailableModes(3), nullptr);
}

TEST_F(CoreGaps, CapturesAreKeptForTheProcess) {
  EXPECT_FALSE(CGDisplayIsCaptured(1));
  EXPECT_EQ(CGDisplayCapture(1), kCGErrorSuccess);
  EXPECT_TRUE(CGDisplayIsCaptured(1));
  EXPECT_FALSE(CGDisplayIsCaptured(2));
  EXPECT_EQ(CGDisplayRelease(1), kCGErrorSuccess);
  EXPECT_FALSE(CGDisplayIsCaptured(1));
  EXPECT_EQ(CGDisplayCapture(3), kCGErrorIllegalArgument);
  EXPECT_FALSE(CGDisplayIsCaptured(3));
}

TEST_F(CoreGaps, AnUnreadableRampReadsAsTheLastOneSetElseTheIdentity) {
  float red[256], green[256], blue[256];
  UInt32 count = 0;
  // The display's 16 entries, as they are.
  ASSERT_EQ(CGGetDisplayTransferByTable(2, 256, red, green, blue, &count), kCGErrorSuccess);
  ASSERT_EQ(count, 16u);
  for (int i = 0; i < 16; ++i) ASSERT_NEAR(red[i], i / 15.0, 1e-6) << i;

  // Two entries, a dark ramp: installed at the display's 16 entries, and
  // read back from what was installed.
  const float low[2] = {0.0f, 0.5f}, high[2] = {0.25f, 1.0f};
  ASSERT_EQ(CGSetDisplayTransferByTable(2, 2, low, high, low), kCGErrorSuccess);
  {
    Fake& fake = TheFake();
    std::lock_guard<std::mutex> guard(fake.lock);
    ASSERT_FALSE(fake.installed.empty());
    EXPECT_EQ(fake.installed.back().count(), 16u);
    EXPECT_EQ(fake.installed.back().green.front(), 0.25f);
    EXPECT_EQ(fake.installed.back().green.back(), 1.0f);
  }
  ASSERT_EQ(CGGetDisplayTransferByTable(2, 256, red, green, blue, &count), kCGErrorSuccess);
  EXPECT_EQ(count, 16u);
  EXPECT_EQ(red[0], 0.0f);
  EXPECT_EQ(red[15], 0.5f);
  EXPECT_EQ(green[0], 0.25f);
  EXPECT_NEAR(green[8], 0.25 + 0.75 * 8 / 15.0, 1e-6);
  // The other display still reads the identity.
  ASSERT_EQ(CGGetDisplayTransferByTable(1, 256, red, green, blue, &count), kCGErrorSuccess);
  ASSERT_GT(count, 0u);
  EXPECT_EQ(red[count - 1], 1.0f);
}

TEST_F(CoreGaps, WithoutABeamQueryTheBeamIsModelledWithinTheFrame) {
  // 1000 frames a second of 640 lines: every line comes by within a few ms.
  bool blank = false;
  for (int i = 0; i < 200000 && !blank; ++i) {
    const UInt32 line = CGDisplayBeamPosition(1);
    ASSERT_LT(line, 640u);
    blank = line >= 600;
  }
  EXPECT_TRUE(blank) << "the vertical blank is part of the frame";
  EXPECT_EQ(CGDisplayBeamPosition(3), 0u);
}

TEST_F(CoreGaps, TheBackendHearsOnlyOfTheCursorGoingHiddenAndShown) {
  const size_t before = TheFake().cursor.size();
  HideCursor();
  HideCursor();
  ShowCursor();
  ShowCursor();
  ShowCursor();  // one too many: stays shown
  HideCursor();
  ShowCursor();
  std::lock_guard<std::mutex> guard(TheFake().lock);
  const std::vector<bool> heard(TheFake().cursor.begin() + static_cast<long>(before), TheFake().cursor.end());
  EXPECT_EQ(heard, (std::vector<bool>{true, false, true, false}));
}

TEST_F(CoreGaps, AMovedGenerationBringsKeptDeviceRecordsUpToDate) {
  GDHandle first = FirstScreenDevice(true);
  ASSERT_NE(first, nullptr);
  GDHandle second = NextScreenDevice(first, true);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ((*second)->gdRect.left, 800);
  {
    Fake& fake = TheFake();
    std::lock_guard<std::mutex> guard(fake.lock);
    fake.bounds[1] = {900, 50, 640, 480};
    ++fake.generation;
  }
  // Any question about the displays, and the record kept from the walk
  // shows the move.
  EXPECT_EQ(CGDisplayBounds(2).origin.x, 900);
  EXPECT_EQ((*second)->gdRect.left, 900);
  EXPECT_EQ((*second)->gdRect.top, 50);
  EXPECT_EQ((*second)->gdRect.right, 1540);
  EXPECT_EQ((*second)->gdRect.bottom, 530);
}

}  // namespace
