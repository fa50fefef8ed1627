// The timing arithmetic of vertical retrace, driven by a controlled beam and
// clock: the wait until the bottom line, the loop's bounded correction and
// deadline advance, the loop's order of work and its lock to the blank.
#include <gtest/gtest.h>

#include <algorithm>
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

// 60 Hz, 1200 lines and 30 of vertical blank: P = 1/60 s, S = 73800 lines
// per second.
const RetraceTiming k60Hz = RetraceTiming::FromMode(ModeOf(1200, 60u << 16), 1230);
constexpr double kP = 1.0 / 60.0;
constexpr double kS = 73800.0;
// Some moment well away from 0, so that sums and differences are real.
constexpr uint64_t kBase = 123456789012345ull;

// Nanoseconds of a span in seconds, rounded (the expectation, not the
// truncating conversion under test).
int64_t NsOf(double seconds) { return std::llround(seconds * 1e9); }

TEST(RetraceTiming, QuantitiesOfAMode) {
  EXPECT_DOUBLE_EQ(k60Hz.lines, 1200.0);
  EXPECT_DOUBLE_EQ(k60Hz.blankLines, 30.0);
  EXPECT_DOUBLE_EQ(k60Hz.period, kP);
  // The beam runs through the whole frame, blank included, in one period.
  EXPECT_DOUBLE_EQ(k60Hz.scanRate, kS);
  // The product of rate and lines is formed in doubles, not in 32 bits.
  const RetraceTiming tall = RetraceTiming::FromMode(ModeOf(70000, 240u << 16), 72000);
  EXPECT_DOUBLE_EQ(tall.scanRate, 240.0 * 72000.0);
  // A display that does not tell its total (or tells one no larger than
  // the height): the visible lines stand in, and the blank counts 10 lines.
  for (UInt32 total : {0u, 1200u, 1100u}) {
    SCOPED_TRACE(total);
    const RetraceTiming unknown = RetraceTiming::FromMode(ModeOf(1200, 60u << 16), total);
    EXPECT_DOUBLE_EQ(unknown.scanRate, 72000.0);
    EXPECT_DOUBLE_EQ(unknown.blankLines, 10.0);
  }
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
  const RetraceTiming noTotal = RetraceTiming::FromMode(ModeOf(1200, 60u << 16));
  struct Case {
    const RetraceTiming* timing;
    UInt32 beam;
    double seconds;
  };
  // A beam reading is a whole line; the beam is in the middle of it.
  const Case cases[] = {
      {&k60Hz, 600, 599.5 / kS},  // about 8.1 ms
      {&k60Hz, 0, 1199.5 / kS},
      {&k60Hz, 1199, 0.5 / kS},
      {&k60Hz, 1200, 0.0},  // at the bottom line: no wait
      // In the vertical blank: the rest of it, then a whole screen.
      {&k60Hz, 1201, (28.5 + 1200.0) / kS},
      {&k60Hz, 1229, (0.5 + 1200.0) / kS},
      // Beyond the frame: counted from the top.
      {&k60Hz, 1230, 1200.0 / kS},
      {&k60Hz, 5000, 1200.0 / kS},
      // Without the frame's total, any line past the bottom counts as the
      // top: a whole period.
      {&noTotal, 1201, kP},
      {&noTotal, 600, 599.5 / 72000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.beam);
    FrozenSource source;
    source.beam = c.beam;
    WaitForBottomLine(*c.timing, source);
    ASSERT_EQ(source.sleeps.size(), 1u);
    EXPECT_NEAR(static_cast<double>(source.sleeps[0] - kBase), static_cast<double>(NsOf(c.seconds)), 1.0);
  }
}

