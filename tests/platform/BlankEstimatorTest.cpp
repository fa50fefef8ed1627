// The blank estimator on synthetic streams of blank reports: jitter, a clock
// running fast or slow, missing reports, a timer that steps 16 and 17 ms,
// late reports, and a screen whose timing changes under it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "BlankEstimator.h"

namespace {

using qjv::platform::BlankEstimator;

constexpr double kPeriod = 1e9 / 60.0;
constexpr uint64_t kOrigin = 987654321012345ull;  // some moment, ns
constexpr uint64_t kFirstFrame = 5000;

// A screen's blanks: the true time of each frame's blank, and what a server
// reports for it.
struct Stream {
  double period = kPeriod;
  double jitterNs = 0.0;       // reports spread uniformly within ±jitter
  bool millisecondTimer = false;  // reports rounded to whole milliseconds
  std::set<uint64_t> missing;  // frames without a report
  std::set<uint64_t> late;     // frames reported 2 ms late
  // Runs of this many frames share one error within ±shared (a server
  // whose report of a blank depends on the moment it was asked for, and a
  // client that asks for several at once); 0: none.
  uint64_t sharedRun = 0;
  double sharedNs = 0.0;
  double sharedError = 0.0;
  std::mt19937 random{12345};

  double TrueBlank(uint64_t frame) const {
    return static_cast<double>(kOrigin) + period * static_cast<double>(frame - kFirstFrame);
  }
  uint64_t Report(uint64_t frame) {
    double time = TrueBlank(frame);
    if (jitterNs > 0) time += std::uniform_real_distribution<double>(-jitterNs, jitterNs)(random);
    if (sharedRun > 0) {
      if ((frame - kFirstFrame) % sharedRun == 0)
        sharedError = std::uniform_real_distribution<double>(-sharedNs, sharedNs)(random);
      time += sharedError;
    }
    if (millisecondTimer) time = std::round(time / 1e6) * 1e6;
    if (late.count(frame) != 0) time += 2e6;
    return static_cast<uint64_t>(std::llround(time));
  }
};

TEST(BlankEstimator, LocksWithinAFewFramesAndStaysWithinTheJitter) {
  struct Case {
    const char* what;
    double jitterUs;
    double driftPpm;
    bool millisecondTimer;
    std::set<uint64_t> missing;  // frames counted from the first
    double boundUs;              // how far the estimate may lie from the truth
  };
  const Case cases[] = {
      {"clean", 0, 0, false, {}, 0.01},
      {"jitter of 200 us", 200, 0, false, {}, 200},
      {"a clock 500 ppm fast, with jitter", 50, -500, false, {}, 50},
      {"a clock 300 ppm slow", 0, 300, false, {}, 0.01},
      {"missing reports, one and five in a row", 30, 0, false, {20, 40, 41, 42, 43, 44, 200}, 30},
      {"a timer stepping 16 and 17 ms", 0, 0, true, {}, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stream stream;
    stream.period = kPeriod * (1.0 + c.driftPpm * 1e-6);
    stream.jitterNs = c.jitterUs * 1000.0;
    stream.millisecondTimer = c.millisecondTimer;
    BlankEstimator estimator;
    double worst = 0.0;
    for (uint64_t k = 0; k < 600; ++k) {
      const uint64_t frame = kFirstFrame + k;
      if (c.missing.count(k) != 0) continue;
      estimator.Add(frame, stream.Report(frame));
      if (k + 1 >= BlankEstimator::kLockReports) {
        EXPECT_TRUE(estimator.Locked()) << "frame " << k;
      }
      if (k < 8) continue;
      // The next blank as predicted, and the last one as seen half a frame
      // after it.
      const double next = estimator.BlankOf(frame + 1) - stream.TrueBlank(frame + 1);
      const uint64_t mid = static_cast<uint64_t>(stream.TrueBlank(frame) + stream.period / 2);
      const double last = static_cast<double>(estimator.LastBlank(mid)) - stream.TrueBlank(frame);
      worst = std::max({worst, std::fabs(next), std::fabs(last) - 1.0});
    }
    EXPECT_LE(worst, c.boundUs * 1000.0 + 1.0);
    EXPECT_NEAR(estimator.Period(), stream.period, 1000.0 * (c.jitterUs + (c.millisecondTimer ? 500 : 0)) / 64 + 1);
  }
}

TEST(BlankEstimator, TheEstimateSharpensWithTheReports) {
  // Reports spread as widely as a server with a millisecond timer spreads
  // them (uniformly within ±500 us). The estimate of the next blank, where
  // it is used, lies ever closer to the truth as reports come in. After a
  // minute the slope comes from the sparse history: fitted over the window
  // alone it would leave about 21 us.
  Stream stream;
  stream.period = kPeriod * (1.0 + 200e-6);  // and a clock 200 ppm slow
  stream.jitterNs = 500000;
  BlankEstimator estimator;
  struct Span {
    uint64_t from, to;  // frames counted from the first
    double rmsUs;       // root mean square error of the next blank, bound
  };
  const Span spans[] = {{60, 120, 120}, {600, 1200, 30}, {3600, 4800, 17}};
  std::vector<double> squares(std::size(spans), 0.0);
  std::vector<size_t> counts(std::size(spans), 0);
  for (uint64_t k = 0; k < 4800; ++k) {
    const uint64_t frame = kFirstFrame + k;
    estimator.Add(frame, stream.Report(frame));
    const double error = estimator.BlankOf(frame + 1) - stream.TrueBlank(frame + 1);
    for (size_t s = 0; s < std::size(spans); ++s)
      if (k >= spans[s].from && k < spans[s].to) {
        squares[s] += error * error;
        ++counts[s];
      }
  }
  for (size_t s = 0; s < std::size(spans); ++s) {
    SCOPED_TRACE(spans[s].from);
    EXPECT_LE(std::sqrt(squares[s] / static_cast<double>(counts[s])), spans[s].rmsUs * 1000.0);
  }
}

TEST(BlankEstimator, TheUncertaintyBoundsTheEstimatesError) {
  // What a one-shot wait relies on: the estimate of the newest blank lies
  // within four of its standard errors of the truth, at every report, with
  // few reports and with many; clean reports leave next to none.
  {
    Stream clean;
    BlankEstimator estimator;
    for (uint64_t k = 0; k < 100; ++k) estimator.Add(kFirstFrame + k, clean.Report(kFirstFrame + k));
    EXPECT_LT(estimator.Uncertainty(), 10.0);
  }
  Stream stream;
  stream.period = kPeriod * (1.0 - 100e-6);
  stream.jitterNs = 500000;  // a standard deviation of about 289 us
  BlankEstimator estimator;
  size_t outside = 0, counted = 0;
  double early = 0.0;
  for (uint64_t k = 0; k < 4800; ++k) {
    const uint64_t frame = kFirstFrame + k;
    estimator.Add(frame, stream.Report(frame));
    if (k < 8) continue;
    ++counted;
    if (std::fabs(estimator.BlankOf(frame) - stream.TrueBlank(frame)) > 4.0 * estimator.Uncertainty()) ++outside;
    if (k == 60) early = estimator.Uncertainty();
  }
  EXPECT_LE(outside, counted / 200) << "of " << counted;
  // About 2 sigma / sqrt(n) over the window alone; sigma / sqrt(n) once the
  // sparse history gives the period.
  EXPECT_GT(early, 40000.0);
  EXPECT_LT(early, 120000.0);
  EXPECT_LT(estimator.Uncertainty(), 20000.0);
  EXPECT_GT(estimator.Uncertainty(), 6000.0);
}

TEST(BlankEstimator, TheUncertaintyCountsReportsWhoseErrorsGoTogether) {
  // Runs of 12 frames off the truth by one amount each (within ±400 us),
  // and a little jitter of their own: the window holds a twelfth as many
  // independent errors as reports, and the standard error says so.
  Stream stream;
  stream.jitterNs = 300000;
  stream.sharedRun = 12;
  stream.sharedNs = 300000;
  BlankEstimator estimator;
  size_t outside = 0, counted = 0;
  for (uint64_t k = 0; k < 2400; ++k) {
    const uint64_t frame = kFirstFrame + k;
    estimator.Add(frame, stream.Report(frame));
    if (k < 8) continue;
    ++counted;
    if (std::fabs(estimator.BlankOf(frame) - stream.TrueBlank(frame)) > 4.0 * estimator.Uncertainty()) ++outside;
  }
  EXPECT_LE(outside, counted / 200) << "of " << counted;
}

TEST(BlankEstimator, LateReportsMoveNothing) {
  Stream stream;
  stream.jitterNs = 5000;
  stream.late = {kFirstFrame + 100, kFirstFrame + 150, kFirstFrame + 151};
  BlankEstimator estimator;
  for (uint64_t k = 0; k < 200; ++k) {
    const uint64_t frame = kFirstFrame + k;
    estimator.Add(frame, stream.Report(frame));
    if (k < 8) continue;
    EXPECT_TRUE(estimator.Locked());
    EXPECT_EQ(estimator.NewestAgreed(), stream.late.count(frame) == 0) << "frame " << k;
    EXPECT_NEAR(estimator.BlankOf(frame + 1), stream.TrueBlank(frame + 1), 5000.0) << "frame " << k;
  }
}

TEST(BlankEstimator, AGapAfterAFewJitteryReportsIsNotAChangeOfTiming) {
  // A dummy X server's reports as a client took them: a millisecond timer
  // (16.1 to 17.2 ms apart), twelve frames, then nothing for ten frames
  // while the client slept. The period fitted from twelve such reports is
  // off by a tenth of a millisecond, which the gap makes more than one; the
  // reports after it are still of the same timing, and the estimate stays
  // locked on them.
  struct Report {
    uint64_t frame;
    uint64_t microseconds;
  };
  const Report reports[] = {
      {0, 0}, {1, 16250}, {2, 32333}, {3, 49289}, {4, 66310}, {5, 82472}, {6, 99632}, {7, 116806},
      {8, 133977}, {9, 151145}, {10, 166325}, {11, 183490}, {22, 366717}, {23, 383002}, {24, 399439}};
  BlankEstimator estimator;
  for (const Report& report : reports) {
    estimator.Add(kFirstFrame + report.frame, kOrigin + report.microseconds * 1000);
    if (estimator.Reports() < BlankEstimator::kLockReports) continue;
    EXPECT_TRUE(estimator.Locked()) << "frame " << report.frame;
    EXPECT_TRUE(estimator.NewestAgreed()) << "frame " << report.frame;
  }
  EXPECT_NEAR(estimator.Period(), 16.68e6, 0.05e6);
}

TEST(BlankEstimator, FollowsAScreenWhoseTimingChanged) {
  // 60 Hz, then the same counter at 75 Hz with another phase: the first
  // reports of the new timing are taken for late ones, then the fit starts
  // again from them.
  BlankEstimator estimator;
  Stream before;
  for (uint64_t k = 0; k < 100; ++k) estimator.Add(kFirstFrame + k, before.Report(kFirstFrame + k));
  const double newPeriod = 1e9 / 75.0;
  const double start = before.TrueBlank(kFirstFrame + 100) + 3.1e6;
  auto blank = [&](uint64_t k) { return start + newPeriod * static_cast<double>(k); };
  for (uint64_t k = 0; k < 20; ++k) {
    estimator.Add(kFirstFrame + 100 + k, static_cast<uint64_t>(blank(k)));
    if (k >= BlankEstimator::kRestartAfter) {
      EXPECT_TRUE(estimator.Locked()) << k;
      EXPECT_NEAR(estimator.BlankOf(kFirstFrame + 101 + k), blank(k + 1), 1.0) << k;
    }
  }
  EXPECT_NEAR(estimator.Period(), newPeriod, 0.01);
}

TEST(BlankEstimator, StartsAgainWhenTheCountOrTheClockGoesBack) {
  struct Case {
    const char* what;
    uint64_t frame;
    uint64_t time;
  };
  const uint64_t lastFrame = kFirstFrame + 9;
  const uint64_t lastTime = kOrigin + static_cast<uint64_t>(9 * kPeriod);
  const Case cases[] = {
      {"counter restarted", 3, lastTime + static_cast<uint64_t>(kPeriod)},
      {"counter stood still", lastFrame, lastTime + static_cast<uint64_t>(kPeriod)},
      {"clock went back", lastFrame + 1, lastTime - 1},
      {"a gap too long to bridge", lastFrame + BlankEstimator::kLongestGap + 1, lastTime + 2200000000ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlankEstimator estimator;
    for (uint64_t k = 0; k < 10; ++k)
      estimator.Add(kFirstFrame + k, kOrigin + static_cast<uint64_t>(static_cast<double>(k) * kPeriod));
    ASSERT_TRUE(estimator.Locked());
    estimator.Add(c.frame, c.time);
    EXPECT_FALSE(estimator.Locked());
    EXPECT_EQ(estimator.Reports(), 1u);
    EXPECT_EQ(estimator.NewestReport(), c.time);
  }
}

TEST(BlankEstimator, LastBlankCountsWholeFrames) {
  BlankEstimator estimator;
  EXPECT_FALSE(estimator.Locked());
  EXPECT_EQ(estimator.Period(), 0.0);
  const uint64_t period = 16000000;  // 16 ms exactly, to keep the sums whole
  for (uint64_t k = 0; k < 6; ++k) estimator.Add(100 + k, kOrigin + k * period);
  ASSERT_TRUE(estimator.Locked());
  const uint64_t newest = kOrigin + 5 * period;
  struct Case {
    int64_t at;  // ns from the newest report
    int64_t expected;
  };
  const Case cases[] = {
      {0, 0}, {1, 0}, {15999999, 0}, {16000000, 16000000}, {10 * 16000000 + 5, 10 * 16000000}, {-1, -16000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(static_cast<int64_t>(estimator.LastBlank(newest + static_cast<uint64_t>(c.at)) - newest), c.expected);
  }
  EXPECT_DOUBLE_EQ(estimator.BlankOf(100), static_cast<double>(kOrigin));
}

}  // namespace
