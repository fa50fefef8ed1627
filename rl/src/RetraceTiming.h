// The arithmetic of vertical retrace timing: the frame's quantities, the
// wait until the bottom line, and the schedule of the per-frame loop that
// keeps its deadlines locked to the beam. The wait and the loop are written
// over a source of beam, time and sleep, so that the same code runs on the
// platform and on a controlled beam and clock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>

#include "platform/CoreServices.h"
#include "rl/RLTypes.h"

// Seconds to absolute time: nanoseconds truncated toward zero. A value that
// is not a positive number gives 0, one beyond the 64-bit range the largest
// time.
AbsoluteTime SecondsToAbsolute(double seconds);
// Absolute time to seconds.
double AbsoluteToSeconds(AbsoluteTime time);

// Sets a thread's scheduling (0: the calling thread): first the time-sharing
// flag, then, only if that worked, the importance. Returns the first nonzero
// result, or 0.
SInt32 RescheduleStdThread(UInt32 thread, SInt32 importance, SInt32 timeshare);

// The quantities of one display mode that the timing works from.
struct RetraceTiming {
  double lines = 0.0;       // H: the mode's height in lines
  double blankLines = 0.0;  // lines of the vertical blank, past the height
  double period = 0.0;      // P: seconds per frame
  double scanRate = 0.0;    // S: lines per second, over the whole frame

  // `verticalTotal` is the frame's lines, visible and blank (0 when the
  // display does not say). Without it the scan rate is taken over the
  // visible lines and the blank as 10 lines.
  static RetraceTiming FromMode(const RLInfo& mode, UInt32 verticalTotal = 0);

  // Seconds from the moment the beam reads `beam` until it next reaches the
  // bottom line (the start of the vertical blank). A beam reading is a whole
  // line; the beam is taken at the middle of it.
  double SecondsToBottom(UInt32 beam) const;
  // Seconds since the start of the vertical blank at the moment the beam
  // reads `beam` (the middle of that line): negative in the lower half of the
  // screen, before the blank; past the blank, in the upper half, counted from
  // the blank of the frame the beam now draws.
  double SinceBlank(double beam) const;
};

// The typical lateness of a thread's wake-ups: the mean of the middle third
// of the recent ones (about their median, as steady as it against the odd
// late one and steadier when the values fall into a few clusters), so that
// one late wake-up does not move it and the wake-ups' median lands where
// the loop aims. Its quantiles say how late most wake-ups are.
class LatenessFilter {
 public:
  static constexpr size_t kWindow = 31;
  // Adds one wake-up's lateness in seconds; returns the new typical one.
  double Add(double lateness);
  double typical() const { return typical_; }
  // How many wake-ups it has seen (at most kWindow count).
  size_t count() const { return count_; }
  // The recent value below which `fraction` of the recent ones lie (0
  // before any).
  double Quantile(double fraction) const;

 private:
  double recent_[kWindow] = {};
  double sorted_[kWindow] = {};
  size_t count_ = 0;
  size_t next_ = 0;
  double typical_ = 0.0;
};