TEST(RetraceSchedule, CorrectsTowardTheBlankWithinBounds) {
  struct Case {
    const char* what;
    UInt32 beam;
    double lateness;         // seconds after the deadline
    double correction;       // expected, seconds
  };
  const double most = RetraceSchedule::kPhaseGain * RetraceSchedule::kMostError * kP;
  const Case cases[] = {
      // The first wake-up's lateness becomes the lead, so its error is
      // where the beam was against the blank.
      {"past the blank, upper half", 100, 0.0, 0.3 * (130.5 / kS)},
      {"before the blank, lower half", 1150, 0.0, 0.3 * (-49.5 / kS)},
      {"in the blank", 1210, 0.0, 0.3 * (10.5 / kS)},
      {"a late wake-up measures the same", 1210, 0.001, 0.3 * (10.5 / kS)},
      // Half a screen away says more about the reading than the schedule:
      // the correction stays within its bound.
      {"half a screen before", 600, 0.0, -most},
      {"just past half the screen", 599, 0.0, most},
      {"0.3 of a period late: no correction", 100, 0.3 * kP + 1e-6, 0.0},
      {"0.3 of a period early: no correction", 1150, -(0.3 * kP + 1e-6), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RetraceSchedule schedule(k60Hz);
    schedule.Start(1200, At(kBase));  // at the bottom: the deadline is now
    ASSERT_EQ(Ns(schedule.deadline()), kBase);
    const uint64_t wake = static_cast<uint64_t>(static_cast<int64_t>(kBase) + NsOf(c.lateness));
    const double correction = schedule.Wake(c.beam, At(wake));
    EXPECT_NEAR(correction, c.correction, 1e-12);
    // The next deadline moves on from the previous deadline, not from the
    // moment of waking, by the period (which takes a share of the error)
    // less the correction.
    EXPECT_NEAR(static_cast<double>(Ns(schedule.deadline()) - kBase),
                static_cast<double>(NsOf(schedule.period() - c.correction)), 1.0);
    const double periodShare = c.correction * RetraceSchedule::kPeriodGain / RetraceSchedule::kPhaseGain;
    EXPECT_NEAR(schedule.period(), kP - periodShare, 1e-12);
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
  size_t slowRead = SIZE_MAX;  // the read after this sleep is interrupted...
  uint64_t slowBy = 0;         // ...for this long, after the beam was read
  // From this moment on the beam follows blanks `shiftBy` later: it has
  // begun to follow the blanks a server reports instead of the model's.
  uint64_t shiftAt = UINT64_MAX;
  uint64_t shiftBy = 0;

  UInt32 Beam() {
    if (now >= shiftAt) {
      origin += shiftBy;
      shiftAt = UINT64_MAX;
    }
    const double frames = static_cast<double>(now - origin) * 1e-9 / period;
    const UInt32 line = static_cast<UInt32>((frames - std::floor(frames)) * frameLines);
    beams.push_back(line);
    if (sleeps == slowRead) now += slowBy;
    return line;
  }
  // Seconds from the start of the nearest vertical blank (line 1200) to now;
  // positive after it.
  double FromBlank() const {
    const double frames = static_cast<double>(now - origin) * 1e-9 / period - 1200.0 / frameLines;
    return (frames - std::round(frames)) * period;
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
  bool SpinUntil(AbsoluteTime when) {
    spun += Ns(when) > now ? Ns(when) - now : 0;
    if (Ns(when) > now) now = Ns(when);
    return true;
  }
  uint64_t spun = 0;  // time spent spinning, ns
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
  const double toBottom = k60Hz.SecondsToBottom(source.beams[0]);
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
    UInt32 modeRate;                 // the rate the mode gives, in hertz
    double trueRate;                 // the screen's real rate
    std::vector<uint64_t> lateness;  // wake-up delays in ns, repeating
  };
  const Case cases[] = {
      {"exact rate, punctual", 60, 60.0, {0}},
      {"rate a little faster than the mode says", 60, 60.05, {20000, 45000, 5000, 30000}},
      {"rate a little slower", 60, 59.95, {40000, 10000, 25000}},
      {"an occasional very late wake-up", 60, 60.0, {10000, 10000, 10000, 7000000, 10000}},
      {"a 75 Hz mode the server shows at 60 Hz", 75, 60.0, {15000, 25000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScanningSource source;
    source.period = 1.0 / c.trueRate;
    source.lateness = c.lateness;
    RetraceSchedule schedule(RetraceTiming::FromMode(ModeOf(1200, c.modeRate << 16), 1230));
    std::atomic<SInt32> status{0};
    struct Wake {
      double fromBlank;
      uint64_t lateness;
    };
    std::vector<Wake> wakes;
    RunRetraceLoop(schedule, source, status, [&] {
      wakes.push_back({source.FromBlank(), source.lateness[(source.sleeps - 1) % source.lateness.size()]});
      if (wakes.size() == 400) status.store(1);
    });
    ASSERT_EQ(wakes.size(), 400u);
    // After settling, every wake-up that was not itself very late lands on
    // the blank: within the spread of the wake-ups' lateness about their
    // median, and a line of the scan. A very late one corrects nothing and
    // does not throw the next one off.
    const double spread = static_cast<double>(*std::max_element(c.lateness.begin(), c.lateness.end()) -
                                              *std::min_element(c.lateness.begin(), c.lateness.end()));
    std::vector<double> distances;
    for (size_t i = 150; i < wakes.size(); ++i) {
      if (wakes[i].lateness > 1000000) continue;
      EXPECT_NEAR(wakes[i].fromBlank, 0.0, spread * 1e-9 + 1.5 / kS) << "frame " << i;
      distances.push_back(wakes[i].fromBlank);
    }
    std::nth_element(distances.begin(), distances.begin() + distances.size() / 2, distances.end());
    EXPECT_NEAR(distances[distances.size() / 2], 0.0, 5e-6);
  }
}

// Runs the loop on `source` for 300 callbacks: each callback's distance
// from the blank, and in `spun` what the source spun over the last 150,
// once the loop has settled.
template <class Source>
std::vector<double> SettledCallbacks(RetraceSchedule& schedule, Source& source, uint64_t* spun) {
  std::atomic<SInt32> status{0};
  std::vector<double> fromBlank;
  uint64_t spunBefore = 0;
  RunRetraceLoop(schedule, source, status, [&] {
    if (fromBlank.size() == 150) spunBefore = source.spun;
    fromBlank.push_back(source.FromBlank());
    if (fromBlank.size() == 300) status.store(1);
  });
  *spun = source.spun - spunBefore;
  return fromBlank;
}

TEST(RetraceLoop, WakesAMarginEarlyAndSpinsOutTheRest) {
  // Wake-ups whose lateness varies: the loop wakes early by about the
  // latest of them and waits out the rest on the clock, so the callbacks
  // land on the blank itself, not spread by the lateness. What it spins
  // costs no more than the lateness's spread; a spread beyond the margin's
  // bound is paid no further.
  struct Case {
    const char* what;
    std::vector<uint64_t> lateness;  // ns, repeating
    double landsWithin;              // seconds from the blank, after settling
    double mostSpinPerFrame;         // seconds
  };
  const double line = 1.0 / kS;
  const Case cases[] = {
      {"steady", {30000}, 1.5 * line, 1e-6},
      {"spread over 100 us", {20000, 120000, 60000, 45000, 90000}, 1.5 * line, 100e-6},
      {"spread beyond the bound", {0, 3000000}, 3e-3 + 1.5 * line, RetraceSchedule::kMostMargin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScanningSource source;
    source.lateness = c.lateness;
    RetraceSchedule schedule(k60Hz);
    uint64_t spun = 0;
    const std::vector<double> fromBlank = SettledCallbacks(schedule, source, &spun);
    ASSERT_EQ(fromBlank.size(), 300u);
    for (size_t i = 150; i < fromBlank.size(); ++i) EXPECT_NEAR(fromBlank[i], 0.0, c.landsWithin) << "frame " << i;
    EXPECT_LE(static_cast<double>(spun) * 1e-9 / 150.0, c.mostSpinPerFrame + 1e-9);
    EXPECT_LE(schedule.margin(), RetraceSchedule::kMostMargin);
  }
}

TEST(RetraceLoop, ABeamAsUncertainAsTheWakeUpsSpreadSpinsOnlyToTheirMedian) {
  // The same spread of wake-ups, once with an exact beam and once with a
  // beam whose blank may lie 200 us from the true one (a server's jittery
  // reports): the second spins less, and its callbacks still never come
  // before the blank, late by no more than the wake-ups' spread.
  struct UncertainSource : ScanningSource {
    double uncertainty = 0.0;
    double BeamUncertainty() { return uncertainty; }
  };
  const std::vector<uint64_t> lateness = {20000, 120000, 60000, 45000, 90000};
  uint64_t spun[2] = {0, 0};
  for (int uncertain = 0; uncertain < 2; ++uncertain) {
    SCOPED_TRACE(uncertain != 0 ? "uncertain beam" : "exact beam");
    UncertainSource source;
    source.lateness = lateness;
    source.uncertainty = uncertain != 0 ? 200e-6 : 0.0;
    RetraceSchedule schedule(k60Hz);
    const std::vector<double> fromBlank = SettledCallbacks(schedule, source, &spun[uncertain]);
    ASSERT_EQ(fromBlank.size(), 300u);
    for (size_t i = 150; i < fromBlank.size(); ++i) {
      EXPECT_GE(fromBlank[i], -1.5 / kS) << "frame " << i;
      EXPECT_LE(fromBlank[i], 100e-6 + 1.5 / kS) << "frame " << i;
    }
  }
  EXPECT_LT(spun[1], spun[0] / 2) << "the uncertain beam's loop spins out less of the wake-ups' tail";
}

TEST(RetraceLoop, OneLateWakeUpOrInterruptedReadingDoesNotMoveTheNext) {
  // Punctual wake-ups but one: 2 ms late (well within 0.3 of a period, so
  // it is measured), or interrupted for 0.5 ms between reading the beam and
  // the clock. The wake-ups after it stay on the blank.
  struct Case {
    const char* what;
    uint64_t late;
    uint64_t slowRead;
  };
  for (const Case& c : {Case{"late wake-up", 2000000, 0}, Case{"interrupted reading", 0, 500000}}) {
    SCOPED_TRACE(c.what);
    ScanningSource source;
    source.lateness.assign(200, 10000);
    source.lateness[120] += c.late;
    source.slowRead = c.slowRead != 0 ? 121 : SIZE_MAX;
    source.slowBy = c.slowRead;
    RetraceSchedule schedule(k60Hz);
    std::atomic<SInt32> status{0};
    std::vector<double> fromBlank;
    RunRetraceLoop(schedule, source, status, [&] {
      fromBlank.push_back(source.FromBlank());
      if (fromBlank.size() == 199) status.store(1);
    });
    ASSERT_EQ(fromBlank.size(), 199u);
    // Callback k follows sleep k + 1 (the first sleep settles).
    EXPECT_NEAR(fromBlank[119], static_cast<double>(c.late + c.slowRead) * 1e-9, 2e-5);
    for (size_t i = 100; i < fromBlank.size(); ++i) {
      if (i == 119) continue;
      EXPECT_NEAR(fromBlank[i], 0.0, 1.5 / kS) << "frame " << i;
    }
  }
}

TEST(LandOnBlank, ReturnsOnTheBlankAndNeverBeforeWhateverTheBeamsRate) {
  struct Case {
    const char* what;
    UInt32 modeRate;                 // the rate the mode gives, in hertz
    double trueRate;                 // the rate the beam runs at
    std::vector<uint64_t> lateness;  // of the sleeps, ns, repeating
    double margin;                   // seconds
  };
  const Case cases[] = {
      {"the mode's rate", 60, 60.0, {40000}, 200e-6},
      {"a 75 Hz mode the server shows at 60 Hz", 75, 60.0, {20000, 90000, 50000}, 200e-6},
      {"a 60 Hz mode the server shows at 75 Hz", 60, 75.0, {60000}, 200e-6},
      {"sleeps later than the margin", 60, 60.0, {400000}, 200e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RetraceTiming timing = RetraceTiming::FromMode(ModeOf(1200, c.modeRate << 16), 1230);
    const double period = 1.0 / c.trueRate;
    // From 40 places in the frame, the blank included.
    for (int k = 0; k < 40; ++k) {
      SCOPED_TRACE(k);
      ScanningSource source;
      source.period = period;
      source.lateness = c.lateness;
      source.origin = kBase - static_cast<uint64_t>(period * 1e9 * k / 40.0);
      const double start = static_cast<double>(source.now) * 1e-9;
      // The next blank after the start: when the beam will next read 1200.
      const double phase = source.FromBlank();
      const double firstBlank = start + (phase < 0 ? -phase : period - phase);
      const UInt32 beam = source.Beam();
      ASSERT_EQ(LandOnBlank(timing, source, beam, source.Now(), c.margin), Landing::kLanded);
      const double late = static_cast<double>(*std::max_element(c.lateness.begin(), c.lateness.end())) * 1e-9;
      const double end = static_cast<double>(source.now) * 1e-9;
      // On the first blank after the start (from the bottom line or within
      // a blank, the next one: that blank has begun), never before it:
      // within a spin step of it, or as late as a sleep that ended past it
      // (aimed from a whole-line reading: within a line).
      EXPECT_GE(end - firstBlank, -1e-9);
      EXPECT_LE(end - firstBlank, std::max(kSpinStep, late - c.margin + 1.0 / kS) + 2e-6);
    }
  }
}

TEST(LandOnBlank, AHeldBeamWaitsTheModesTimeForItsLine) {
  struct HeldSource {
    UInt32 beam = 600;
    uint64_t now = kBase;
    UInt32 Beam() { return beam; }
    AbsoluteTime Now() { return At(now); }
    bool SleepUntil(AbsoluteTime when) {
      now = std::max(now, Ns(when)) + 30000;
      return true;
    }
    bool SpinUntil(AbsoluteTime when) {
      now = std::max(now, Ns(when));
      return true;
    }
  };
  for (UInt32 beam : {600u, 1210u, 0u}) {
    SCOPED_TRACE(beam);
    HeldSource source;
    source.beam = beam;
    ASSERT_EQ(LandOnBlank(k60Hz, source, beam, source.Now(), 200e-6), Landing::kLanded);
    const double waited = static_cast<double>(source.now - kBase) * 1e-9;
    EXPECT_GE(waited, k60Hz.SecondsToBottom(beam) - 1e-9);
    EXPECT_LE(waited, k60Hz.SecondsToBottom(beam) + kHeldBeam + 1e-4);
  }
}

TEST(RetraceLoop, AHandOverToOtherBlanksGivesNoFrameTwiceAndLeavesNoneOut) {
  // Locked to the beam, which then jumps to blanks some part of a frame
  // later (the beam followed the mode's clock until the server's reports
  // were in). Every callback after the jump falls to the next blank of the
  // new ones, none two to one blank, none left out; none comes less than
  // half a period or more than one and a half after the one before.
  for (double part : {0.1, 0.3, 0.45, 0.55, 0.7, 0.9}) {
    SCOPED_TRACE(part);
    ScanningSource source;
    source.lateness = {20000, 35000};
    source.shiftAt = kBase + 2000000000;  // two seconds in
    source.shiftBy = static_cast<uint64_t>(part * kP * 1e9);
    RetraceSchedule schedule(k60Hz);
    std::atomic<SInt32> status{0};
    std::vector<uint64_t> times;
    RunRetraceLoop(schedule, source, status, [&] {
      times.push_back(source.now);
      if (times.size() == 240) status.store(1);
    });
    ASSERT_EQ(times.size(), 240u);
    const double shifted = static_cast<double>(kBase - 3777777) + part * kP * 1e9;
    // The blank nearest each callback, counted on the new blanks.
    const auto frame = [&](uint64_t t) {
      return std::llround((static_cast<double>(t) - shifted) / (kP * 1e9) - 1200.0 / 1230.0);
    };
    for (size_t i = 1; i < times.size(); ++i) {
      const double interval = static_cast<double>(times[i] - times[i - 1]) * 1e-9;
      EXPECT_GE(interval, 0.5 * kP) << "callback " << i;
      EXPECT_LE(interval, 1.5 * kP) << "callback " << i;
      // After the jump, each callback on the next of the new blanks.
      if (times[i - 1] > kBase + 2000000000) {
        EXPECT_EQ(frame(times[i]), frame(times[i - 1]) + 1) << "callback " << i;
      }
    }
  }
}

TEST(RetraceLoop, AModeFasterThanTheScreenGivesNoFrameTwiceFromTheFirstCallback) {
  // A 75 Hz mode the server shows at 60 Hz: the schedule starts early and
  // waits for the blanks by the beam; once it did, its deadlines follow the
  // blank it landed on, so none comes between two blanks. From 40 phases.
  for (int k = 0; k < 40; ++k) {
    SCOPED_TRACE(k);
    ScanningSource source;
    source.period = 1.0 / 60.0;
    source.lateness = {20000, 60000};
    source.origin = kBase - static_cast<uint64_t>(source.period * 1e9 * k / 40.0);
    RetraceSchedule schedule(RetraceTiming::FromMode(ModeOf(1200, 75u << 16), 1230));
    std::atomic<SInt32> status{0};
    std::vector<double> fromBlank;
    RunRetraceLoop(schedule, source, status, [&] {
      fromBlank.push_back(source.FromBlank());
      if (fromBlank.size() == 60) status.store(1);
    });
    ASSERT_EQ(fromBlank.size(), 60u);
    // Every callback near a blank (the schedule settles onto it), never
    // half a frame away from one.
    for (size_t i = 0; i < fromBlank.size(); ++i) EXPECT_LT(std::fabs(fromBlank[i]), 0.25 * source.period) << "callback " << i;
  }
}

}  // namespace
