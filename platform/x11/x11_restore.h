// Putting an X server's screens back as a journal recorded them: the whole
// layout (screen size, every CRTC's mode, position, rotation and outputs)
// and each CRTC's ramp at its own size, CRTCs that are off included. Used by
// the backend at the end of a program, on its own connection, and by
// `qjv restore`, on a connection of its own to the journal's server.
#pragma once

#include "x11_headers.h"

#include <string>
#include <vector>

#include "Journal.h"
#include "x11_connection.h"

namespace qjv::x11 {

using RestoreReport = platform::journal::Report;

// The server's whole layout now. False when the server gives no resources.
bool ReadLayout(Connection* connection, Window root, platform::journal::Layout* layout);

// A CRTC's ramp at its own size as fractions (entry / 65535, which the
// conversion back gives exactly). False when it has none.
bool ReadRamp(Connection* connection, RRCrtc crtc, platform::journal::Ramp* ramp);

// The names of the outputs a CRTC drives now ("" when none).
std::string CrtcName(Connection* connection, XRRScreenResources* resources, RRCrtc crtc);

// Puts back, for the journal's screens: the layout (when the journal has
// one) the way xrandr would, under a server grab: every CRTC the program
// switched takes its old mode, position, rotation and outputs, and the
// screen its old size (or, when another client has moved things since, the
// size around the CRTCs); CRTCs the program did not switch are left as
// other clients have set them. Then every ramp the program changed.
void Restore(Connection* connection, Window root, const platform::journal::Journal& journal, RestoreReport* report);

// The same on a connection of its own to the journal's server. True when
// everything went back.
bool RestoreOnOwnConnection(const platform::journal::Journal& journal, RestoreReport* report);

// The server identity a journal records for a display name (null: $DISPLAY):
// the name as Xlib resolves it, without a ".0" screen suffix.
std::string ServerIdentity(const char* displayName);

}  // namespace qjv::x11
