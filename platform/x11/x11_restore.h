// Putting an X server's screens back as a journal recorded them: the whole
// layout (screen size, every CRTC's mode, position, rotation and outputs)
// and each CRTC's ramp at its own size, CRTCs that are off included. Used by
// the backend at the end of a program, on its own connection, and by
// `qjv restore`, on a connection of its own to the journal's server.
//
// What the journal holds for X11: per display (a CRTC, keyed by its XID)
// the core's placement (on, mode id, origin, transform), and in the blob
// (version kRecordVersion, JSON text) the screen's size in pixels and
// millimetres, the outputs of each CRTC that was on, and the full timing of
// each mode those CRTCs showed, so that a mode is found again by its timing
// where the server numbers its modes differently now.
#pragma once

#include "x11_headers.h"

#include <string>
#include <vector>

#include "Journal.h"
#include "x11_connection.h"

namespace qjv::x11 {

using RestoreReport = platform::journal::Report;

// The version of the blob this backend writes and reads.
inline constexpr uint32_t kRecordVersion = 1;

// The server's whole layout now: every CRTC, and the blob. False when the
// server gives no resources or any CRTC or output cannot be read: a layout
// with a CRTC missing would put that CRTC back as off.
bool ReadLayout(Connection* connection, xcb_window_t root, platform::journal::Layout* layout);

// Whether a journal's layout can be put back by this backend: its blob is of
// a version this backend reads, well formed, and agrees with the
// placements. False with the reason in `problem`.
bool CheckLayout(const platform::journal::Layout& layout, std::string* problem);

// A RandR rotation and reflection as a journal's transform, and back.
uint32_t TransformOf(Rotation rotation);
Rotation RotationOf(uint32_t transform);

// Puts back, for the journal's screens: the layout (when the journal has
// one) through the same planner and steps as a mode switch, under a server
// grab: every CRTC the program switched takes its old mode (found by its
// timing), position, rotation and outputs, and the screen its old size (or,
// when another client has moved things since, the size around the CRTCs);
// CRTCs the program did not switch are left as other clients have set them.
// Then every ramp the program changed. A journal whose blob this backend
// cannot read, or that is of another run of the server (its mark differs),
// changes nothing and is reported as failed.
void Restore(Connection* connection, xcb_window_t root, const platform::journal::Journal& journal,
             RestoreReport* report);

// The same on a connection of its own to the journal's server. True when
// everything went back.
bool RestoreOnOwnConnection(const platform::journal::Journal& journal, RestoreReport* report);

// Names the server's run for a journal: the mark on its root window, made
// now when it has none. False when the server cannot be marked.
bool MarkRun(Connection* connection, xcb_window_t root, std::string* run);

// The server identity a journal records for a display name (null: $DISPLAY):
// the name as given, else $DISPLAY's, without a ".0" screen suffix.
std::string ServerIdentity(const char* displayName);

}  // namespace qjv::x11
