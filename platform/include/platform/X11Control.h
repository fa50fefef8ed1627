// Tools for real screens on X11 that work without the display server in use.
#pragma once

#include <ostream>

// What this header declares is the platform library's exported API.
#pragma GCC visibility push(default)

namespace qjv::x11 {

// Whether this build of the platform library has the X11 backend.
bool Available();

// Puts every CRTC of the X display `displayName` (null: $DISPLAY) back to the
// identity gamma ramp, the state a program that died with its screens faded
// leaves behind. Writes one line per output it reset to `out` and problems to
// `errors`. Returns 0 when every ramp was reset, 1 otherwise (no display, no
// RandR, a ramp refused).
int ResetGamma(std::ostream& out, std::ostream& errors, const char* displayName = nullptr);

}  // namespace qjv::x11

#pragma GCC visibility pop
