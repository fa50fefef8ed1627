// Retrace waits on a real X server, measured against the blanks the server
// reports to a connection of the test's own (Present complete-notify
// events of MSC notify requests): each wait ends close to a reported blank.
//
// Needs QJV_X11_TEST_DISPLAY (tests/x11/run-xorg.sh starts a dummy Xorg).
#include <gtest/gtest.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/present.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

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
// connection of its own: one request per remainder of the frame counter
// divided by 8, each asked again when answered, so that every request waits
// for a blank to come.
class ReportedBlanks {
 public:
  explicit ReportedBlanks(const char* name) {
    display_ = XOpenDisplay(name);
    if (display_ == nullptr) return;
    connection_ = XGetXCBConnection(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 64, 64, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWOverrideRedirect, &attributes);
    const uint32_t id = xcb_generate_id(connection_);
    xcb_present_select_input(connection_, id, window_, XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
    queue_ = xcb_register_for_special_xge(connection_, &xcb_present_id, id, nullptr);
    for (uint32_t remainder = 0; remainder < 8; ++remainder)
      xcb_present_notify_msc(connection_, window_, 0, 0, 8, remainder);
    xcb_flush(connection_);
  }
  ~ReportedBlanks() {
    if (queue_ != nullptr) xcb_unregister_for_special_event(connection_, queue_);
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return queue_ != nullptr; }

  // Reads what has arrived, and waits for more until there are `count`
  // reports or the time is up.
  bool Collect(size_t count, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      xcb_generic_event_t* event = xcb_poll_for_special_event(connection_, queue_);
      if (event == nullptr) {
        if (ust_.size() >= count || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const auto* complete = reinterpret_cast<const xcb_present_complete_notify_event_t*>(event);
      if (complete->event_type == XCB_PRESENT_COMPLETE_NOTIFY && complete->kind == XCB_PRESENT_COMPLETE_KIND_NOTIFY_MSC) {
        xcb_present_notify_msc(connection_, window_, 0, 0, 8, static_cast<uint32_t>(complete->msc % 8));
        xcb_flush(connection_);
        if (msc_.empty() || complete->msc > msc_.back()) {
          ust_.push_back(complete->ust * 1000);
          msc_.push_back(complete->msc);
        }
      }
      std::free(event);
    }
    return ust_.size() >= count;
  }
  const std::vector<uint64_t>& times() const { return ust_; }

 private:
  Display* display_ = nullptr;
  xcb_connection_t* connection_ = nullptr;
  Window window_ = None;
  xcb_special_event_t* queue_ = nullptr;
  std::vector<uint64_t> ust_;
  std::vector<uint64_t> msc_;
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
