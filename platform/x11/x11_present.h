// The vertical blanks the X server reports through the Present extension.
// For each display (CRTC) it serves, a small unmapped window lies on that
// CRTC, and MSC notify requests on it complete at the CRTC's next blanks
// with the frame counter (MSC) and the blank's time (UST, microseconds on
// the monotonic clock). The reports go to the display core, which turns
// them into the beam (Blanks.h).
//
// Everything here runs under the backend's lock, on the backend's XCB
// connection (the completions go to queues of their own, not to the
// connection's event queue).
#pragma once

#include "x11_headers.h"

#include <cstdint>
#include <map>
#include <string>

#include "Backend.h"

struct xcb_connection_t;
struct xcb_special_event;

namespace qjv::x11 {

class PresentBlanks {
 public:
  // Nothing heard for this long (nothing yet, or the requests went with a
  // CRTC that went dark): the next frames are asked for afresh.
  static constexpr uint64_t kAskAgain = 500000000;  // nanoseconds
  // MSC notify requests kept outstanding per display, so that every blank
  // is reported although the core asks only every few frames (at most
  // twelve apart, which leaves four frames for the answered requests to be
  // sent again before their next frames come). Each asks for the
  // next frame whose counter leaves one remainder divided by kAhead, so it
  // always waits for a blank to come: a request for a frame that has passed
  // would complete at once with the time of its arrival, not of a blank.
  static constexpr uint32_t kAhead = 16;

  // Looks for the extension on first use (never again when it is missing).
  PresentBlanks() = default;
  // Gives back the event queues; the connection must still be open (its
  // windows go with it).
  ~PresentBlanks();
  PresentBlanks(const PresentBlanks&) = delete;
  PresentBlanks& operator=(const PresentBlanks&) = delete;

  // Hands over the blanks the server has reported for display `id`, whose
  // CRTC covers the rectangle given, since the last call, and keeps requests
  // for the next ones outstanding. Status::kNotAvailable when the server
  // has no Present or the display has no area to ask with.
  platform::Result Read(xcb_connection_t* connection, xcb_window_t root, uint32_t id, int x, int y, uint32_t width,
                        uint32_t height, uint64_t nowNs, platform::BlankReports* out);

  // Whether the server has the extension (after the first Read).
  bool available() const { return state_ == State::kReady; }
  // What the beam can follow, for messages: "present", "model".
  const char* source() const { return state_ == State::kReady ? "present" : "model"; }

 private:
  enum class State { kUnknown, kReady, kMissing };
  struct Watch {
    xcb_window_t window = XCB_NONE;
    uint32_t eventId = 0;
    xcb_special_event* queue = nullptr;
    int x = 0, y = 0;
    uint32_t width = 0, height = 0;
    uint64_t heard = 0;    // the time of the newest blank reported, ns
    uint32_t serial = 0;
    uint64_t askedAt = 0;  // when requests were last sent afresh
    // The remainders whose requests were answered and not yet sent again
    // (a call that only takes what came leaves them; bit r: remainder r).
    uint32_t answered = 0;
  };
  static_assert(kAhead <= 32, "one bit per remainder");

  bool Ready(xcb_connection_t* connection);
  // The watch of a display, and whether it is new (or was made afresh).
  Watch* WatchFor(xcb_window_t root, uint32_t id, int x, int y, uint32_t width, uint32_t height, bool* fresh);
  void Drop(Watch& watch);
  void Take(Watch& watch, platform::BlankReports* out);
  void Request(Watch& watch, uint64_t nowNs);
  void Ask(Watch& watch, uint32_t remainder);

  State state_ = State::kUnknown;
  xcb_connection_t* connection_ = nullptr;
  std::map<uint32_t, Watch> watches_;
};

}  // namespace qjv::x11
