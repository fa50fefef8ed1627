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

int64_t Signed(uint64_t a, uint64_t b) { return static_cast<int64_t>(a - b); }

// The robust line through `n` points (x, y): the median slope between
// points half of them apart, then the median offset at that slope; then the
// slope by least squares over the points near that line. `residual` gets
// each point's distance from the robust line, `limit` how near counts as
// near; the result is the number of points near it. `scratch` holds `n`.
size_t RobustLine(const double* x, const double* y, size_t n, double* scratch, double* residual, double* slope,
                  double* offset, double* limit) {
  const size_t half = n / 2;
  size_t slopes = 0;
  for (size_t k = 0; k + half < n; ++k) scratch[slopes++] = (y[k + half] - y[k]) / (x[k + half] - x[k]);
  *slope = Median(scratch, slopes);
  for (size_t k = 0; k < n; ++k) scratch[k] = y[k] - *slope * x[k];
  *offset = Median(scratch, n);

  for (size_t k = 0; k < n; ++k) residual[k] = std::fabs(y[k] - *offset - *slope * x[k]);
  std::copy(residual, residual + n, scratch);
  const double spread = Median(scratch, n) * kMadToSigma;
  *limit = std::max(kFloorNs, kSpreads * spread);

  double sx = 0.0;
  double sy = 0.0;
  size_t inliers = 0;
  for (size_t k = 0; k < n; ++k) {
    if (residual[k] > *limit) continue;
    sx += x[k];
    sy += y[k];
    ++inliers;
  }
  if (inliers < 2) return inliers;
  const double mx = sx / static_cast<double>(inliers);
  const double my = sy / static_cast<double>(inliers);
  double sxx = 0.0;
  double sxy = 0.0;
  for (size_t k = 0; k < n; ++k) {
    if (residual[k] > *limit) continue;
    sxx += (x[k] - mx) * (x[k] - mx);
    sxy += (x[k] - mx) * (y[k] - my);
  }
  if (sxx > 0.0) *slope = sxy / sxx;
  return inliers;
}

// The `count` reports of a ring whose next free place is `next`, oldest
// first, as frames and nanoseconds relative to the newest report.
template <class Ring>
void Relative(const Ring& ring, size_t count, size_t next, uint64_t newestFrame, uint64_t newestTime, double* x,
              double* y) {
  const size_t size = ring.size();
  const size_t first = (next + size - count) % size;
  for (size_t k = 0; k < count; ++k) {
    const auto& report = ring[(first + k) % size];
    x[k] = static_cast<double>(Signed(report.frame, newestFrame));
    y[k] = static_cast<double>(Signed(report.time, newestTime));
  }
}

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
  sparseCount_ = 0;
  sparseNext_ = 0;
  sparseFitted_ = false;
  newestFrame_ = 0;
  newestTime_ = 0;
  rejectedInRow_ = 0;
  locked_ = false;
  offset_ = 0.0;
  period_ = 0.0;
  uncertainty_ = 0.0;
  widening_ = 1.0;
  limit_ = 0.0;
  sinceFit_ = 0;
  sums_ = Sums{};
  sparseSlope_ = false;
}

