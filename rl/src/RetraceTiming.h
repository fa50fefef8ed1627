// The arithmetic of vertical retrace timing: the frame's quantities, the
// wait until the bottom line, and the schedule of the per-frame loop that
// keeps its deadlines locked to the beam. The wait and the loop are written
// over a source of beam, time and sleep, so that the same code runs on the
// platform and on a controlled beam and clock.
#pragma once

#include <atomic>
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
// the loop aims. The loop sleeps this much
// before the moment it aims at.
class LatenessFilter {
 public:
  static constexpr size_t kWindow = 31;
  // Adds one wake-up's lateness in seconds; returns the new typical one.
  double Add(double lateness);
  double typical() const { return typical_; }

 private:
  double recent_[kWindow] = {};
  size_t count_ = 0;
  size_t next_ = 0;
  double typical_ = 0.0;
};

// The deadlines of the per-frame loop. Each deadline advances from the
// previous one, not from the moment of waking, so delays do not accumulate.
// At every wake-up the beam says where the deadline fell against the start
// of the vertical blank; a filter (a phase and a period term, each bounded)
// moves the deadlines toward the blank less the typical lateness, so that
// the wake-ups themselves land on the blank. The measurement does not depend
// on how late the wake-up was, so one late wake-up does not make the next
// one early.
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

  AbsoluteTime deadline() const { return deadline_; }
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
  double lastBlank_ = 0.0;  // the blank seen at the last wake-up, seconds; 0: none
};

// A source for the wait and the loop must offer:
//   UInt32 Beam();                        the line being drawn now
//   AbsoluteTime Now();                   the current time
//   bool SleepUntil(AbsoluteTime when);   false when the sleep was cut short
//                                         because the task is being stopped

// Sleeps until the beam reaches the bottom line.
template <class Source>
void WaitForBottomLine(const RetraceTiming& timing, Source& source) {
  const UInt32 beam = source.Beam();
  const AbsoluteTime now = source.Now();
  source.SleepUntil(AddAbsoluteToAbsolute(now, SecondsToAbsolute(timing.SecondsToBottom(beam))));
}

// The per-frame loop: settles for 10 ms, aligns the first deadline to the
// beam, then once per frame sleeps to the deadline, measures the beam,
// moves the deadline on and calls `callback`. Runs while `status` is 0 and
// no sleep is cut short.
template <class Source, class Callback>
void RunRetraceLoop(RetraceSchedule& schedule, Source& source, const std::atomic<SInt32>& status,
                    Callback&& callback) {
  if (!source.SleepUntil(AddAbsoluteToAbsolute(source.Now(), SecondsToAbsolute(0.01)))) return;
  const UInt32 firstBeam = source.Beam();
  schedule.Start(firstBeam, source.Now());
  while (status.load() == 0) {
    if (!source.SleepUntil(schedule.deadline())) return;
    const AbsoluteTime before = source.Now();
    const UInt32 beam = source.Beam();
    schedule.Wake(beam, source.Now(), &before);
    callback();
  }
}
