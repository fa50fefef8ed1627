// The display servers this build of the platform library can drive, and the
// tools they offer that need no connection to the one in use.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// What this header declares is the platform library's exported API.
#pragma GCC visibility push(default)

namespace qjv::platform {

// A backend: its name, the value QJV_DISPLAYS (and qjv's --displays) takes,
// and what it drives ("simulated screens").
struct BackendInfo {
  std::string name;
  std::string description;
};

// The backends compiled in, the default first.
std::vector<BackendInfo> Backends();

// The reserved choice that asks the library to pick the backend from the
// session; QJV_DISPLAYS and --displays take it beside the names of
// Backends().
inline constexpr const char* kAutoBackend = "auto";

// Why QJV_DISPLAYS cannot be used ("QJV_DISPLAYS=vga names no display server
// compiled in (sim, x11, wayland, or auto)"); empty when it is unset, empty,
// "auto" or a backend's name.
std::string DisplaysChoiceProblem();

// A tool of a backend ("reset-gamma" of "x11").
struct OfflineToolInfo {
  std::string name;
  std::string description;
  std::string backend;
};

// Every backend's tools, in the order of Backends().
std::vector<OfflineToolInfo> OfflineTools();

// The pre-run check of qjv's commands: whether the display server a
// command is about to use can be used. When it cannot, writes two lines to
// `errors` and returns false, and the command stops with status 2:
//
//   WHAT: display server "x11" cannot be used: cannot open X display ":99"
//   qjv: to fix it: start an X server on :99, or set DISPLAY to one that runs
//
// `what` begins the first line ("qjv screens", "qjv: prog.bas not run").
// With `tool` empty, the server is the process's (QJV_DISPLAYS, else the
// default), connected as every later display call uses it; with
// `connectProcess` false it is only tried, on a connection of its own, and
// the process chooses no backend yet (qjv restore). With `tool` naming a
// backend's tool, the server is the one that tool works on (reset-gamma:
// the X server of $DISPLAY).
bool CheckDisplayServer(const std::string& what, std::ostream& errors, const std::string& tool = "",
                        bool connectProcess = true);

// Runs the tool named `name`, reporting to `out` and problems to `errors`.
// Returns 0 when it did everything, 1 when it did not, and -1 when no
// backend of this build offers a tool of that name.
int RunOfflineTool(const std::string& name, std::ostream& out, std::ostream& errors);

// True when the display server in use was reached and its connection has
// been lost since: what the process did on its screens after that did not
// happen. False while no display server has been chosen.
bool DisplayServerLost();

}  // namespace qjv::platform

#pragma GCC visibility pop
