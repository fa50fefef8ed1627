// The blanks of the Present extension against a real X server, as the core
// takes them: the estimate locks, follows the server's clock, and is not
// used once the reports stop.
//
// Needs QJV_X11_TEST_DISPLAY (tests/x11/run-xorg.sh starts a dummy Xorg).
#include <optional>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "Blanks.h"
#include "x11_present.h"

#include <X11/Xlib-xcb.h>
// Xlib's `Status` macro would rename the platform's Status.
#undef Status

namespace {

using qjv::platform::BlankReports;
using qjv::platform::ReportedBlanks;
using qjv::platform::Status;
using qjv::x11::PresentBlanks;

uint64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

class Present : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("QJV_X11_TEST_DISPLAY");
    if (name == nullptr) GTEST_SKIP() << "QJV_X11_TEST_DISPLAY is not set: no X server to test against";
    display_ = XOpenDisplay(name);
    ASSERT_NE(display_, nullptr);
    root_ = DefaultRootWindow(display_);
  }
  void TearDown() override {
    // The watches go before the connection they are registered on.
    blanks_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // The reports of display 1 (the CRTC at the origin) handed to the core's
  // rules, and the estimate at `now`, as a beam read takes them.
  bool LastBlank(uint64_t now, uint64_t* last, double* period) {
    BlankReports out;
    if (blanks_->Read(XGetXCBConnection(display_), static_cast<xcb_window_t>(root_), 1, 0, 0, 1024, 768, now, &out) != Status::kOk) return false;
    if (out.restarted) reported_.Reset();
    for (const auto& report : out.reports) reported_.Add(report);
    return reported_.LastBlank(now, last, period);
  }

  // Asks every 2 ms for up to `limit` until the estimate is used.
  bool Locks(std::chrono::milliseconds limit, uint64_t* last, double* period) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (LastBlank(Now(), last, period)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  std::optional<PresentBlanks> blanks_{std::in_place};
  ReportedBlanks reported_;

  Display* display_ = nullptr;
  Window root_ = None;
};

TEST_F(Present, LocksToTheServersBlanksWithinAFewFrames) {
  uint64_t last = 0;
  double period = 0;
  ASSERT_TRUE(Locks(std::chrono::milliseconds(500), &last, &period));
  EXPECT_TRUE(blanks_->available());
  EXPECT_STREQ(blanks_->source(), "present");
  // The dummy server's own clock runs at about 60 Hz. Its reports jitter by
  // up to a millisecond, so the first few fix the period only roughly.
  EXPECT_NEAR(period, 1e9 / 60, 1.5e6);
  // Asked on, as the core asks while a program follows the blanks: the
  // estimate stays in use with every report, and the last blank is behind
  // us and less than a frame ago. After 100 ms (some six reports more) it
  // stands on enough of them to be checked against the one 300 ms later:
  // whole frames apart, within the two milliseconds or so by which lines
  // through this server's reports differ (its timer steps whole
  // milliseconds, 16 or 17 a frame); a wrong period or phase shows as far
  // more.
  uint64_t settled = 0, later = 0;
  double again = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto since = std::chrono::milliseconds(0); since < std::chrono::milliseconds(400);
       since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const uint64_t now = Now();
    ASSERT_TRUE(LastBlank(now, &later, &again)) << since.count() << " ms on";
    EXPECT_LE(later, now);
    EXPECT_LT(static_cast<double>(now - later), again);
    if (settled == 0 && since >= std::chrono::milliseconds(100)) settled = later;
  }
  EXPECT_NEAR(again, 1e9 / 60, 0.5e6);
  const double frames = static_cast<double>(later - settled) / again;
  EXPECT_NEAR(frames, std::round(frames), 0.2);

  // Asked about a moment a little before now, as a query is whose reading
  // of the connection brings in the report of a blank that came meanwhile:
  // for the first milliseconds after each blank the newest report is newer
  // than that moment. Still the estimate, not the model, every time, and a
  // blank before that moment.
  for (int k = 0; k < 60; ++k) {
    std::this_thread::sleep_for(std::chrono::microseconds(1700));
    const uint64_t before = Now() - 3000000;
    uint64_t earlier = 0;
    ASSERT_TRUE(LastBlank(before, &earlier, &again)) << k;
    EXPECT_LE(earlier, before);
    EXPECT_LT(static_cast<double>(before - earlier), again);
  }
}

TEST_F(Present, NotUsedOnceTheReportsStopNorForADisplayWithoutArea) {
  uint64_t last = 0;
  double period = 0;
  // Locked, then asked as if nothing had been heard for a second.
  ASSERT_TRUE(Locks(std::chrono::milliseconds(500), &last, &period));
  EXPECT_FALSE(LastBlank(Now() + 2 * ReportedBlanks::kSilence, &last, &period));
  // A display without an area has no window to ask with.
  BlankReports out;
  EXPECT_EQ(blanks_->Read(XGetXCBConnection(display_), static_cast<xcb_window_t>(root_), 2, 0, 0, 0, 0, Now(), &out), Status::kNotAvailable);
  EXPECT_TRUE(out.reports.empty());
}

}  // namespace
