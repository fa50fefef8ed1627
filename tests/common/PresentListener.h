// The vertical blanks an X server reports to a connection of its own, as
// the tests and benchmarks compare the platform's retrace timing against:
// an unmapped window on the CRTC at the origin and one Present MSC notify
// request per remainder of the frame counter divided by kAhead, each asked
// again when answered, so that every request waits for a blank to come (a
// request for a frame that has passed would be answered at once, with the
// time of its arrival). Independent of the platform's own Present code.
// Link X11, xcb and xcb-present.
#pragma once

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/present.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace qjv::probe {

class PresentListener {
 public:
  static constexpr uint32_t kAhead = 8;

  explicit PresentListener(const char* name) {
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
    for (uint32_t remainder = 0; remainder < kAhead; ++remainder)
      xcb_present_notify_msc(connection_, window_, 0, 0, kAhead, remainder);
    xcb_flush(connection_);
  }
  ~PresentListener() {
    if (queue_ != nullptr) xcb_unregister_for_special_event(connection_, queue_);
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  PresentListener(const PresentListener&) = delete;
  PresentListener& operator=(const PresentListener&) = delete;

  bool ok() const { return queue_ != nullptr; }

  // Takes the reports that have arrived, asking again for each answered
  // request; a frame reported twice counts once. Returns how many are new.
  size_t Read() {
    size_t fresh = 0;
    while (xcb_generic_event_t* event = xcb_poll_for_special_event(connection_, queue_)) {
      const auto* complete = reinterpret_cast<const xcb_present_complete_notify_event_t*>(event);
      if (complete->event_type == XCB_PRESENT_COMPLETE_NOTIFY &&
          complete->kind == XCB_PRESENT_COMPLETE_KIND_NOTIFY_MSC) {
        // The event's 64-bit fields are packed: read by value, never bound
        // to a reference.
        const uint64_t msc = complete->msc;
        const uint64_t ust = complete->ust;
        xcb_present_notify_msc(connection_, window_, 0, 0, kAhead, static_cast<uint32_t>(msc % kAhead));
        if (frames_.empty() || msc > frames_.back()) {
          frames_.push_back(msc);
          times_.push_back(ust * 1000);
          ++fresh;
        }
      }
      std::free(event);
    }
    xcb_flush(connection_);
    return fresh;
  }

  // The frame counters reported, and the time of each one's blank on the
  // monotonic clock in nanoseconds, oldest first.
  const std::vector<uint64_t>& frames() const { return frames_; }
  const std::vector<uint64_t>& times() const { return times_; }

 private:
  Display* display_ = nullptr;
  xcb_connection_t* connection_ = nullptr;
  Window window_ = None;
  xcb_special_event_t* queue_ = nullptr;
  std::vector<uint64_t> frames_;
  std::vector<uint64_t> times_;
};

}  // namespace qjv::probe
