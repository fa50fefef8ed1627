// A connection to an X server that never ends the process: protocol errors
// are recorded for the caller to examine, and a server that goes away marks
// the connection dead (and says so on stderr once) instead of exiting.
#pragma once

#include "x11_headers.h"

#include <atomic>
#include <string>

namespace qjv::x11 {

struct Connection {
  Display* display = nullptr;
  std::string name;                 // the display name as opened, for messages
  std::atomic<bool> dead{false};    // the server went away; make no more calls
  std::atomic<int> error{0};        // first protocol error code since TakeError
};

// How long Open waits for the server to answer.
inline constexpr int kAnswerSeconds = 5;

// Opens the display `name` (null: $DISPLAY) and makes one round trip. On
// failure returns null and puts a message naming the display in `message`:
// no server there, or none that answered within kAnswerSeconds.
Connection* Open(const char* name, std::string* message);

// Waits for the server to process every request sent so far and returns the
// first protocol error code they caused (0 for none), clearing it.
int TakeError(Connection* connection);

// Clears the recorded error without a round trip.
void ClearError(Connection* connection);

// Closes the display (when still alive) and frees the connection.
void Close(Connection* connection);

// The name Xlib uses for `name` (null: $DISPLAY), quoted for messages.
std::string QuotedDisplayName(const char* name);

// What a person can do about a failed Open of `name` (null: $DISPLAY) that
// said `message`: which variable to set, which server to start.
std::string FixForOpen(const char* name, const std::string& message);

}  // namespace qjv::x11
