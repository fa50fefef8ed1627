// The built-in simulated screens are built from tables; the JSON text shown
// for them must read as the very same screens.
#include <gtest/gtest.h>

#include <string>

#include "../../platform/sim/SimScreens.h"

namespace {

// The built-in screens are built from tables; the JSON text shown for them
// must read as the very same screens.
TEST(SimConfig, TheDefaultTablesAndTheDefaultTextGiveTheSameScreens) {
  const qjv::sim::Config built = qjv::sim::DefaultConfig();
  const qjv::sim::Config parsed = qjv::sim::ParseConfigText(qjv::sim::DefaultConfigText());
  EXPECT_EQ(built.allocFailAfter, parsed.allocFailAfter);
  ASSERT_EQ(built.screens.size(), parsed.screens.size());
  for (size_t k = 0; k < built.screens.size(); ++k) {
    const qjv::sim::Screen& a = built.screens[k];
    const qjv::sim::Screen& b = parsed.screens[k];
    SCOPED_TRACE("screen " + std::to_string(k));
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.main, b.main);
    EXPECT_EQ(a.active, b.active);
    EXPECT_TRUE(a.modes == b.modes);
    EXPECT_EQ(a.hasCurrent, b.hasCurrent);
    EXPECT_TRUE(a.current == b.current);
    EXPECT_TRUE(a.gamma == b.gamma);
    EXPECT_EQ(a.vblankLines, b.vblankLines);
    EXPECT_EQ(a.vblankJitterUs, b.vblankJitterUs);
    EXPECT_EQ(a.vblankDriftPpm, b.vblankDriftPpm);
    EXPECT_EQ(a.captured, b.captured);
    EXPECT_TRUE(a.faults.lookup == b.faults.lookup && a.faults.capture == b.faults.capture &&
                a.faults.switchMode == b.faults.switchMode && a.faults.gammaGet == b.faults.gammaGet &&
                a.faults.gammaSet == b.faults.gammaSet && a.faults.noModes == b.faults.noModes &&
                a.faults.noCurrent == b.faults.noCurrent);
  }
}

}  // namespace