// The deadlines of the per-frame loop. Each deadline advances from the
// previous one, not from the moment of waking, so delays do not accumulate.
// At every wake-up the beam says where the deadline fell against the start
// of the vertical blank; a filter (a phase and a period term, each bounded)
// moves the deadlines toward the blank less the typical lateness, so that
// the callbacks themselves land on the blank. The measurement does not
// depend on how late the wake-up was, so one late wake-up does not make the
// next one early.
//
// A sleep ends late by an amount that varies from one wake-up to the next
// (timer slack, the time to leave an idle state, a busy machine), and
// reading the beam takes time too. So the loop wakes a margin before the
// deadline (as late as most recent wake-ups plus their reading were), reads
// the beam within that margin and spins on the clock for the rest: the
// callback runs at the deadline however the sleep's lateness varied, and
// the margin costs only the spread of that lateness.
class RetraceSchedule {
 public:
  // How much of the measured phase error one frame corrects, and how much
  // of it goes into the period.
  static constexpr double kPhaseGain = 0.3;
  static constexpr double kPeriodGain = kPhaseGain * kPhaseGain / 4;
  // The largest phase error one frame acts on, in periods: a beam read
  // further from the blank than this says more about the reading than
  // about the schedule.
  static constexpr double kMostError = 0.25;
  // A phase error beyond this, in periods, means the loop is not locked:
  // the period is then also measured from blank to blank.
  static constexpr double kLockedError = 0.02;
  // A beam reading is measured by while it takes no longer than this
  // many times the typical reading, or than kLongRead, whichever is longer
  // (seconds). Readings of a beam that a server reports take their time.
  static constexpr double kReadSpread = 3.0;
  static constexpr double kLongRead = 50e-6;
  // The margin covers this share of recent wake-ups and their readings, and
  // is at most kMostMargin seconds or kMostMarginShare of a period: a
  // machine whose sleeps are later than that pays no more than it for the
  // spin, its callbacks are then as late as its wake-ups.
  static constexpr double kMarginQuantile = 0.9;
  // Spinning out the wake-ups' late tail lands the callbacks on the beam's
  // blank; where that blank itself lies from the true one by more (the
  // estimate of a server's jittery reports), the tail's precision is lost
  // in it. The margin then shrinks by the beam's uncertainty, down to this
  // share of the wake-ups: the callbacks are as late as a wake-up beyond it
  // by no more than the beam's own error, and the spin costs less.
  static constexpr double kLeastMarginQuantile = 0.5;
  static constexpr double kMostMargin = 1e-3;
  static constexpr double kMostMarginShare = 0.1;

  explicit RetraceSchedule(const RetraceTiming& timing) : timing_(timing), period_(timing.period) {}

  // The first deadline: when the beam, at `beam` at time `now`, reaches the
  // bottom line.
  void Start(UInt32 beam, AbsoluteTime now);
  // One wake-up: the beam read on waking (not limited to the height), then
  // the time; `before`, when given, the time read just before the beam. Moves
  // the deadline on by the period less the correction, which it returns
  // (seconds; positive brings the next deadline forward). A wake-up 0.3 of a
  // period or more from its deadline corrects nothing, nor does a beam
  // reading that took much longer than readings usually take (the thread was
  // interrupted while reading: when the beam was read is not known).
  double Wake(UInt32 beam, AbsoluteTime now, const AbsoluteTime* before = nullptr);

  // A callback that waited for its blank by the beam: it came at `landed`
  // instead of `due`, and the beam ran at `framePeriod` seconds a frame (0:
  // not measured). The next deadline moves by as much, the period toward
  // the measured one.
  void Landed(AbsoluteTime due, AbsoluteTime landed, double framePeriod);

  // How far the beam's blank may lie from the true one (seconds; 0: the
  // beam is exact as far as is known): the margin spins out no more of the
  // wake-ups' late tail than that leaves worth it.
  void SetBeamUncertainty(double seconds) { beamUncertainty_ = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0; }

  AbsoluteTime deadline() const { return deadline_; }
  // When to wake for the next deadline: the margin before it.
  AbsoluteTime wakeAt() const;
  // The margin, in seconds.
  double margin() const { return margin_; }
  const RetraceTiming& timing() const { return timing_; }
  // The period the deadlines now advance by, in seconds.
  double period() const { return period_; }
  // The typical lateness the deadlines lead the blank by, in seconds.
  double lead() const { return lateness_.typical(); }

 private:
  RetraceTiming timing_;
  AbsoluteTime deadline_{0, 0};
  double period_;
  LatenessFilter lateness_;
  LatenessFilter reading_;  // how long beam readings take
  LatenessFilter waking_;   // how late wake-ups and their readings end against the moment woken for
  double margin_ = 0.0;     // the margin of the current deadline
  double lastBlank_ = 0.0;  // the blank seen at the last wake-up, seconds; 0: none
  double beamUncertainty_ = 0.0;  // seconds
};

