// The backends compiled into the library. The build lists them: each
// qjv_add_backend call in platform/CMakeLists.txt adds its bootstrap to a
// generated table, in the order of the calls, the default first.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "DisplayServer.h"

namespace qjv::platform {

// A tool a backend offers that needs no connection to the display server in
// use (X11's reset-gamma works on $DISPLAY whichever backend the process
// chose).
struct BackendTool {
  const char* name;         // as qjv's subcommand names it ("reset-gamma")
  const char* description;  // one line for help texts
  // Does the work, reporting to `out` and problems to `errors`; 0 when
  // everything was done, 1 otherwise.
  int (*run)(std::ostream& out, std::ostream& errors);
  // Whether the server the tool works on can be used; when not, false with
  // why and what to do (as Backend::problem and hint). Null: always.
  bool (*check)(std::string* problem, std::string* hint) = nullptr;
};

// A backend's registration: its name (the value of QJV_DISPLAYS), what it
// drives, the function that connects to the server and fills the table
// (setting `connected`), and its tools. `connect` returns false when the
// server cannot be reached; the process then uses a table with no displays
// that is not connected.
struct DisplayServerBootstrap {
  const char* name;
  const char* description;
  bool (*connect)(Backend* backend);
  const BackendTool* tools = nullptr;
  size_t toolCount = 0;
  // Puts back a journal a program of this backend left, on a connection of
  // its own to the journal's server (`qjv restore`, and a process that finds
  // such a journal when it connects). Null: the backend's screens end with
  // the process, and it keeps no journal.
  bool (*restoreJournal)(const journal::Journal& journal, journal::Report* report) = nullptr;
  // Whether this backend's server runs in this session, found cheaply and
  // without connecting for use (GNOME: the display configuration's name is
  // owned on the session bus): what choosing the session's own server goes
  // by. Null: the backend is never chosen that way.
  bool (*probe)() = nullptr;
  // Whether the backend leaves something behind even at the end of a
  // process that never used it (the simulated screens' state file, when
  // QJV_SIM_STATE_OUT names one): the core then connects it as the process
  // ends, when it is the backend the process would have chosen, so that its
  // finish runs. Asked only of a built-in backend: asking a module would
  // load it at the end of every process. Null: nothing is left.
  bool (*finishesUnused)() = nullptr;
};

// The generated table: every registered backend, the default first, and
// what each drives (the DESCRIPTION of its qjv_add_backend call, the text
// help, the man page and the completion show).
extern const DisplayServerBootstrap* const kBackends[];
extern const char* const kBackendDescriptions[];
extern const size_t kBackendCount;

// The registered backend of that name, or null; "auto" gives the one
// PickBackendForSession picks.
const DisplayServerBootstrap* FindBackend(const char* name);

// The backend "auto" stands for: the one the session offers (the
// variables a session sets, such as WAYLAND_DISPLAY or DISPLAY, name its
// server), the default when no registered backend fits. Never null.
const DisplayServerBootstrap* PickBackendForSession();
// The same, with the line that says which and why ("--displays auto chose
// wayland: ..."). Asked once per process.
const DisplayServerBootstrap* PickBackendForSession(std::string* why);

}  // namespace qjv::platform
