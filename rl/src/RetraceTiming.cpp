// The arithmetic of vertical retrace timing and the thread scheduling of the
// retrace task.
#include "RetraceTiming.h"

#include <cmath>
#include <cstdint>

#include "platform/MachPolicy.h"

namespace {

uint64_t ToNanoseconds(UnsignedWide time) { return (static_cast<uint64_t>(time.hi) << 32) | time.lo; }

UnsignedWide FromNanoseconds(uint64_t nanoseconds) {
  return UnsignedWide{static_cast<UInt32>(nanoseconds & 0xFFFFFFFFu), static_cast<UInt32>(nanoseconds >> 32)};
}

}  // namespace

AbsoluteTime SecondsToAbsolute(double seconds) {
  const double nanoseconds = seconds * 1000000000.0;
  uint64_t count = 0;
  // A negative or undefined span (a correction larger than a period on a
  // very short mode, a mode without a height) is no span at all; converting
  // it as it stands would be undefined.
  if (nanoseconds >= 18446744073709551616.0)
    count = UINT64_MAX;
  else if (nanoseconds > 0.0)
    count = static_cast<uint64_t>(nanoseconds);
  return NanosecondsToAbsolute(FromNanoseconds(count));
}

double AbsoluteToSeconds(AbsoluteTime time) {
  return static_cast<double>(ToNanoseconds(AbsoluteToNanoseconds(time))) * 0.000000001;
}

SInt32 RescheduleStdThread(UInt32 thread, SInt32 importance, SInt32 timeshare) {
  const thread_act_t target = thread != 0 ? thread : mach_thread_self();
  SInt32 word = timeshare;
  const kern_return_t extended = thread_policy_set(target, THREAD_EXTENDED_POLICY, &word, 1);
  if (extended != KERN_SUCCESS) return extended;
  word = importance;
  return thread_policy_set(target, THREAD_PRECEDENCE_POLICY, &word, 1);
}

RetraceTiming RetraceTiming::FromMode(const RLInfo& mode) {
  RetraceTiming timing;
  timing.lines = static_cast<double>(mode.height);
  timing.period = 65536.0 / static_cast<double>(mode.refreshRate);
  timing.scanRate = static_cast<double>(mode.refreshRate) * static_cast<double>(mode.height) * 0.0000152587890625;
  return timing;
}

double RetraceTiming::SecondsToBottom(UInt32 beam) const {
  double line = static_cast<double>(beam);
  if (line > lines) line = 0.0;
  return (lines - line) / scanRate;
}

double RetraceTiming::Correction(double beam, double lateness) const {
  double correction = 0.0;
  if (period * 0.3 > std::fabs(lateness)) {
    if (lines * 0.5 > beam)
      correction = (beam + 10.0) / scanRate;
    else
      correction = (beam - lines) / scanRate;
  }
  // A mode without a height has no scan rate; its frames then simply follow
  // the period.
  if (!std::isfinite(correction)) correction = 0.0;
  return correction;
}

void RetraceSchedule::Start(UInt32 beam, AbsoluteTime now) {
  deadline_ = AddAbsoluteToAbsolute(now, SecondsToAbsolute(timing_.SecondsToBottom(beam)));
}

double RetraceSchedule::Wake(UInt32 beam, AbsoluteTime now) {
  const double lateness = AbsoluteToSeconds(now) - AbsoluteToSeconds(deadline_);
  const double correction = timing_.Correction(static_cast<double>(beam), lateness);
  deadline_ = AddAbsoluteToAbsolute(deadline_, SecondsToAbsolute(timing_.period - correction));
  return correction;
}