void BlankEstimator::Add(uint64_t frame, uint64_t timeNs) {
  // A counter that went back or stood still, a clock that did, or a gap too
  // long to bridge: what came before says nothing about what comes now.
  if (count_ > 0 && (frame <= newestFrame_ || timeNs <= newestTime_ || frame - newestFrame_ > kLongestGap)) Reset();
  // Where the line put this blank before it came.
  const double predicted = count_ > 0 ? BlankOf(frame) : 0.0;
  if (count_ == kWindow && near_[next_]) sums_.Take(reports_[next_], baseFrame_, baseTime_, -1.0);
  reports_[next_] = Report{frame, timeNs};
  const size_t slot = next_;
  next_ = (next_ + 1) % kWindow;
  count_ = std::min(count_ + 1, kWindow);
  if (frame % kSparseEvery == 0) {
    sparse_[sparseNext_] = Report{frame, timeNs};
    sparseNext_ = (sparseNext_ + 1) % kSparseWindow;
    sparseCount_ = std::min(sparseCount_ + 1, kSparseWindow);
    sparseFitted_ = false;
  }
  newestFrame_ = frame;
  newestTime_ = timeNs;
  if (locked_ && ++sinceFit_ < kRefitEvery)
    Update(slot, static_cast<double>(timeNs) - predicted);
  else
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

void BlankEstimator::Sums::Take(const Report& report, uint64_t baseFrame, uint64_t baseTime, double sign) {
  const double x = static_cast<double>(Signed(report.frame, baseFrame));
  const double y = static_cast<double>(Signed(report.time, baseTime));
  n += sign;
  sx += sign * x;
  sy += sign * y;
  sxx += sign * x * x;
  sxy += sign * x * y;
  syy += sign * y * y;
}

double BlankEstimator::SparsePeriod() {
  // Where the sparse history reaches well beyond the window, its slope is
  // the better one: the estimate is wanted at the newest end of the window,
  // and a slope fitted over the window alone carries its error there.
  // Its slope changes only when a sparse report comes (one report in
  // kSparseEvery), so it is fitted then and kept.
  if (sparseCount_ < kLockReports) return 0.0;
  const Report& oldest = sparse_[(sparseNext_ + kSparseWindow - sparseCount_) % kSparseWindow];
  const Report& oldestNow = reports_[(next_ + kWindow - count_) % kWindow];
  if (Signed(oldest.frame, newestFrame_) > Signed(oldestNow.frame, newestFrame_) - static_cast<int64_t>(count_))
    return 0.0;
  if (!sparseFitted_) {
    Relative(sparse_, sparseCount_, sparseNext_, newestFrame_, newestTime_, sparseX_.data(), sparseY_.data());
    double sparseOffset = 0.0, sparseLimit = 0.0;
    sparsePeriod_ = 0.0;
    if (RobustLine(sparseX_.data(), sparseY_.data(), sparseCount_, scratch_.data(), sparseResidual_.data(),
                   &sparsePeriod_, &sparseOffset, &sparseLimit) < kLockReports ||
        !(sparsePeriod_ > 0.0) || !std::isfinite(sparsePeriod_))
      sparsePeriod_ = 0.0;
    sparseFitted_ = true;
  }
  return sparsePeriod_;
}

void BlankEstimator::Settle(double slope) {
  // The offset is the mean offset, at the period, of the reports near the
  // line: the least-squares line's, which a server's frame clock is.
  const double sparse = SparsePeriod();
  const double period = sparse > 0.0 ? sparse : slope;
  const double offset = (sums_.sy - period * sums_.sx) / sums_.n;
  // From the base's frame and time to the newest report's.
  offset_ = offset + static_cast<double>(Signed(baseTime_, newestTime_)) +
            period * static_cast<double>(Signed(newestFrame_, baseFrame_));
  period_ = period;
  sparseSlope_ = sparse > 0.0;
  locked_ = sums_.n >= static_cast<double>(kLockReports) && period > 0.0 && std::isfinite(period) &&
            std::isfinite(offset_);
  // The spread of the reports about the least-squares line, and from it the
  // standard error of that line at the newest report (its offset's and its
  // slope's, which grows with the distance from the reports' middle).
  uncertainty_ = 0.0;
  const double n = sums_.n;
  const double spreadX = sums_.sxx - sums_.sx * sums_.sx / n;
  if (locked_ && n > 2.0 && spreadX > 0.0) {
    const double spreadXY = sums_.sxy - sums_.sx * sums_.sy / n;
    const double spreadY = sums_.syy - sums_.sy * sums_.sy / n;
    const double variance = std::max(0.0, (spreadY - spreadXY * spreadXY / spreadX) / (n - 2.0));
    // With the sparse history's period, fitted over far more frames, the
    // slope's share is next to nothing.
    const double fromMiddle = sparse > 0.0 ? 0.0 : static_cast<double>(Signed(newestFrame_, baseFrame_)) - sums_.sx / n;
    uncertainty_ = widening_ * std::sqrt(variance * (1.0 / n + fromMiddle * fromMiddle / spreadX));
  }
}

double BlankEstimator::Widening() const {
  // The residuals of the reports near the line, about the line, summed per
  // run of kBlockFrames frames. Independent errors of variance s^2 give run
  // means whose variance is s^2 / (the run's reports); errors that go
  // together give more. The ratio of the two (at least 1) is how much the
  // variance of the line's offset is understated by the count of reports.
  const size_t n = count_;
  if (!locked_ || n < kLockReports) return 1.0;
  const size_t first = (next_ + kWindow - n) % kWindow;
  double squares = 0.0, used = 0.0;
  double blockSquares = 0.0, blocks = 0.0;
  double sum = 0.0, inBlock = 0.0;
  uint64_t block = 0;
  bool open = false;
  const auto close = [&] {
    // Runs with fewer than half their frames say little of their mean.
    if (open && inBlock * 2.0 >= static_cast<double>(kBlockFrames)) {
      blockSquares += sum * sum / inBlock;
      blocks += 1.0;
    }
    sum = 0.0;
    inBlock = 0.0;
  };
  for (size_t k = 0; k < n; ++k) {
    const size_t slot = (first + k) % kWindow;
    if (!near_[slot]) continue;
    const Report& report = reports_[slot];
    const double residual = static_cast<double>(Signed(report.time, newestTime_)) - offset_ -
                            period_ * static_cast<double>(Signed(report.frame, newestFrame_));
    squares += residual * residual;
    used += 1.0;
    if (!open || report.frame / kBlockFrames != block) {
      close();
      block = report.frame / kBlockFrames;
      open = true;
    }
    sum += residual;
    inBlock += 1.0;
  }
  close();
  if (blocks < static_cast<double>(kLeastBlocks) || !(squares > 0.0)) return 1.0;
  // Each run's sum of residuals squared over its count has the expectation
  // s^2 for independent errors: their mean over the runs against s^2.
  const double ratio = (blockSquares / blocks) / (squares / used);
  return std::sqrt(std::clamp(ratio, 1.0, 64.0));
}

double BlankEstimator::LimitFor(uint64_t frame) const {
  // The line is known only as well as its reports fix it: a report some
  // frames past them lies off it by the slope's error too. The limit grows
  // as the line's prediction interval does (the spread of one report and
  // the line's own standard error there), so that a few frames' gap after
  // a handful of jittery reports is not taken for a change of timing.
  const double n = sums_.n;
  if (sparseSlope_ || n < 3.0) return limit_;
  const double spreadX = sums_.sxx - sums_.sx * sums_.sx / n;
  if (!(spreadX > 0.0)) return limit_;
  const double fromMiddle = static_cast<double>(Signed(frame, baseFrame_)) - sums_.sx / n;
  return limit_ * std::sqrt(1.0 + 1.0 / n + fromMiddle * fromMiddle / spreadX);
}

void BlankEstimator::CountOffLine(bool off, double side) {
  // A timing that changed puts its blanks all before the line, or all after
  // it; a jittery server's reports stray to either side by turns, and a run
  // of them off the line is not a new timing unless they agree on the side.
  if (!off) {
    rejectedInRow_ = 0;
    return;
  }
  const bool later = side > 0.0;
  rejectedInRow_ = rejectedInRow_ > 0 && later == rejectedLater_ ? rejectedInRow_ + 1 : 1;
  rejectedLater_ = later;
}

void BlankEstimator::Update(size_t slot, double residual) {
  // Between full fits: the newest report joins the sums when it lies near
  // the line as it stood, and the line is the least-squares one through
  // the reports near it (the one leaving the window has left the sums).
  near_[slot] = std::fabs(residual) <= LimitFor(reports_[slot].frame);
  CountOffLine(!near_[slot], residual);
  if (near_[slot]) sums_.Take(reports_[slot], baseFrame_, baseTime_, 1.0);
  if (sums_.n < 2.0) {
    Fit();
    return;
  }
  const double spread = sums_.n * sums_.sxx - sums_.sx * sums_.sx;
  const double slope = spread > 0.0 ? (sums_.n * sums_.sxy - sums_.sx * sums_.sy) / spread : period_;
  Settle(slope);
}

void BlankEstimator::Fit() {
  sinceFit_ = 0;
  const size_t n = count_;
  if (n < 2) {
    offset_ = 0.0;
    period_ = 0.0;
    locked_ = false;
    rejectedInRow_ = 0;
    return;
  }

  std::array<double, kWindow>& x = x_;
  std::array<double, kWindow>& y = y_;
  Relative(reports_, n, next_, newestFrame_, newestTime_, x.data(), y.data());
  double period = 0.0;
  double offset = 0.0;
  double limit = 0.0;
  RobustLine(x.data(), y.data(), n, scratch_.data(), residual_.data(), &period, &offset, &limit);
  const double newestResidual = residual_[n - 1];

  // The sums of the reports near the line, from the newest report on, for
  // the updates until the next full fit.
  baseFrame_ = newestFrame_;
  baseTime_ = newestTime_;
  limit_ = limit;
  sums_ = Sums{};
  const size_t first = (next_ + kWindow - n) % kWindow;
  for (size_t k = 0; k < n; ++k) {
    const size_t slot = (first + k) % kWindow;
    near_[slot] = residual_[k] <= limit;
    if (near_[slot]) sums_.Take(reports_[slot], baseFrame_, baseTime_, 1.0);
  }
  CountOffLine(newestResidual > limit, y[n - 1] - offset - period * x[n - 1]);
  if (sums_.n < 2.0) {
    period_ = period;
    offset_ = offset;
    locked_ = false;
    return;
  }
  // The line first, then how its reports' errors go together about it, and
  // the standard error with that.
  widening_ = 1.0;
  Settle(period);
  widening_ = Widening();
  Settle(period);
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
