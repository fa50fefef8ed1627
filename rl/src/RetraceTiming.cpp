// The arithmetic of vertical retrace timing and the thread scheduling of the
// retrace task.
#include "RetraceTiming.h"

#include <algorithm>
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

RetraceTiming RetraceTiming::FromMode(const RLInfo& mode, UInt32 verticalTotal) {
  RetraceTiming timing;
  timing.lines = static_cast<double>(mode.height);
  // Without the frame's total the visible lines stand in for it and the
  // blank is taken as 10 lines.
  const bool haveTotal = verticalTotal > mode.height;
  const double total = haveTotal ? static_cast<double>(verticalTotal) : timing.lines;
  timing.blankLines = haveTotal ? total - timing.lines : 10.0;
  timing.period = 65536.0 / static_cast<double>(mode.refreshRate);
  timing.scanRate = static_cast<double>(mode.refreshRate) * total * 0.0000152587890625;
  return timing;
}

double RetraceTiming::SecondsToBottom(UInt32 beam) const {
  const double line = static_cast<double>(beam);
  const double frameLines = scanRate * period;
  double toBottom;
  if (line <= lines)
    toBottom = std::max(lines - line - 0.5, 0.0);
  else if (line < frameLines - 0.5)
    // In the vertical blank: the rest of it, then a whole screen.
    toBottom = frameLines - line - 0.5 + lines;
  else
    // Beyond the frame as the mode knows it: counted from the top.
    toBottom = lines;
  const double seconds = toBottom / scanRate;
  return std::isfinite(seconds) ? seconds : 0.0;
}

double RetraceTiming::SinceBlank(double beam) const {
  const double middle = beam + 0.5;
  // The upper half is past the blank of this frame: the blank's lines and
  // the ones drawn since.
  const double since = lines * 0.5 > beam ? (middle + blankLines) / scanRate : (middle - lines) / scanRate;
  // A mode without a height has no scan rate; its frames then simply follow
  // the period.
  return std::isfinite(since) ? since : 0.0;
}

double LatenessFilter::Add(double lateness) {
  recent_[next_] = lateness;
  next_ = (next_ + 1) % kWindow;
  if (count_ < kWindow) ++count_;
  // An insertion sort of at most kWindow values; the loop allocates nothing.
  for (size_t k = 0; k < count_; ++k) {
    size_t at = k;
    for (; at > 0 && sorted_[at - 1] > recent_[k]; --at) sorted_[at] = sorted_[at - 1];
    sorted_[at] = recent_[k];
  }
  // The mean of the middle third.
  const size_t low = count_ / 3;
  const size_t high = count_ - low;
  double sum = 0.0;
  for (size_t k = low; k < high; ++k) sum += sorted_[k];
  typical_ = sum / static_cast<double>(high - low);
  return typical_;
}

double LatenessFilter::Quantile(double fraction) const {
  if (count_ == 0) return 0.0;
  const double at = std::clamp(fraction, 0.0, 1.0) * static_cast<double>(count_ - 1);
  return sorted_[static_cast<size_t>(std::ceil(at))];
}

void RetraceSchedule::Start(UInt32 beam, AbsoluteTime now) {
  deadline_ = AddAbsoluteToAbsolute(now, SecondsToAbsolute(timing_.SecondsToBottom(beam)));
  margin_ = 0.0;
}

AbsoluteTime RetraceSchedule::wakeAt() const {
  const double deadline = AbsoluteToSeconds(deadline_);
  return SecondsToAbsolute(std::max(deadline - margin_, 0.0));
}

double RetraceSchedule::Wake(UInt32 beam, AbsoluteTime now, const AbsoluteTime* before) {
  const double wokeAt = AbsoluteToSeconds(now);
  const double deadline = AbsoluteToSeconds(deadline_);
  const double lateness = wokeAt - deadline;
  // The beam was read between the two times; a beam query answers for the
  // moment it returns, so the later one counts.
  const double readFrom = before != nullptr ? std::min(AbsoluteToSeconds(*before), wokeAt) : wokeAt;
  const double readAt = wokeAt;
  const double took = wokeAt - readFrom;
  const double usual = reading_.typical();
  reading_.Add(took);
  // How late the wake-up and its reading ended against the moment woken
  // for: what the margin has to cover.
  waking_.Add(readAt - (deadline - margin_));
  double correction = 0.0;
  if (timing_.period * 0.3 > std::fabs(lateness) && took <= std::max(kLongRead, kReadSpread * usual)) {
    // Where the deadline fell against the blank, whatever the lateness: the
    // beam was read that late after it. Positive: after the blank.
    const double sinceBlank = timing_.SinceBlank(static_cast<double>(beam));
    // Woken within the margin, the callback waits for the deadline: only a
    // wake-up that ended after it makes the callback late.
    const double error = sinceBlank - (readAt - deadline) + lateness_.Add(std::max(lateness, 0.0));
    const double most = timing_.period * kMostError;
    const double bounded = std::clamp(error, -most, most);
    correction = kPhaseGain * bounded;
    period_ -= kPeriodGain * bounded;
    // Far from the blank the screen may run at another rate than its mode
    // says (a server's own clock): then the time between the blanks seen at
    // two wake-ups, over the whole frames between them, says what the
    // period is.
    const double blank = readAt - sinceBlank;
    if (std::fabs(error) > timing_.period * kLockedError && lastBlank_ > 0.0) {
      const double interval = blank - lastBlank_;
      const double frames = std::round(interval / period_);
      if (frames >= 1.0) {
        const double measured = interval / frames;
        if (std::fabs(measured - period_) < period_ * 0.3) period_ += kPeriodGain * 8 * (measured - period_);
      }
    }
    lastBlank_ = blank;
    period_ = std::clamp(period_, timing_.period * 0.5, timing_.period * 2.0);
  } else {
    lastBlank_ = 0.0;
  }
  // The period term may have moved the deadline past zero on a mode too
  // short for its correction; SecondsToAbsolute makes that no advance.
  deadline_ = AddAbsoluteToAbsolute(deadline_, SecondsToAbsolute(period_ - correction));
  const double tail = std::max(waking_.Quantile(kMarginQuantile) - beamUncertainty_,
                               waking_.Quantile(kLeastMarginQuantile));
  margin_ = std::clamp(tail, 0.0, std::min(kMostMargin, timing_.period * kMostMarginShare));
  return correction;
}

void RetraceSchedule::Landed(AbsoluteTime due, AbsoluteTime landed, double framePeriod) {
  const double late = AbsoluteToSeconds(landed) - AbsoluteToSeconds(due);
  if (late > 0.0) deadline_ = AddAbsoluteToAbsolute(deadline_, SecondsToAbsolute(late));
  if (framePeriod > 0.0 && std::isfinite(framePeriod))
    period_ = std::clamp(framePeriod, timing_.period * 0.5, timing_.period * 2.0);
  // The blank seen at the last wake-up was the schedule's, not the beam's.
  lastBlank_ = 0.0;
}
