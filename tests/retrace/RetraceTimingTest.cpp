// The timing arithmetic of vertical retrace, driven by a controlled beam and
// clock: the wait until the bottom line, the loop's correction rule and
// deadline advance, the loop's order of work and its lock to the beam.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/MachPolicy.h"
#include "RetraceTiming.h"

namespace {

uint64_t Ns(AbsoluteTime time) { return (static_cast<uint64_t>(time.hi) << 32) | time.lo; }
AbsoluteTime At(uint64_t nanoseconds) {
  return AbsoluteTime{static_cast<UInt32>(nanoseconds & 0xFFFFFFFFu), static_cast<UInt32>(nanoseconds >> 32)};
}

RLInfo ModeOf(UInt32 height, UInt32 refreshRate) {
  RLInfo mode{};
  mode.width = 1600;
  mode.height = height;
  mode.refreshRate = refreshRate;
  mode.depths = 32;
  return mode;
}

// 60 Hz, 1200 lines: P = 1/60 s, S = 72000 lines per second.
const RetraceTiming k60Hz = RetraceTiming::FromMode(ModeOf(1200, 60u << 16));
constexpr double kP = 1.0 / 60.0;
constexpr double kS = 72000.0;
// Some moment well away from 0, so that sums and differences are real.
constexpr uint64_t kBase = 123456789012345ull;

// Nanoseconds of a span in seconds, rounded (the expectation, not the
// truncating conversion under test).
int64_t NsOf(double seconds) { return std::llround(seconds * 1e9); }

TEST(RetraceTiming, QuantitiesOfAMode) {
  EXPECT_DOUBLE_EQ(k60Hz.lines, 1200.0);
  EXPECT_DOUBLE_EQ(k60Hz.period, kP);
  EXPECT_DOUBLE_EQ(k60Hz.scanRate, kS);
  // The product of rate and height is formed in doubles, not in 32 bits.
  const RetraceTiming tall = RetraceTiming::FromMode(ModeOf(70000, 240u << 16));
  EXPECT_DOUBLE_EQ(tall.scanRate, 240.0 * 70000.0);
}

TEST(Conversions, SecondsAndAbsoluteTime) {
  EXPECT_EQ(Ns(SecondsToAbsolute(1.5)), 1500000000u);
  EXPECT_EQ(Ns(SecondsToAbsolute(1.9e-9)), 1u);  // truncated, not rounded
  EXPECT_EQ(Ns(SecondsToAbsolute(5000.0)), 5000000000000u);  // beyond 32 bits
  // No span is no time, rather than an undefined conversion.
  EXPECT_EQ(Ns(SecondsToAbsolute(-0.002)), 0u);
  EXPECT_EQ(Ns(SecondsToAbsolute(std::nan(""))), 0u);
  EXPECT_EQ(Ns(SecondsToAbsolute(std::numeric_limits<double>::infinity())), UINT64_MAX);

  EXPECT_DOUBLE_EQ(AbsoluteToSeconds(At(0x100000000ull)), 4.294967296);
  EXPECT_DOUBLE_EQ(AbsoluteToSeconds(At(2500000)), 0.0025);
}

TEST(Conversions, RescheduleStdThreadStopsAtTheFirstFailure) {
  // A thread that is not this process's: the first step fails and its code
  // comes back.
  EXPECT_EQ(RescheduleStdThread(1, 20, 0), KERN_INVALID_ARGUMENT);
  // The calling thread, time-shared at importance 0, is what it already is.
  EXPECT_EQ(RescheduleStdThread(0, 0, 1), KERN_SUCCESS);
}

// A source with a beam frozen at one line and a clock that moves only when
// told; records every sleep.
struct FrozenSource {
  UInt32 beam = 0;
  uint64_t now = kBase;
  std::vector<uint64_t> sleeps;

