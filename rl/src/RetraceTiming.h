// The arithmetic of vertical retrace timing: the frame's quantities, the
// wait until the bottom line, and the schedule of the per-frame loop that
// keeps its deadlines locked to the beam. The wait and the loop are written
// over a source of beam, time and sleep, so that the same code runs on the
// platform and on a controlled beam and clock.
#pragma once

#include <atomic>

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
  double lines = 0.0;     // H: the mode's height in lines
  double period = 0.0;    // P: seconds per frame
  double scanRate = 0.0;  // S: lines per second

  static RetraceTiming FromMode(const RLInfo& mode);

  // Seconds the beam takes from `beam` to the bottom line; a beam beyond the
  // bottom (in the vertical blank) counts as being at the top.
  double SecondsToBottom(UInt32 beam) const;
  // The correction of one wake-up of the loop, in seconds, from the beam
  // read on waking and the lateness of the wake-up (positive when late).
  // A wake-up 0.3 of a period or more from its deadline corrects nothing;
  // otherwise a beam in the upper half brings the next deadline forward by
  // the time of (beam + 10) lines, and one in the lower half, or beyond the
  // bottom, moves it by the time the beam takes to reach the bottom line.
  double Correction(double beam, double lateness) const;
};

// The deadlines of the per-frame loop. Each deadline advances from the
// previous one, not from the moment of waking, so delays do not accumulate.
class RetraceSchedule {
 public:
  explicit RetraceSchedule(const RetraceTiming& timing) : timing_(timing) {}

  // The first deadline: when the beam, at `beam` at time `now`, reaches the
  // bottom line.
  void Start(UInt32 beam, AbsoluteTime now);
  // One wake-up: the beam read on waking (not limited to the height), then
  // the time. Moves the deadline on by a period less the correction, which
  // it returns.
  double Wake(UInt32 beam, AbsoluteTime now);

  AbsoluteTime deadline() const { return deadline_; }
  const RetraceTiming& timing() const { return timing_; }

 private:
  RetraceTiming timing_;
  AbsoluteTime deadline_{0, 0};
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
    const UInt32 beam = source.Beam();
    schedule.Wake(beam, source.Now());
    callback();
  }
}
