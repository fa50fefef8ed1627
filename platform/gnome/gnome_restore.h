// Putting a journal of GNOME's monitors back (gnome_restore.cpp).
#pragma once

#include "Journal.h"

namespace qjv::gnome {

// Puts back the modes and ramps a journal recorded, on a session-bus
// connection of its own; true when everything went back. A journal of
// another session bus is refused and kept.
bool RestoreOnOwnBus(const platform::journal::Journal& journal, platform::journal::Report* report);

}  // namespace qjv::gnome
