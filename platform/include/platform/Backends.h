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
