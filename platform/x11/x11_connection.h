// A connection to an X server that never ends the process: protocol errors
// are recorded for the caller to examine, and a server that goes away marks
// the connection dead (and says so on stderr once) instead of exiting.
#pragma once

#include "x11_headers.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

namespace qjv::x11 {

struct Connection {
  xcb_connection_t* xcb = nullptr;
  std::string name;                 // the display name as opened, quoted for messages
  std::string resolved;             // the display name as opened ($DISPLAY's when none was given)
  std::atomic<bool> dead{false};    // the server went away; make no more calls
  std::atomic<int> error{0};        // first protocol error code since TakeError
  int fd = -1;                      // the socket, for the watchdog to shut
  // Since when (steady clock, nanoseconds) the connection waits for the
  // server, 0 while it does not; and how many Answers are open on it.
  std::atomic<int64_t> waitingSince{0};
  std::atomic<int> waits{0};
  std::atomic<bool> silent{false};  // the watchdog gave up on the server
  // The screen the display name chose, as the connection's setup gave it;
  // the backend keeps the size up to date from RandR's screen events.
  int screenNumber = 0;
  xcb_window_t root = XCB_NONE;
  int depth = 0;                    // the root window's
  int depthBitsPerPixel = 0;        // the pixmap format's for that depth, 0 when none
  int width = 0, height = 0, widthMM = 0, heightMM = 0;
  // Events read from the connection while looking for errors, for the
  // backend to take (TakeEvent). Errors never go here.
  std::deque<xcb_generic_event_t*> events;
};

// How long Open waits for the server to answer.
inline constexpr int kAnswerSeconds = 5;

// While one is alive, the connection waits for its server: a server that
// has not answered kAnswerSeconds after the first Answers began (a stopped
// or hung server, a relay that stopped forwarding) has its connection shut
// by a watchdog thread, so that the XCB call waiting for it returns and
// the connection is dead from then on, said on stderr. Without this a
// silent server holds the waiting thread, and everything it holds (a server
// grab, the lock of a screen change), for good. Nests; null does nothing.
class Answers {
 public:
  explicit Answers(Connection* connection);
  ~Answers();
  // Ends the wait early: before the connection is closed.
  void End();
  Answers(const Answers&) = delete;
  Answers& operator=(const Answers&) = delete;

 private:
  Connection* connection_;
};

// Starts the time limit of the waits in progress afresh: a step of a long
// operation that has had its answers gets the whole limit for its own.
void Renew(Connection* connection);

// Holds the server grabbed (no other client is served) until Release or
// the end of its scope, whichever comes first: the grab is let go on every
// way out, an exception included. Letting go waits for the server.
class Grab {
 public:
  explicit Grab(Connection* connection);
  ~Grab() { Release(); }
  Grab(const Grab&) = delete;
  Grab& operator=(const Grab&) = delete;
  void Release();

 private:
  Connection* connection_;
};

// Opens the display `name` (null: $DISPLAY) and makes one round trip. On
// failure returns null and puts a message naming the display in `message`:
// no server there, or none that answered within kAnswerSeconds.
Connection* Open(const char* name, std::string* message);

// Waits for the server to process every request sent so far and returns the
// first protocol error code they caused (0 for none), clearing it; -1 when
// the connection is lost and no error was recorded.
int TakeError(Connection* connection);

// The same for a checked request and everything sent before it: one round
// trip, the one the request's check makes.
int TakeError(Connection* connection, xcb_void_cookie_t request);

// What a connection that broke (or whose server fell silent) at its first
// requests, just after the setup, says, as a failed Open says it; empty
// while the connection is alive. Without it a server lost at that moment
// would be taken for one without the extension asked about.
std::string OpeningProblem(const Connection* connection);

// Whether the connection has broken: it is then marked dead (and that is
// said on stderr once). Called after every wait for the server.
bool Broken(Connection* connection);

// Moves the events XCB has read (and, with `read`, those waiting on the
// socket, without blocking) to the connection's queue; errors among them
// are recorded for TakeError.
void ReadEvents(Connection* connection, bool read);

// The oldest event of the connection's queue, to be freed with free(); null
// when there is none.
xcb_generic_event_t* TakeEvent(Connection* connection);

// Clears the recorded error, and those of the errors XCB has read that are
// not yet recorded, without a round trip.
void ClearError(Connection* connection);

// Closes the display (when still alive) and frees the connection.
void Close(Connection* connection);

// The display name in use for `name`: `name` itself, else $DISPLAY, else "".
const char* DisplayNameOf(const char* name);

// The name in use for `name` (null: $DISPLAY), quoted for messages.
std::string QuotedDisplayName(const char* name);

// What a person can do about a failed Open of `name` (null: $DISPLAY) that
// said `message`: which variable to set, which server to start.
std::string FixForOpen(const char* name, const std::string& message);

}  // namespace qjv::x11
