// Retrace waits on a real X server, measured against the blanks the server
// reports to a connection of the test's own (Present complete-notify
// events of MSC notify requests): each wait ends close to a reported blank.
//
// Needs QJV_X11_TEST_DISPLAY (tests/x11/run-xorg.sh starts a dummy Xorg).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../common/PresentListener.h"
#include "../common/RunDelay.h"
#include "platform/CoreGraphics.h"
#include "platform/CoreServices.h"
#include "rl/RLDisplay.h"
#include "rl/ResolutionLibrary.h"

namespace {

uint64_t Now() {
  const AbsoluteTime now = UpTime();
  return (static_cast<uint64_t>(now.hi) << 32) | now.lo;
}

// The blanks the server reports for the CRTC at the origin, on a
// connection of the test's own.
class ReportedBlanks {
 public:
  explicit ReportedBlanks(const char* name) : listener_(name) {}
  bool ok() const { return listener_.ok(); }

  // Reads what has arrived, and waits for more until there are `count`
  // reports or the time is up.
  bool Collect(size_t count, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (listener_.Read() > 0) continue;
      if (listener_.times().size() >= count || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return listener_.times().size() >= count;
  }
  const std::vector<uint64_t>& times() const { return listener_.times(); }
  const std::vector<uint64_t>& frames() const { return listener_.frames(); }

 private:
  qjv::probe::PresentListener listener_;
};

// The blanks the server reported, as one clock: the period and the blank of
// frame 0 that the reports agree on. Medians (of the slopes between reports
// half the run apart, then of the origins), so that the reports the server
// sent late on a loaded machine move neither.
struct FittedBlanks {
  double period = 0;
  double origin = 0;
};

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

FittedBlanks Fit(const std::vector<uint64_t>& frames, const std::vector<uint64_t>& times) {
  FittedBlanks fit;
  const size_t half = frames.size() / 2;
  if (half == 0) return fit;
  std::vector<double> periods, origins;
  for (size_t i = 0; i + half < frames.size(); ++i)
    periods.push_back(static_cast<double>(times[i + half] - times[i]) /
                      static_cast<double>(frames[i + half] - frames[i]));
  fit.period = Median(periods);
  // Origins relative to the first report, where doubles keep nanoseconds.
  for (size_t i = 0; i < frames.size(); ++i)
    origins.push_back(static_cast<double>(times[i] - times[0]) - fit.period * static_cast<double>(frames[i] - frames[0]));
  fit.origin = static_cast<double>(times[0]) + Median(origins);
  return fit;
}

TEST(X11Retrace, WaitsEndCloseToTheBlanksTheServerReports) {
  const char* name = std::getenv("QJV_X11_TEST_DISPLAY");
  if (name == nullptr) GTEST_SKIP() << "QJV_X11_TEST_DISPLAY is not set: no X server to test against";
  ReportedBlanks reference(name);
  ASSERT_TRUE(reference.ok());
  ASSERT_TRUE(reference.Collect(1, std::chrono::seconds(2)));

  SInt32 error = -1;
  RLDisplay* ref = NewScreenRef(nullptr, &error);
  ASSERT_NE(ref, nullptr);
  // A few frames for the estimate to lock; the reports keep coming.
  for (int i = 0; i < 40; ++i) {
    CGDisplayBeamPosition(1);
    reference.Collect(SIZE_MAX, std::chrono::milliseconds(5));
  }
  // Each wait's end, and how long this thread was kept from running by
  // others meanwhile (a wake-up that waits for a processor ends late).
  std::vector<uint64_t> ends, delays;
  for (int i = 0; i < 100; ++i) {
    const uint64_t delayed = qjv::probe::RunDelayNanoseconds();
    ASSERT_EQ(ref->WaitForVerticalRetrace(), 0);
    ends.push_back(Now());
    delays.push_back(qjv::probe::RunDelayNanoseconds() - delayed);
    reference.Collect(SIZE_MAX, std::chrono::milliseconds(0));
  }
  DisposeScreenRef(ref);
  reference.Collect(SIZE_MAX, std::chrono::milliseconds(100));
  // Reports from before the first wait's end to after the last one's (on a
  // loaded machine the server may leave a frame unreported; the fit counts
  // frames by their numbers).
  const std::vector<uint64_t>& reported = reference.times();
  ASSERT_GE(reported.size(), 20u);
  ASSERT_LT(reported.front(), ends.front());
  ASSERT_GT(reported.back(), ends.back());
  const FittedBlanks fit = Fit(reference.frames(), reference.times());
  ASSERT_GT(fit.period, 0);

  // Each wait's end against the server's blanks: the signed distance to the
  // nearest blank (positive after it), and whether it ended close to one:
  // within 3 ms before a blank, or within 3 ms after one once the time this
  // thread waited for a processor during the wait is allowed for (a wake-up
  // that waits for a processor ends late).
  std::vector<double> distance;
  int far = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    const double phase = (static_cast<double>(ends[i]) - fit.origin) / fit.period;
    const double after = (phase - std::floor(phase)) * fit.period;
    distance.push_back(after < fit.period / 2 ? after : after - fit.period);
    far += (after <= 3e6 + static_cast<double>(delays[i]) || fit.period - after <= 3e6) ? 0 : 1;
  }
  std::vector<double> sorted = distance;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  std::vector<double> delaysSorted(delays.begin(), delays.end());
  std::sort(delaysSorted.begin(), delaysSorted.end());
  const std::string figures = "wait end - fitted blank (us): p1 " + std::to_string(sorted[1] / 1e3) + " median " +
                              std::to_string(median / 1e3) + " p99 " +
                              std::to_string(sorted[sorted.size() * 99 / 100] / 1e3) + "; run delay p99 (us) " +
                              std::to_string(delaysSorted[delaysSorted.size() * 99 / 100] / 1e3);
  if (std::getenv("QJV_X11_RETRACE_REPORT") != nullptr) std::printf("%s\n", figures.c_str());
  // Every wait waits for a blank of its own: the blanks from the first end
  // to the last, each end counted at the blank at most a quarter frame after
  // it, are one fewer than the waits. A late end only adds blanks, except the
  // first's: one later than three quarters of a frame counts as the next
  // blank's, and is allowed for.
  const auto blankOf = [&](uint64_t at) {
    return static_cast<int64_t>(std::floor((static_cast<double>(at) - fit.origin) / fit.period + 0.25));
  };
  EXPECT_GE(blankOf(ends.back()) - blankOf(ends.front()), static_cast<int64_t>(ends.size()) - 2)
      << "waits that ended without a blank of their own; " << figures;
  // The waits end at the blanks: typically within a millisecond before one
  // or, as a wait may hold on for the server's report of its blank, within
  // two after; rarely far from one.
  EXPECT_GT(median, -1e6) << figures;
  EXPECT_LT(median, 2e6) << figures;
  EXPECT_LE(far, static_cast<int>(ends.size() / 20)) << "waits ending far from a blank; " << figures;
}

}  // namespace
