// The vertical blanks the X server reports through the Present extension.
// For each display (CRTC) it serves, a small unmapped window lies on that
// CRTC, and MSC notify requests on it complete at the CRTC's next blanks
// with the frame counter (MSC) and the blank's time (UST, microseconds on
// the monotonic clock). The reports feed a blank estimator per display.
//
// Everything here runs under the backend's lock, on the backend's Xlib
// connection (through its XCB connection; the completions go to queues of
// their own, not to Xlib's event queue).
#pragma once

#include "x11_headers.h"

#include <cstdint>
#include <map>
#include <string>

#include "BlankEstimator.h"

struct xcb_connection_t;
struct xcb_special_event;

namespace qjv::x11 {

class PresentBlanks {
 public:
  // How the beam is found: from Present where the server reports blanks
  // ("present", the default), or always from the mode's timing ("model",
  // QJV_X11_BEAM=model).
  enum class Choice { kAuto, kModel };
  static Choice ChoiceFromEnvironment();

  // Reports older than this leave the estimate unused: the server has gone
  // silent, or nobody has asked for a long while.
  static constexpr uint64_t kSilence = 500000000;  // nanoseconds
  // MSC notify requests kept outstanding per display, so that blanks are
  // reported even when the beam is not asked every frame. Each asks for the
  // next frame whose counter leaves one remainder divided by kAhead, so it
  // always waits for a blank to come: a request for a frame that has passed
  // would complete at once with the time of its arrival, not of a blank.
  static constexpr uint32_t kAhead = 8;

  // Looks for the extension on first use (never again when it is missing or
  // the model was chosen).
  explicit PresentBlanks(Choice choice = ChoiceFromEnvironment()) : choice_(choice) {}
  // Gives back the event queues; the connection must still be open (its
  // windows go with it).
  ~PresentBlanks();
  PresentBlanks(const PresentBlanks&) = delete;
  PresentBlanks& operator=(const PresentBlanks&) = delete;

  // The estimated start of the last blank at or before `nowNs` of display
  // `id`, whose CRTC covers the rectangle given, and the fitted period. False
  // when Present is missing, the model was chosen, or the reports are too
  // few or too old: the caller then uses the mode's timing.
  bool LastBlank(Display* display, Window root, uint32_t id, int x, int y, uint32_t width, uint32_t height,
                 uint64_t nowNs, uint64_t* lastBlankNs, double* periodNs);

  // Whether the server has the extension (after the first LastBlank).
  bool available() const { return state_ == State::kReady; }
  // What the beam follows now, for messages: "present", "model".
  const char* source() const { return state_ == State::kReady ? "present" : "model"; }

 private:
  enum class State { kUnknown, kReady, kMissing };
  struct Watch {
    Window window = None;
    uint32_t eventId = 0;
    xcb_special_event* queue = nullptr;
    int x = 0, y = 0;
    uint32_t width = 0, height = 0;
    uint64_t lastMsc = 0;       // the newest MSC reported
    uint32_t serial = 0;
    uint64_t askedAt = 0;       // when requests were last sent afresh
    platform::BlankEstimator estimator;
  };

  bool Ready(Display* display);
  Watch* WatchFor(Display* display, Window root, uint32_t id, int x, int y, uint32_t width, uint32_t height);
  void Drop(Display* display, Watch& watch);
  void Read(Watch& watch);
  void Request(Watch& watch, uint64_t nowNs);
  void Ask(Watch& watch, uint32_t remainder);

  Choice choice_;
  State state_ = State::kUnknown;
  xcb_connection_t* connection_ = nullptr;
  std::map<uint32_t, Watch> watches_;
};

}  // namespace qjv::x11
