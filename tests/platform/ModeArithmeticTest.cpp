// The arithmetic every backend shares: refresh rates from mode timings and
// 16-bit ramp entries.
#include "ModeArithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace qjv::platform;

TEST(ModeArithmetic, RefreshRateFollowsTheTimings) {
  struct Case {
    const char* what;
    uint64_t clock;
    uint32_t hTotal, vTotal;
    bool doubleScan, interlace;
    double rate;
  } cases[] = {
      {"640x480 at 25.175 MHz", 25175000, 800, 525, false, false, 25175000.0 / (800 * 525)},
      {"59.94 stays unrounded", 74175824, 1650, 750, false, false, 74175824.0 / (1650 * 750)},
      {"interlace halves the vertical total", 74250000, 2200, 1125, false, true, 74250000.0 / (2200 * 562.5)},
      {"double scan doubles it", 12588000, 400, 262, true, false, 12588000.0 / (400 * 524)},
      {"both", 12588000, 400, 262, true, true, 12588000.0 / (400 * 262)},
      {"no horizontal total", 25175000, 0, 525, false, false, 0.0},
      {"no vertical total", 25175000, 800, 0, false, true, 0.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(RefreshRate(c.clock, c.hTotal, c.vTotal, c.doubleScan, c.interlace), c.rate) << c.what;
  EXPECT_NE(RefreshRate(74175824, 1650, 750, false, false), 60.0);
  EXPECT_NEAR(RefreshRate(74175824, 1650, 750, false, false), 59.94, 1e-4);
}

TEST(ModeArithmetic, FractionsAreClampedAndRoundedToRampEntries) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> table = {-0.5f, 1.5f, nan, inf, -inf, 0.5f, 1000 / 65535.0f};
  std::vector<uint16_t> ramp;
  for (float fraction : table) ramp.push_back(RampEntry(fraction));
  EXPECT_EQ(ramp, (std::vector<uint16_t>{0, 65535, 0, 65535, 0, 32768, 1000}));
  // Every 16-bit entry read as a fraction converts back to itself.
  for (uint32_t entry = 0; entry <= 65535; ++entry)
    ASSERT_EQ(RampEntry(EntryFraction(static_cast<uint16_t>(entry))), entry) << entry;
  // Rounding half away from zero, as lround gives it, at every boundary:
  // the floats closest to each half step and their neighbours.
  for (uint32_t entry = 0; entry < 65535; ++entry) {
    const float half = static_cast<float>((entry + 0.5) / 65535.0);
    for (float f : {std::nextafter(half, 0.0f), half, std::nextafter(half, 1.0f)})
      ASSERT_EQ(RampEntry(f), static_cast<uint16_t>(std::lround(static_cast<double>(f) * 65535.0))) << f;
  }
}

// A whole channel at once gives what RampEntry gives for each entry, at
// every length (the last few entries are made one by one) and for the
// values that are clamped, NaN and the half steps.
TEST(ModeArithmetic, AChannelOfFractionsGivesEachEntryAsRampEntryDoes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> fractions = {-0.5f, 1.5f, nan, inf, -inf, -0.0f, 0.0f, 1.0f, std::nextafter(1.0f, 0.0f),
                                  std::numeric_limits<float>::denorm_min(), 0.5f, 1000 / 65535.0f};
  for (uint32_t entry = 0; entry < 65535; entry += 97) {
    const float half = static_cast<float>((entry + 0.5) / 65535.0);
    for (float f : {std::nextafter(half, 0.0f), half, std::nextafter(half, 1.0f)}) fractions.push_back(f);
  }
  for (size_t length : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{7}, fractions.size()}) {
    std::vector<uint16_t> entries(length + 1, 0x5A5A);
    RampEntries(fractions.data(), entries.data(), length);
    for (size_t k = 0; k < length; ++k) ASSERT_EQ(entries[k], RampEntry(fractions[k])) << k << " of " << length;
    EXPECT_EQ(entries[length], 0x5A5A) << "nothing is written past the end";
  }
}

}  // namespace
