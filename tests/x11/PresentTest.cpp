// The blanks of the Present extension against a real X server: the estimate
// locks, follows the server's clock, and gives way to the mode's timing when
// the model is chosen or the reports stop.
//
// Needs QJV_X11_TEST_DISPLAY (tests/x11/run-xorg.sh starts a dummy Xorg).
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "x11_present.h"

namespace {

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
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // Asks every 2 ms for up to `limit` until the estimate is used.
  bool Locks(PresentBlanks& blanks, std::chrono::milliseconds limit, uint64_t* last, double* period) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (blanks.LastBlank(display_, root_, 1, 0, 0, 1024, 768, Now(), last, period)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  Display* display_ = nullptr;
  Window root_ = None;
};

TEST_F(Present, LocksToTheServersBlanksWithinAFewFrames) {
  PresentBlanks blanks(PresentBlanks::Choice::kAuto);
  uint64_t last = 0;
  double period = 0;
  ASSERT_TRUE(Locks(blanks, std::chrono::milliseconds(500), &last, &period));
  EXPECT_TRUE(blanks.available());
  EXPECT_STREQ(blanks.source(), "present");
  // The dummy server's own clock runs at about 60 Hz. Its reports jitter by
  // up to a millisecond, so the first few fix the period only roughly.
  EXPECT_NEAR(period, 1e9 / 60, 1.5e6);
  // Asked again later: the last blank is behind us and less than a frame
  // ago, and still whole frames after the first one seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  uint64_t later = 0;
  double again = 0;
  const uint64_t now = Now();
  ASSERT_TRUE(blanks.LastBlank(display_, root_, 1, 0, 0, 1024, 768, now, &later, &again));
  EXPECT_NEAR(again, 1e9 / 60, 0.5e6);
  EXPECT_LE(later, now);
  EXPECT_LT(static_cast<double>(now - later), again);
  const double frames = static_cast<double>(later - last) / again;
  EXPECT_NEAR(frames, std::round(frames), 0.1);

  // Asked about a moment a little before now, as a query is whose reading
  // of the connection brings in the report of a blank that came meanwhile:
  // for the first milliseconds after each blank the newest report is newer
  // than that moment. Still the estimate, not the model, every time, and a
  // blank before that moment.
  for (int k = 0; k < 60; ++k) {
    std::this_thread::sleep_for(std::chrono::microseconds(1700));
    const uint64_t before = Now() - 3000000;
    uint64_t earlier = 0;
    ASSERT_TRUE(blanks.LastBlank(display_, root_, 1, 0, 0, 1024, 768, before, &earlier, &again)) << k;
    EXPECT_LE(earlier, before);
    EXPECT_LT(static_cast<double>(before - earlier), again);
  }
}

TEST_F(Present, TheModelWhenChosenOrWhenTheReportsStop) {
  uint64_t last = 0;
  double period = 0;
  PresentBlanks model(PresentBlanks::Choice::kModel);
  EXPECT_FALSE(Locks(model, std::chrono::milliseconds(200), &last, &period));
  EXPECT_FALSE(model.available());
  EXPECT_STREQ(model.source(), "model");

  // Locked, then asked as if nothing had been heard for a second.
  PresentBlanks blanks(PresentBlanks::Choice::kAuto);
  ASSERT_TRUE(Locks(blanks, std::chrono::milliseconds(500), &last, &period));
  EXPECT_FALSE(blanks.LastBlank(display_, root_, 1, 0, 0, 1024, 768, Now() + 2 * PresentBlanks::kSilence, &last,
                                &period));
  // A display without an area has no window to ask with.
  EXPECT_FALSE(blanks.LastBlank(display_, root_, 2, 0, 0, 0, 0, Now(), &last, &period));
}

TEST(PresentChoice, FromTheEnvironment) {
  struct Case {
    const char* value;
    PresentBlanks::Choice choice;
  };
  for (const Case& c : {Case{nullptr, PresentBlanks::Choice::kAuto}, Case{"model", PresentBlanks::Choice::kModel},
                        Case{"present", PresentBlanks::Choice::kAuto}}) {
    if (c.value == nullptr)
      unsetenv("QJV_X11_BEAM");
    else
      setenv("QJV_X11_BEAM", c.value, 1);
    EXPECT_EQ(PresentBlanks::ChoiceFromEnvironment(), c.choice) << (c.value ? c.value : "unset");
  }
  unsetenv("QJV_X11_BEAM");
}

}  // namespace
