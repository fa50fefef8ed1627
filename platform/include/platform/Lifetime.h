// A program's screen changes last as long as the program. Before the first
// change to a screen (a mode switch, a gamma table, a capture, a hidden
// cursor) the platform records how the screen was, in memory and in a
// journal on disk; when the process ends (normally, by `exit`, or after a
// runtime error or signal that unwinds) it puts back every screen it
// changed. A process killed outright leaves the journal, from which
// `qjv restore` or the next program on that display server puts the screens
// back.
#pragma once

#include <cstdint>
#include <ostream>

// What this header declares is the platform library's exported API.
#pragma GCC visibility push(default)

namespace qjv::platform {

// Puts back every screen this process changed: the original mode (on X11
// the whole original layout), the original gamma ramp bit for bit; releases
// the captures and shows a cursor left hidden. Each screen is tried; a
// failure is named on stderr and keeps the journal for `qjv restore`; the
// journal is removed when everything went back. From the first call on,
// further changes by this process are refused, and later calls do nothing.
// Also writes what the end of the process writes (the simulated screens'
// state file). Safe from any thread, e.g. a signal thread just before
// `_exit` while the host's thread is inside a fade; not from a signal
// handler. Returns the number of screens that could not be put back.
int RestoreProgramChanges();

// True: the modes and gamma tables the program set stay when it ends
// (captures are still released and the cursor shown). False (the default):
// they are put back.
void KeepProgramChanges(bool keep);

// The program is ending: from now on a change of its own (a fade back as
// its objects go) to a display that another client has changed since this
// program last changed it is skipped, so that the program does not undo the
// other client's change; it is the other client's to keep (and, where that
// client is a program that still runs, this program's original goes to it).
void NoteProgramEnding();

// The gamma table a display is to show when the process ends with its
// changes kept while a client has not yet let go of a fade of it (a second
// Ctrl-C cuts the program short): the table the client's own release would
// install, so that a kept screen is never left at a fade's step. A table of
// `size` entries per channel, as CGSetDisplayTransferByTable takes it; size
// 0 forgets it.
void SetGammaAtKeptEnd(uint32_t display, uint32_t size, const float* red, const float* green, const float* blue);

// `qjv restore`: puts back what programs that are gone left in the journals
// of this user, on whichever display server each names, saying per output
// what was done on `out` and what failed or was refused on `errors`.
// Returns 0 when everything found was put back (or nothing was found).
int RestoreFromJournals(std::ostream& out, std::ostream& errors);

}  // namespace qjv::platform

#pragma GCC visibility pop
