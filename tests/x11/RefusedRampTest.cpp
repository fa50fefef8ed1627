// The X11 backend against a server that refuses every gamma ramp: the
// dummy Xorg behind a relay (hide_extension.py --refuse-gamma) that turns
// each RandR SetCrtcGamma request into one the server answers with an
// error. A refused ramp is the call's error, and the screen keeps the ramp
// it had; nothing of it is taken for what the program left.
//
// Run by refused_ramp.py, which starts the relay and names it in
// QJV_X11_TEST_DISPLAY; skipped without it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/CoreGraphics.h"
#include "platform/Lifetime.h"

namespace {

struct Table {
  std::vector<CGGammaValue> red = std::vector<CGGammaValue>(256), green = red, blue = red;
  uint32_t count = 0;
};

Table Read(CGDirectDisplayID display) {
  Table table;
  EXPECT_EQ(CGGetDisplayTransferByTable(display, 256, table.red.data(), table.green.data(), table.blue.data(),
                                        &table.count),
            kCGErrorSuccess);
  return table;
}

TEST(X11RefusedRamp, ARampTheServerRefusesIsAnErrorAndTheScreenKeepsItsRamp) {
  if (std::getenv("QJV_X11_TEST_DISPLAY") == nullptr)
    GTEST_SKIP() << "QJV_X11_TEST_DISPLAY is not set: no relay to test against";
  // The display at the origin: DUMMY0, as run-xorg.sh sets it up.
  CGDirectDisplayID display = 0;
  CGDisplayCount count = 0;
  ASSERT_EQ(CGGetDisplaysWithRect(CGRect{{0, 0}, {1, 1}}, 1, &display, &count), kCGErrorSuccess);
  ASSERT_EQ(count, 1u);
  const Table before = Read(display);
  ASSERT_EQ(before.count, 256u);
  std::vector<CGGammaValue> half(256);
  for (int k = 0; k < 256; ++k) half[k] = static_cast<CGGammaValue>(k) / 510.0f;
  EXPECT_NE(CGSetDisplayTransferByTable(display, 256, half.data(), half.data(), half.data()), kCGErrorSuccess);
  const Table after = Read(display);
  EXPECT_EQ(after.red, before.red);
  EXPECT_EQ(after.green, before.green);
  EXPECT_EQ(after.blue, before.blue);
  // The end finds the screen as the program found it: nothing to put back,
  // nothing failed.
  EXPECT_EQ(qjv::platform::RestoreProgramChanges(), 0);
}

}  // namespace