// A beam reading that has not changed for this long (seconds) is held
// still; readings closer together than kLeastSpan do not measure the
// beam's speed.
inline constexpr double kHeldBeam = 2e-3;
inline constexpr double kLeastSpan = 250e-6;
// Within the margin the beam is read again every kSpinStep seconds (a tenth
// of a line at 60 Hz and 1200 lines): where it lands is that close.
inline constexpr double kSpinStep = 2e-6;

// A source for the wait and the loop must offer:
//   UInt32 Beam();                        the line being drawn now
//   AbsoluteTime Now();                   the current time
//   bool SleepUntil(AbsoluteTime when);   false when the sleep was cut short
//                                         because the task is being stopped
//   bool SpinUntil(AbsoluteTime when);    the same, waiting on the clock (a
//                                         short wait, to the exact moment)
// and may offer:
//   double BeamUncertainty();             how far the beam's blank may lie
//                                         from the true one, seconds

// Sleeps until the beam reaches the bottom line, from one reading of it
// (the moment the mode's timing gives for that reading). A beam that is
// held still (a test's) has no moment of its own to wait for; this is it.
template <class Source>
void WaitForBottomLine(const RetraceTiming& timing, Source& source) {
  const UInt32 beam = source.Beam();
  const AbsoluteTime now = source.Now();
  source.SleepUntil(AddAbsoluteToAbsolute(now, SecondsToAbsolute(timing.SecondsToBottom(beam))));
}

// How a wait for the blank ends: at the blank, or cut short because the task
// is being stopped.
enum class Landing { kLanded, kStopped };

// Waits from a reading of the beam (`beam`, read at `at`) until the beam
// reaches the bottom line, the start of the vertical blank: sleeps until
// `margin` seconds before the moment the beam's speed gives for it, reads
// the beam again, and reads it until it gets there. The speed is the mode's
// scan rate at first, then the one measured between readings, so a screen
// whose beam runs at another rate than its mode says (a server's own clock)
// is followed all the same. It returns once the beam reads the bottom line
// or beyond, never before (or once the beam is back in the upper part: the
// blank went by while the thread slept). A reading at the bottom line or in
// the blank waits for the next blank: the blank it shows has begun already
// (a wait that follows one that ended on it would end on it again). `waking`,
// when given, learns how late its sleeps ended against the moments woken
// for; `framePeriod`, when given, gets the period the beam's measured speed
// gives (seconds; left alone when it was not measured).
template <class Source>
Landing LandOnBlank(const RetraceTiming& timing, Source& source, UInt32 beam, AbsoluteTime at, double margin,
                    LatenessFilter* waking = nullptr, double* framePeriod = nullptr) {
  const double bottom = timing.lines;
  // The moment this reading gives by the plain rule ((H - beam) / S), and the longest the wait may take.
  const double start = AbsoluteToSeconds(at);
  const double modelled = start + timing.SecondsToBottom(beam);
  const double latest = modelled + 3.0 * timing.period;
  if (!(timing.scanRate > 0)) return source.SpinUntil(SecondsToAbsolute(modelled)) ? Landing::kLanded : Landing::kStopped;
  const double frameLines = timing.scanRate * timing.period;
  double speed = timing.scanRate;
  bool measured = false;  // the speed is the beam's own, not the mode's
  double line = static_cast<double>(beam);
  double lineAt = start;
  bool visible = line < bottom;  // the part of the frame before the blank waited for has been seen
  double still = start;          // since when the beam has read `line`
  for (;;) {
    // Seconds from the last reading to the bottom line.
    const double toBottom = visible ? std::max(bottom - line - 0.5, 0.0) / speed
                                    : timing.SecondsToBottom(static_cast<UInt32>(line)) * timing.scanRate / speed;
    double wake = lineAt + toBottom - margin;
    // Until the beam's own speed is known, a sleep goes at most half the way:
    // a beam up to twice as fast as the mode says does not pass the blank
    // meanwhile, and the next reading measures it.
    if (!measured && toBottom / 2 > margin) wake = std::min(wake, lineAt + toBottom / 2);
    const double before = AbsoluteToSeconds(source.Now());
    bool slept = false;
    if (wake > before) {
      if (!source.SleepUntil(SecondsToAbsolute(wake))) return Landing::kStopped;
      slept = true;
    } else if (!source.SpinUntil(SecondsToAbsolute(before + kSpinStep))) {
      // Within the margin: a short spin on the clock between readings.
      return Landing::kStopped;
    }
    beam = source.Beam();
    const double now = AbsoluteToSeconds(source.Now());
    if (slept && waking != nullptr) waking->Add(now - wake);
    const double next = static_cast<double>(beam);
    if (next != line) {
      still = now;
    } else if (now - still > kHeldBeam || now > latest) {
      // A beam that does not move, or a wait gone on too long: the moment
      // the mode's timing gave is as good as any.
      return source.SpinUntil(SecondsToAbsolute(modelled)) ? Landing::kLanded : Landing::kStopped;
    }
    if (visible && (next >= bottom || next < line)) {
      // At the blank, or slept through it.
      if (framePeriod != nullptr && measured) *framePeriod = frameLines / speed;
      return Landing::kLanded;
    }
    // The lines gone by since the last reading (from the blank to above it:
    // across the end of the frame).
    const double advance = next >= line ? next - line : frameLines - line + next;
    if (now - lineAt > kLeastSpan && advance > 0) {
      speed = std::clamp(advance / (now - lineAt), 0.5 * timing.scanRate, 2.0 * timing.scanRate);
      measured = true;
    }
    if (next < bottom) visible = true;
    line = next;
    lineAt = now;
  }
}

