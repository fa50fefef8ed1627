// The display core's arithmetic: the one gamma resampler and the beam model.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "BeamModel.h"
#include "GammaResample.h"

namespace {

using namespace qjv::platform;

std::vector<float> Resampled(const std::vector<float>& in, uint32_t to) {
  std::vector<float> out(to, -1.0f);
  ResampleChannel(in.data(), static_cast<uint32_t>(in.size()), out.data(), to);
  return out;
}

std::vector<float> Identity(uint32_t count) { return IdentityRamp(count).red; }

// A ramp with a step in the middle: 0 below half way, 1 from there on.
std::vector<float> Step(uint32_t count) {
  std::vector<float> ramp(count);
  for (uint32_t k = 0; k < count; ++k) ramp[k] = k < count / 2 ? 0.0f : 1.0f;
  return ramp;
}

TEST(GammaResample, EndsAreKeptExactlyInBothDirections) {
  for (uint32_t from : {2u, 128u, 255u, 256u, 257u, 1024u}) {
    for (uint32_t to : {2u, 128u, 256u, 1024u}) {
      SCOPED_TRACE(testing::Message() << from << " to " << to);
      const std::vector<float> out = Resampled(Identity(from), to);
      EXPECT_EQ(out.front(), 0.0f);
      EXPECT_EQ(out.back(), 1.0f);
      // The identity stays the identity, whatever the sizes.
      for (uint32_t j = 0; j < to; ++j) ASSERT_NEAR(out[j], j / double(to - 1), 1e-6) << j;
      const std::vector<float> step = Resampled(Step(from), to);
      EXPECT_EQ(step.front(), 0.0f);
      EXPECT_EQ(step.back(), 1.0f);
      for (float v : step) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
    }
  }
}

TEST(GammaResample, EntriesAtWholePositionsAreCopiedAndOthersInterpolated) {
  // 3 entries onto 5: every other output is an input entry.
  EXPECT_EQ(Resampled({0.0f, 0.5f, 0.75f}, 5), (std::vector<float>{0.0f, 0.25f, 0.5f, 0.625f, 0.75f}));
  // 5 onto 3 picks entries 0, 2 and 4.
  EXPECT_EQ(Resampled({0.1f, 0.9f, 0.2f, 0.8f, 0.3f}, 3), (std::vector<float>{0.1f, 0.2f, 0.3f}));
  // The same size is a copy, bit for bit (NaN included).
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> odd = {nan, -2.0f, 7.0f};
  const std::vector<float> copy = Resampled(odd, 3);
  EXPECT_TRUE(std::isnan(copy[0]));
  EXPECT_EQ(copy[1], -2.0f);
  EXPECT_EQ(copy[2], 7.0f);
  // One entry fills everything; one output is the first entry.
  EXPECT_EQ(Resampled({0.4f}, 4), std::vector<float>(4, 0.4f));
  EXPECT_EQ(Resampled({0.4f, 0.6f}, 1), std::vector<float>{0.4f});
  // Nothing to read writes nothing.
  std::vector<float> untouched(3, -1.0f);
  ResampleChannel(nullptr, 0, untouched.data(), 3);
  EXPECT_EQ(untouched, std::vector<float>(3, -1.0f));
}

TEST(GammaResample, RampsResampleEachChannelByItself) {
  GammaRamp ramp;
  ramp.red = {0.0f, 1.0f};
  ramp.green = {1.0f, 0.0f};
  ramp.blue = {0.5f, 0.5f};
  GammaRamp out;
  ResampleRamp(ramp, 3, &out);
  EXPECT_EQ(out.red, (std::vector<float>{0.0f, 0.5f, 1.0f}));
  EXPECT_EQ(out.green, (std::vector<float>{1.0f, 0.5f, 0.0f}));
  EXPECT_EQ(out.blue, (std::vector<float>{0.5f, 0.5f, 0.5f}));
  ResampleRamp(GammaRamp{}, 3, &out);
  EXPECT_EQ(out.count(), 0u) << "an empty ramp stays empty";
}

TEST(BeamModel, RunsThroughTheTotalLinesOncePerPeriod) {
  const uint64_t period = 1000000000ull / 60;  // a hair under 1/60 s
  const BeamTiming timing{60.0, 1200, 1250};
  EXPECT_EQ(ModelBeamLine(timing, 0), 0u);
  EXPECT_EQ(ModelBeamLine(timing, period / 2), 624u);
  // The last 50 lines of a frame are the vertical blank, beyond the height.
  EXPECT_GE(ModelBeamLine(timing, period * 97 / 100), 1200u);
  EXPECT_LT(ModelBeamLine(timing, period * 97 / 100), 1250u);
  // The next frame starts at the top again.
  EXPECT_LT(ModelBeamLine(timing, period + period / 100), 20u);
  // Without a total the frame is the visible lines only.
  EXPECT_LT(ModelBeamLine({60.0, 1200, 0}, period - 1000), 1200u);
  for (const BeamTiming& unusable : {BeamTiming{0.0, 1200, 1250}, BeamTiming{std::nan(""), 1200, 1250},
                                     BeamTiming{-60.0, 1200, 1250}, BeamTiming{60.0, 0, 0}})
    EXPECT_EQ(ModelBeamLine(unusable, period / 2), 0u);
}

TEST(BeamModel, TheTimingOfAModeDescription) {
  ModeDescription mode;
  mode.height = ModeValue::Integer(768);
  mode.refreshRate = ModeValue::Float(59.94);
  mode.totalLines = 806;
  BeamTiming timing = TimingOf(mode);
  EXPECT_EQ(timing.visibleLines, 768u);
  EXPECT_EQ(timing.totalLines, 806u);
  EXPECT_EQ(timing.rate, 59.94);
  mode.totalLines = 0;
  EXPECT_EQ(TimingOf(mode).totalLines, 768u) << "no total: the height";
  mode.height = ModeValue::Float(-5.0);
  EXPECT_EQ(TimingOf(mode).visibleLines, 0u);
}

}  // namespace
