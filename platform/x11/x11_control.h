// Tools for real screens on X11 that work without the display server in use,
// offered through the x11 backend's registration.
#pragma once

#include <ostream>

#include "Registry.h"

namespace qjv::x11 {

// Puts every CRTC of the X display `displayName` (null: $DISPLAY) back to the
// identity gamma ramp, the state a program that died with its screens faded
// leaves behind. Writes one line per output it reset to `out` and problems to
// `errors`. Returns 0 when every ramp was reset, 1 otherwise (no display, no
// RandR, a ramp refused).
int ResetGamma(std::ostream& out, std::ostream& errors, const char* displayName = nullptr);

// The tools of the x11 backend: "reset-gamma".
extern const platform::BackendTool kTools[1];

}  // namespace qjv::x11
