// The X11 backend's arithmetic: refresh rates from mode timings, gamma ramps
// between 16-bit entries and fractions, the modelled beam.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "x11_calc.h"

namespace {

using namespace qjv::x11;

TEST(X11Calc, RefreshRateFollowsTheTimings) {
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

TEST(X11Calc, BitsPerPixelOfTheRootDepth) {
  EXPECT_EQ(BitsPerPixel(24, 32), 32);
  EXPECT_EQ(BitsPerPixel(24, 0), 32);
  EXPECT_EQ(BitsPerPixel(16, 16), 16);
  EXPECT_EQ(BitsPerPixel(8, 8), 8);
  EXPECT_EQ(BitsPerPixel(30, 32), 32);
}

std::vector<uint16_t> IdentityRamp(uint32_t size) {
  std::vector<uint16_t> ramp(size);
  for (uint32_t i = 0; i < size; ++i) ramp[i] = static_cast<uint16_t>(std::lround(i * 65535.0 / (size - 1)));
  return ramp;
}

TEST(X11Calc, LargeRampsAreSampledEndToEnd) {
  // A 1024-entry identity read as 256 entries is still the identity, its
  // last entry full scale.
  const std::vector<uint16_t> ramp = IdentityRamp(1024);
  const std::vector<float> sampled = SampleRamp(ramp.data(), 1024, 256);
  ASSERT_EQ(sampled.size(), 256u);
  EXPECT_EQ(sampled.front(), 0.0f);
  EXPECT_EQ(sampled.back(), 1.0f);
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(sampled[i], i / 255.0, 1.0 / 65535) << i;

  // A ramp of its own count is read entry for entry.
  const std::vector<uint16_t> small = {0, 1000, 65535};
  const std::vector<float> same = SampleRamp(small.data(), 3, 3);
  EXPECT_EQ(same, (std::vector<float>{0.0f, 1000 / 65535.0f, 1.0f}));
  EXPECT_EQ(SampleRamp(small.data(), 0, 4), std::vector<float>(4, 0.0f));
}

TEST(X11Calc, TablesAreInterpolatedOntoTheServersRamp) {
  std::vector<float> table(256);
  for (int i = 0; i < 256; ++i) table[i] = i / 255.0f;
  for (uint32_t count : {1024u, 256u, 128u, 2u}) {
    SCOPED_TRACE(count);
    std::vector<uint16_t> ramp(count);
    FillRamp(table.data(), 256, ramp.data(), count);
    const std::vector<uint16_t> identity = IdentityRamp(count);
    for (uint32_t j = 0; j < count; ++j) EXPECT_NEAR(ramp[j], identity[j], 1) << j;
  }

  // A faded 1024 ramp read and written back keeps its shape.
  std::vector<uint16_t> faded(1024);
  for (int j = 0; j < 1024; ++j) faded[j] = static_cast<uint16_t>(std::lround(0.3 * j * 65535.0 / 1023));
  const std::vector<float> read = SampleRamp(faded.data(), 1024, 256);
  std::vector<uint16_t> written(1024);
  FillRamp(read.data(), 256, written.data(), 1024);
  for (int j = 0; j < 1024; ++j) EXPECT_NEAR(written[j], faded[j], 1) << j;
}

TEST(X11Calc, FractionsAreClampedBeforeConversion) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> table = {-0.5f, 1.5f, nan, inf, -inf, 0.5f};
  std::vector<uint16_t> ramp(table.size());
  FillRamp(table.data(), static_cast<uint32_t>(table.size()), ramp.data(), static_cast<uint32_t>(ramp.size()));
  EXPECT_EQ(ramp, (std::vector<uint16_t>{0, 65535, 0, 65535, 0, 32768}));

  // Interpolating between clamped neighbours: 2 entries spread over 3.
  const float wild[2] = {-3.0f, 5.0f};
  std::vector<uint16_t> spread(3);
  FillRamp(wild, 2, spread.data(), 3);
  EXPECT_EQ(spread, (std::vector<uint16_t>{0, 32768, 65535}));
}

TEST(X11Calc, BeamRunsThroughTheVerticalTotalOncePerPeriod) {
  const double rate = 60.0;
  const uint64_t period = 1000000000ull / 60;  // a hair under 1/60 s
  EXPECT_EQ(BeamLine(0, rate, 1200, 1250), 0u);
  EXPECT_EQ(BeamLine(period / 2, rate, 1200, 1250), 624u);
  // The last 50 lines of a frame are the vertical blank, beyond the height.
  EXPECT_GE(BeamLine(period * 97 / 100, rate, 1200, 1250), 1200u);
  EXPECT_LT(BeamLine(period * 97 / 100, rate, 1200, 1250), 1250u);
  // The next frame starts at the top again.
  EXPECT_LT(BeamLine(period + period / 100, rate, 1200, 1250), 20u);
  // Without a vertical total the frame is the visible lines only.
  EXPECT_LT(BeamLine(period - 1000, rate, 1200, 0), 1200u);
  EXPECT_EQ(BeamLine(period / 2, 0.0, 1200, 1250), 0u);
  EXPECT_EQ(BeamLine(period / 2, std::nan(""), 1200, 1250), 0u);
  EXPECT_EQ(BeamLine(period / 2, rate, 0, 1250), 0u);
}

}  // namespace