  UInt32 Beam() { return beam; }
  AbsoluteTime Now() { return At(now); }
  bool SleepUntil(AbsoluteTime when) {
    sleeps.push_back(Ns(when));
    return true;
  }
};

TEST(WaitForBottomLine, SleepsUntilTheBeamReachesTheBottom) {
  struct Case {
    UInt32 beam;
    double seconds;
  };
  const Case cases[] = {
      {600, 1.0 / 120.0},  // half a period, about 8.3 ms
      {0, kP},
      {1199, 1.0 / kS},
      {1200, 0.0},  // at the bottom line: no wait
      {1201, kP},   // in the vertical blank: counted from the top
      {1229, kP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.beam);
    FrozenSource source;
    source.beam = c.beam;
    WaitForBottomLine(k60Hz, source);
    ASSERT_EQ(source.sleeps.size(), 1u);
    EXPECT_NEAR(static_cast<double>(source.sleeps[0] - kBase), static_cast<double>(NsOf(c.seconds)), 1.0);
  }
}

TEST(RetraceSchedule, CorrectionRuleAndDeadlineAdvance) {
  struct Case {
    const char* what;
    UInt32 height;
    UInt32 beam;
    double lateness;          // seconds after the deadline
    double correctionLines;   // expected correction, in lines of the scan
  };
  const Case cases[] = {
      {"upper half: next wake earlier by beam + 10 lines", 1200, 100, 0.0, 110.0},
      {"50 lines above the bottom: later by 50 lines", 1200, 1150, 0.0, -50.0},
      {"exactly at half: the lower-half rule", 1200, 600, 0.0, -600.0},
      {"just above half: the upper-half rule", 1200, 599, 0.0, 609.0},
      {"at the bottom line: nothing changes", 1200, 1200, 0.0, 0.0},
      {"in the vertical blank: earlier by the lines past the bottom", 1200, 1210, 0.0, 10.0},
      {"a little late still corrects", 1200, 100, 0.29 * kP, 110.0},
      {"0.3 of a period late: no correction", 1200, 100, 0.3 * kP + 1e-6, 0.0},
      {"0.3 of a period early: no correction", 1200, 1150, -(0.3 * kP + 1e-6), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RetraceSchedule schedule(RetraceTiming::FromMode(ModeOf(c.height, 60u << 16)));
    schedule.Start(1200, At(kBase));  // at the bottom: the deadline is now
    ASSERT_EQ(Ns(schedule.deadline()), kBase);
    const uint64_t wake = static_cast<uint64_t>(static_cast<int64_t>(kBase) + NsOf(c.lateness));
    const double correction = schedule.Wake(c.beam, At(wake));
    EXPECT_NEAR(correction, c.correctionLines / kS, 1e-12);
    // The next deadline moves on from the previous deadline, not from the
    // moment of waking.
    const double expected = static_cast<double>(NsOf(kP - c.correctionLines / kS));
    EXPECT_NEAR(static_cast<double>(Ns(schedule.deadline()) - kBase), expected, 1.0);
  }
}

TEST(RetraceSchedule, ModeWithoutHeightFollowsThePeriod) {
  // No lines, no scan rate: the beam cannot correct anything, and the
  // deadline must still advance by a period rather than stand still.
  RetraceSchedule schedule(RetraceTiming::FromMode(ModeOf(0, 60u << 16)));
  schedule.Start(0, At(kBase));
  EXPECT_EQ(Ns(schedule.deadline()), kBase);
  for (UInt32 beam : {0u, 5u}) {
    const uint64_t before = Ns(schedule.deadline());
    EXPECT_EQ(schedule.Wake(beam, At(before)), 0.0);
    EXPECT_NEAR(static_cast<double>(Ns(schedule.deadline()) - before), static_cast<double>(NsOf(kP)), 1.0);
  }
}

// A beam that runs like a screen's: `frameLines` lines (the visible ones and
// the vertical blank) per `period` seconds from `origin`. Each sleep ends
// late by the next of a repeating list of latenesses.
struct ScanningSource {
  double period = kP;
  double frameLines = 1230.0;
  uint64_t origin = kBase - 3777777;  // some phase
  uint64_t now = kBase;
  std::vector<uint64_t> lateness{0};
  size_t sleeps = 0;
  size_t sleepLimit = SIZE_MAX;  // sleeps after this many are cut short
  std::vector<uint64_t> deadlines;
  std::vector<UInt32> beams;

  UInt32 Beam() {
    const double frames = static_cast<double>(now - origin) * 1e-9 / period;
    const UInt32 line = static_cast<UInt32>((frames - std::floor(frames)) * frameLines);
    beams.push_back(line);
    return line;
  }
  AbsoluteTime Now() { return At(now); }
  bool SleepUntil(AbsoluteTime when) {
    if (sleeps >= sleepLimit) return false;
    deadlines.push_back(Ns(when));
    if (Ns(when) > now) now = Ns(when);
    now += lateness[sleeps % lateness.size()];
    ++sleeps;
    return true;
  }
};

TEST(RetraceLoop, SettlesAlignsThenCallsBackAfterEachAdvance) {
  ScanningSource source;
  source.sleepLimit = 6;  // the settling sleep and five frames, then stopped
  RetraceSchedule schedule(k60Hz);
  std::atomic<SInt32> status{0};
  std::vector<uint64_t> deadlinesSeenByCallback;
  RunRetraceLoop(schedule, source, status, [&] { deadlinesSeenByCallback.push_back(Ns(schedule.deadline())); });

  ASSERT_EQ(source.deadlines.size(), 6u);
  // First a 10 ms settling sleep from the start.
  EXPECT_EQ(source.deadlines[0], kBase + 10000000u);
  // Then the first deadline: when the beam read after settling reaches the
  // bottom line.
  const uint64_t settled = kBase + 10000000u;
  const UInt32 firstBeam = source.beams[0];
  const double toBottom = (1200.0 - (firstBeam > 1200 ? 0.0 : firstBeam)) / kS;
  EXPECT_NEAR(static_cast<double>(source.deadlines[1] - settled), static_cast<double>(NsOf(toBottom)), 1.0);
  // One callback per completed frame; none for the sleep that was cut
  // short; each made once the next deadline was set.
  ASSERT_EQ(deadlinesSeenByCallback.size(), 5u);
  for (size_t i = 0; i + 1 < deadlinesSeenByCallback.size(); ++i)
    EXPECT_EQ(deadlinesSeenByCallback[i], source.deadlines[i + 2]);
}

TEST(RetraceLoop, EndsWhenStatusIsSet) {
  ScanningSource source;
  RetraceSchedule schedule(k60Hz);
  std::atomic<SInt32> status{0};
  int calls = 0;
  RunRetraceLoop(schedule, source, status, [&] {
    if (++calls == 3) status.store(5);
  });
  EXPECT_EQ(calls, 3);

  // Nonzero from the start: no frame at all.
  ScanningSource idle;
  std::atomic<SInt32> failed{-1};
  calls = 0;
  RunRetraceLoop(schedule, idle, failed, [&] { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(RetraceLoop, LocksToTheStartOfTheVerticalBlank) {
  struct Case {
    const char* what;
    double trueRate;                // the screen's real rate
    std::vector<uint64_t> lateness;  // wake-up delays in ns, repeating
  };
  const Case cases[] = {
      {"exact rate, punctual", 60.0, {0}},
      {"rate a little faster than the mode says", 60.05, {20000, 45000, 5000, 30000}},
      {"rate a little slower", 59.95, {40000, 10000}},
      {"an occasional very late wake-up", 60.0, {10000, 10000, 10000, 7000000, 10000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScanningSource source;
    source.period = 1.0 / c.trueRate;
    source.lateness = c.lateness;
    RetraceSchedule schedule(k60Hz);
    std::atomic<SInt32> status{0};
    int calls = 0;
    struct Wake {
      double line;
      uint64_t lateness;
    };
    std::vector<Wake> wakes;
    RunRetraceLoop(schedule, source, status, [&] {
      wakes.push_back({static_cast<double>(source.beams.back()),
                       source.lateness[(source.sleeps - 1) % source.lateness.size()]});
      if (++calls == 300) status.store(1);
    });
    ASSERT_EQ(wakes.size(), 300u);
    // After settling, every wake-up that was not itself very late finds the
    // beam near the bottom line: within the lateness of two wake-ups and
    // the drift of one frame. A very late one corrects nothing and does not
    // throw the next one off.
    for (size_t i = 60; i < wakes.size(); ++i) {
      if (wakes[i].lateness > 1000000) continue;
      EXPECT_NEAR(wakes[i].line, 1200.0, 12.0) << "frame " << i;
    }
  }
}

}  // namespace
