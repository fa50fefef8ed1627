// Journals that programs no longer running left behind.
#pragma once

#include <string>

#include "Journal.h"

namespace qjv::platform {

// A backend's way of putting a journal back on a connection of its own to
// the journal's server; true when everything went back. Null for a backend
// whose screens do not outlive the process.
using JournalRestorer = bool (*)(const journal::Journal& journal, journal::Report* report);
JournalRestorer RestorerFor(const std::string& backend);

// The order journals left by several programs go back in: the latest first
// change first (at one time, the later start first), so that the program
// that changed the screens first, whose originals are what they were before
// any of them, goes back last.
bool RestoredBefore(const journal::Journal& a, const journal::Journal& b);

// Puts back the journals of this server whose programs are gone, before
// this process changes anything; one line on stderr for each.
void RestoreLeftovers(const std::string& backend, const std::string& server);

}  // namespace qjv::platform
