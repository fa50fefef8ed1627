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
#include <cstdlib>
#include <thread>
#include <vector>

#include "../common/PresentListener.h"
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

 private:
  qjv::probe::PresentListener listener_;
};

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
  std::vector<uint64_t> ends;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(ref->WaitForVerticalRetrace(), 0);
    ends.push_back(Now());
    reference.Collect(SIZE_MAX, std::chrono::milliseconds(0));
  }
  DisposeScreenRef(ref);
  reference.Collect(SIZE_MAX, std::chrono::milliseconds(100));
  ASSERT_GT(reference.times().size(), 100u);

  // Each wait's end against the reported blank nearest to it.
  std::vector<uint64_t> blanks = reference.times();
  std::sort(blanks.begin(), blanks.end());
  std::vector<double> distance;
  for (uint64_t end : ends) {
    auto next = std::lower_bound(blanks.begin(), blanks.end(), end);
    double best = 1e18;
    if (next != blanks.end()) best = static_cast<double>(*next) - static_cast<double>(end);
    if (next != blanks.begin() && static_cast<double>(end - *(next - 1)) < std::fabs(best))
      best = -static_cast<double>(end - *(next - 1));
    distance.push_back(-best);  // positive: the wait ended after the blank
  }
  std::vector<double> sorted = distance;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  if (std::getenv("QJV_X11_RETRACE_REPORT") != nullptr)
    std::printf("wait end - reported blank (us): p1 %.0f median %.0f p99 %.0f\n", sorted[1] / 1e3, median / 1e3,
                sorted[sorted.size() * 99 / 100] / 1e3);
  // The server's own reports jitter by up to a millisecond about its clock
  // (the dummy's timer); the waits follow the fitted clock, not one report.
  EXPECT_LT(std::fabs(median), 1e6);
  size_t far = 0;
  for (double d : distance) far += std::fabs(d) > 3e6 ? 1 : 0;
  EXPECT_LE(far, distance.size() / 20) << "waits ending more than 3 ms from a reported blank";
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* display = std::getenv("QJV_X11_TEST_DISPLAY")) {
    setenv("DISPLAY", display, 1);
    setenv("QJV_DISPLAYS", "x11", 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