// The per-frame loop: settles for 10 ms, aligns the first deadline to the
// beam, then once per frame wakes a margin before the deadline, measures
// the beam, moves the deadline on, waits out the rest of the margin and
// calls `callback`. When the beam says the blank is later than the deadline
// (the schedule runs early: its period is not yet the screen's, or the beam
// has just begun to follow the reported blanks), it waits for the blank by
// the beam instead, so that no callback comes before its blank. Runs while
// `status` is 0 and no wait is cut short.
template <class Source, class Callback>
void RunRetraceLoop(RetraceSchedule& schedule, Source& source, const std::atomic<SInt32>& status,
                    Callback&& callback) {
  if (!source.SleepUntil(AddAbsoluteToAbsolute(source.Now(), SecondsToAbsolute(0.01)))) return;
  const UInt32 firstBeam = source.Beam();
  schedule.Start(firstBeam, source.Now());
  // The beam's uncertainty changes slowly (with the reports behind it): it
  // is asked for every kUncertaintyEvery frames.
  constexpr unsigned kUncertaintyEvery = 16;
  unsigned frame = 0;
  while (status.load() == 0) {
    if constexpr (requires { source.BeamUncertainty(); }) {
      if (frame++ % kUncertaintyEvery == 0) schedule.SetBeamUncertainty(source.BeamUncertainty());
    }
    const AbsoluteTime due = schedule.deadline();
    const double margin = schedule.margin();
    if (!source.SleepUntil(schedule.wakeAt())) return;
    const AbsoluteTime before = source.Now();
    const UInt32 beam = source.Beam();
    const AbsoluteTime readAt = source.Now();
    schedule.Wake(beam, readAt, &before);
    // A reading that took long (the thread was interrupted) says nothing
    // of when the blank comes.
    const double sinceBlank = schedule.timing().SinceBlank(static_cast<double>(beam));
    const double blankAt = AbsoluteToSeconds(readAt) - sinceBlank;
    const bool quick = AbsoluteToSeconds(readAt) - AbsoluteToSeconds(before) <= RetraceSchedule::kLongRead;
    if (quick && sinceBlank < 0 &&
        blankAt > AbsoluteToSeconds(due) + schedule.timing().period * RetraceSchedule::kLockedError) {
      double measured = 0.0;
      if (LandOnBlank(schedule.timing(), source, beam, readAt, margin, nullptr, &measured) != Landing::kLanded) return;
      // The schedule was early: the next deadline follows from the blank
      // landed on, at the period the beam ran at.
      schedule.Landed(due, source.Now(), measured);
    } else if (!source.SpinUntil(due)) {
      return;
    }
    callback();
  }
}