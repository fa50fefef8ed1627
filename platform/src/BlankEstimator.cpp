// The robust fit of a screen's vertical blank over the reports of a server.
#include "BlankEstimator.h"

#include <algorithm>
#include <cmath>

namespace qjv::platform {
namespace {

// Reports closer to the line than this always count, however tight the
// others lie (a clean stream has no spread to measure against).
constexpr double kFloorNs = 20000.0;
// Beyond this many spreads (scaled median absolute deviations) a report is
// left out of the refinement.
constexpr double kSpreads = 4.0;
// The factor that turns a median absolute deviation into a standard
// deviation for normally distributed values.
constexpr double kMadToSigma = 1.4826;

// The median of the first `n` values, which it reorders.
double Median(double* values, size_t n) {
  const size_t half = n / 2;
  std::nth_element(values, values + half, values + n);
  const double upper = values[half];
  if (n % 2 != 0) return upper;
  const double lower = *std::max_element(values, values + half);
  return 0.5 * (lower + upper);
}

// The mean of the middle half of the first `n` values, which it sorts.
double MiddleHalfMean(double* values, size_t n) {
  std::sort(values, values + n);
  const size_t low = n / 4;
  const size_t high = n - low;
  double sum = 0.0;
  for (size_t k = low; k < high; ++k) sum += values[k];
  return sum / static_cast<double>(high - low);
}

int64_t Signed(uint64_t a, uint64_t b) { return static_cast<int64_t>(a - b); }

}  // namespace

uint32_t LineSinceBlank(uint64_t sinceBlankNs, double periodNs, uint32_t height, uint32_t total) {
  if (!(periodNs > 0.0) || !std::isfinite(periodNs) || height == 0) return 0;
  const uint64_t lines = std::max(total, height);
  const double frames = static_cast<double>(sinceBlankNs) / periodNs;
  const double phase = frames - std::floor(frames);
  const auto line = static_cast<uint64_t>(phase * static_cast<double>(lines)) + height;
  return static_cast<uint32_t>(line % lines);
}

void BlankEstimator::Reset() {
  count_ = 0;
  next_ = 0;
  newestFrame_ = 0;
  newestTime_ = 0;
  rejectedInRow_ = 0;
  locked_ = false;
  offset_ = 0.0;
  period_ = 0.0;
}

void BlankEstimator::Add(uint64_t frame, uint64_t timeNs) {
  // A counter that went back or stood still, a clock that did, or a gap too
  // long to bridge: what came before says nothing about what comes now.
  if (count_ > 0 && (frame <= newestFrame_ || timeNs <= newestTime_ || frame - newestFrame_ > kLongestGap)) Reset();
  reports_[next_] = Report{frame, timeNs};
  next_ = (next_ + 1) % kWindow;
  count_ = std::min(count_ + 1, kWindow);
  newestFrame_ = frame;
  newestTime_ = timeNs;
  Fit();
  if (rejectedInRow_ >= kRestartAfter) {
    // The screen's timing changed: keep only the reports since the change.
    std::array<Report, kRestartAfter> recent;
    for (size_t k = 0; k < kRestartAfter; ++k) recent[k] = reports_[(next_ + kWindow - kRestartAfter + k) % kWindow];
    Reset();
    for (const Report& report : recent) {
      reports_[next_] = report;
      next_ = (next_ + 1) % kWindow;
      ++count_;
      newestFrame_ = report.frame;
      newestTime_ = report.time;
    }
    Fit();
    rejectedInRow_ = 0;
  }
}

void BlankEstimator::Fit() {
  const size_t n = count_;
  if (n < 2) {
    offset_ = 0.0;
    period_ = 0.0;
    locked_ = false;
    rejectedInRow_ = 0;
    return;
  }

  // The reports relative to the newest one, oldest first.
  std::array<double, kWindow>& x = x_;
  std::array<double, kWindow>& y = y_;
  const size_t first = (next_ + kWindow - n) % kWindow;
  for (size_t k = 0; k < n; ++k) {
    const Report& report = reports_[(first + k) % kWindow];
    x[k] = static_cast<double>(Signed(report.frame, newestFrame_));
    y[k] = static_cast<double>(Signed(report.time, newestTime_));
  }

  // The robust line: the median slope between reports half a window apart,
  // then the median offset at that slope.
  std::array<double, kWindow>& scratch = scratch_;
  const size_t half = n / 2;
  size_t slopes = 0;
  for (size_t k = 0; k + half < n; ++k) scratch[slopes++] = (y[k + half] - y[k]) / (x[k + half] - x[k]);
  double period = Median(scratch.data(), slopes);
  for (size_t k = 0; k < n; ++k) scratch[k] = y[k] - period * x[k];
  double offset = Median(scratch.data(), n);

  // How far reports lie from it, and which lie near enough to refine it.
  for (size_t k = 0; k < n; ++k) scratch[k] = std::fabs(y[k] - offset - period * x[k]);
  const double newestResidual = scratch[n - 1];
  std::array<double, kWindow>& residual = residual_;
  residual = scratch;
  const double spread = Median(scratch.data(), n) * kMadToSigma;
  const double limit = std::max(kFloorNs, kSpreads * spread);

  // Least squares over the reports near the line.
  double sx = 0.0;
  double sy = 0.0;
  size_t inliers = 0;
  for (size_t k = 0; k < n; ++k) {
    if (residual[k] > limit) continue;
    sx += x[k];
    sy += y[k];
    ++inliers;
  }
  if (inliers >= 2) {
    const double mx = sx / static_cast<double>(inliers);
    const double my = sy / static_cast<double>(inliers);
    double sxx = 0.0;
    double sxy = 0.0;
    for (size_t k = 0; k < n; ++k) {
      if (residual[k] > limit) continue;
      sxx += (x[k] - mx) * (x[k] - mx);
      sxy += (x[k] - mx) * (y[k] - my);
    }
    if (sxx > 0.0) {
      period = sxy / sxx;
      // The offset is the mean of the middle half of the offsets at that
      // slope, not the mean of all: a server's timer that fires late now
      // and then skews its reports, and the estimate should sit where most
      // blanks are reported.
      size_t k = 0;
      for (size_t i = 0; i < n; ++i)
        if (residual[i] <= limit) scratch[k++] = y[i] - period * x[i];
      offset = MiddleHalfMean(scratch.data(), k);
    }
  }

  rejectedInRow_ = newestResidual > limit ? rejectedInRow_ + 1 : 0;
  period_ = period;
  offset_ = offset;
  locked_ = inliers >= kLockReports && period > 0.0 && std::isfinite(period) && std::isfinite(offset);
}

double BlankEstimator::BlankOf(uint64_t frame) const {
  return static_cast<double>(newestTime_) + offset_ + period_ * static_cast<double>(Signed(frame, newestFrame_));
}

uint64_t BlankEstimator::LastBlank(uint64_t nowNs) const {
  double since = offset_;
  if (period_ > 0.0) {
    const double frames = std::floor((static_cast<double>(Signed(nowNs, newestTime_)) - offset_) / period_);
    since = offset_ + frames * period_;
  }
  return newestTime_ + static_cast<uint64_t>(std::llround(since));
}

}  // namespace qjv::platform
