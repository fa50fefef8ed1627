// An estimate of a screen's vertical blank from the blanks a server reports:
// the frame period and the phase, fitted over the most recent reports. Each
// report is a frame counter and the time of that frame's blank on the
// monotonic clock. Single reports jitter (a server's timer fires late, an
// event is read late, one goes missing), so the fit is robust: a straight
// line through the window's reports, found from the median of the slopes
// between them, then refined over the reports that lie near it by least
// squares (a report far from the line, the odd late one, moves nothing).
// That robust fit runs once every kRefitEvery reports once locked; in
// between, each report that lies near the line joins running sums over the
// window and the least-squares line is taken from them, so a report costs
// a few additions rather than a pass over the window. A sparse history of every 16th
// report over about a minute gives the slope once it reaches well beyond the
// window: the estimate is wanted at the newest report, where a slope fitted
// over the window alone would carry its error. A report far from the line
// moves nothing; several in a row mean the screen's timing changed, and the
// fit starts again from them.
//
// Not thread-safe: its owner guards it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qjv::platform {

// The line the beam reaches `sinceBlankNs` after the start of a vertical
// blank, on a screen of `height` visible lines and `total` lines a frame
// (the blank starts at line `height`) that takes `periodNs` a frame. 0
// without a usable period or height.
uint32_t LineSinceBlank(uint64_t sinceBlankNs, double periodNs, uint32_t height, uint32_t total);

class BlankEstimator {
 public:
  // Reports kept for the fit (about eight seconds at 60 Hz): the estimate's
  // error shrinks with the root of their number, and a line follows a
  // clock's drift over that long.
  static constexpr size_t kWindow = 512;
  // A gap of more frames than this since the last report is not bridged:
  // the fit starts again.
  static constexpr uint64_t kLongestGap = 128;
  // The sparse history: every kSparseEvery-th frame's report, the last
  // kSparseWindow of them (about 68 seconds at 60 Hz).
  static constexpr uint64_t kSparseEvery = 16;
  static constexpr size_t kSparseWindow = 256;
  // Reports needed before the estimate is used.
  static constexpr size_t kLockReports = 4;
  // Reports in a row far from the line, all on one side of it, that make the
  // fit start again: as many as the lock needs, so that the fit that starts
  // again from them is locked at once.
  static constexpr size_t kRestartAfter = kLockReports;
  // Once locked, the robust fit runs again at every kRefitEvery-th report.
  static constexpr size_t kRefitEvery = 32;
  // Reports whose errors are not independent (a server that reports the
  // blanks asked for at one moment all early or all late by the same
  // amount) fix the line less well than their number says. The robust fit
  // compares the spread of the residuals' means over runs of kBlockFrames
  // frames with what independent reports would give, over kLeastBlocks
  // runs at least, and widens the standard error by the root of the ratio.
  static constexpr uint64_t kBlockFrames = 16;
  static constexpr size_t kLeastBlocks = 4;

  // Adds the blank of frame `frame` at `timeNs`. A counter or a time that
  // does not move forward (the server restarted its count, a screen was
  // switched) starts the fit again from this report.
  void Add(uint64_t frame, uint64_t timeNs);
  // Forgets every report.
  void Reset();

  // Whether enough reports agree for the estimate to be used.
  bool Locked() const { return locked_; }
  // The fitted frame period in nanoseconds (0 before two reports).
  double Period() const { return period_; }
  // The estimated time of the blank of frame `frame`, in nanoseconds.
  double BlankOf(uint64_t frame) const;
  // The estimated time of the last blank at or before `nowNs` (rounded to
  // the nanosecond). Only meaningful when locked.
  uint64_t LastBlank(uint64_t nowNs) const;
  // The time of the newest report added (0 before any), and its frame.
  uint64_t NewestReport() const { return newestTime_; }
  uint64_t NewestFrame() const { return newestFrame_; }
  // Reports in the window now.
  size_t Reports() const { return count_; }
  // The standard error of the estimated blank at the newest report, in
  // nanoseconds: how far the estimate may lie from the line the server's
  // reports spread around (0 before the lock, or for reports exactly on a
  // line), widened where the reports' errors go together (kBlockFrames).
  double Uncertainty() const { return uncertainty_; }
  // Whether the newest report lay near the line (false for one the fit left
  // out).
  bool NewestAgreed() const { return rejectedInRow_ == 0; }

 private:
  struct Report {
    uint64_t frame;
    uint64_t time;
  };
  // Sums over the reports near the line, frames and times taken from a base
  // report (the newest at the last full fit).
  struct Sums {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    // Adds a report (`sign` 1) or takes it away (-1).
    void Take(const Report& report, uint64_t baseFrame, uint64_t baseTime, double sign);
  };
  // The robust fit over the window.
  void Fit();
  // The update between full fits, for the report just put at `slot`, which
  // lay `residual` after the line before it came (negative: before it).
  void Update(size_t slot, double residual);
  // The line from the sums at `slope` (or the sparse history's period).
  void Settle(double slope);
  // How near the line a new report of `frame` must lie to count.
  double LimitFor(uint64_t frame) const;
  // Counts the newest report as off the line or not; `side` is its time
  // less the line's.
  void CountOffLine(bool off, double side);
  // The sparse history's period where it reaches well beyond the window; 0
  // where not.
  double SparsePeriod();
  // How much wider the standard error is than independent reports' would
  // be, from the window's reports near the line (after a full fit).
  double Widening() const;

  std::array<Report, kWindow> reports_{};
  // The fit's working space, kept here rather than on the stack: the fit
  // runs inside beam queries, on threads with small stacks.
  std::array<double, kWindow> x_{};
  std::array<double, kWindow> y_{};
  std::array<double, kWindow> scratch_{};
  std::array<double, kWindow> residual_{};
  std::array<bool, kWindow> near_{};  // whether the report in that place is in the sums
  Sums sums_;
  uint64_t baseFrame_ = 0;
  uint64_t baseTime_ = 0;
  double limit_ = 0.0;    // how near the line a report must lie to count
  size_t sinceFit_ = 0;   // reports since the last full fit
  std::array<Report, kSparseWindow> sparse_{};
  std::array<double, kSparseWindow> sparseX_{};
  std::array<double, kSparseWindow> sparseY_{};
  std::array<double, kSparseWindow> sparseResidual_{};
  size_t sparseCount_ = 0;
  size_t sparseNext_ = 0;
  // The sparse history's slope, fitted when it last changed (0: none).
  bool sparseFitted_ = false;
  double sparsePeriod_ = 0.0;
  bool sparseSlope_ = false;  // the line's period is the sparse history's
  size_t count_ = 0;  // reports in the window
  size_t next_ = 0;   // where the next report goes
  uint64_t newestFrame_ = 0;
  uint64_t newestTime_ = 0;
  size_t rejectedInRow_ = 0;
  bool rejectedLater_ = false;  // the reports off the line came after it
  bool locked_ = false;
  // The line: blank of frame f at newestTime_ + offset_ + period_ * (f - newestFrame_).
  double offset_ = 0.0;
  double period_ = 0.0;
  double uncertainty_ = 0.0;
  double widening_ = 1.0;  // Widening() at the last full fit
};

}  // namespace qjv::platform
