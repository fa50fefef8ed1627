// What tools such as qjv ask the platform library beyond the services the
// plug-in calls: names people know the displays by, and why the plug-in
// would find no screens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/CoreGraphics.h"

// What this header declares is the platform library's exported API.
#pragma GCC visibility push(default)

namespace qjv::platform {

// The display's name where the display server knows one (the X11 output
// name, "DUMMY0"; a simulated screen's identifier, "2"); empty otherwise.
std::string DisplayName(CGDirectDisplayID display);

// The name of the display server in use ("sim", "x11"); "none" when the one
// chosen could not be reached or is not compiled in.
std::string DisplayServerName();

// Why the frameworks folder, where the screen-device services are loaded
// from, cannot be found ("QJV_FRAMEWORKS_DIR=/x: no such folder"); empty
// when it is there.
std::string FrameworksFolderProblem();

// The one of `names` that a mistyped `word` most likely meant: the closest
// by edits (a letter added, left out, changed or two swapped; case aside),
// within a third of the word's length, or the only name that starts with
// the word. Empty when none is close ("Heigth" gives "Height", "rn" "run").
std::string ClosestName(const std::string& word, const std::vector<std::string>& names);

// One display in the server's device list, active or not.
struct DisplayListing {
  CGDirectDisplayID id = 0;
  bool active = true;  // false: left out of the active-only device walk
  bool main = false;
  int32_t x = 0, y = 0, width = 0, height = 0;  // bounds; 0 when unknown
};

// Every display in device-list order.
std::vector<DisplayListing> ListDisplays();

// One mode of a display as the server describes it. A stretched mode is
// never used and is left out of every list.
struct DisplayModeInfo {
  int64_t mode = -1;  // the mode dictionary's "Mode" number; -1 when missing
  bool hasKey = false;  // the server can switch to it
  uint64_t serverId = 0;  // the server's own identifier (a RandR mode id); with hasKey
  uint32_t width = 0, height = 0, bitsPerPixel = 0;
  double refreshRate = 0.0;  // hertz, unrounded (59.94 stays 59.94); 0 when unknown
  bool safe = false, interlaced = false, panning = false;
  // The server's own name for the mode ("1280x720_59.94"); empty when it
  // gives none.
  std::string serverName;
  // The timing where the server knows it (0 and empty otherwise).
  double pixelClock = 0.0;  // hertz
  uint32_t hSyncStart = 0, hSyncEnd = 0, hTotal = 0;
  uint32_t vSyncStart = 0, vSyncEnd = 0, vTotal = 0;
  std::string syncPolarity;  // "+HSync -VSync"
  bool doubleScan = false;
};

// The display's modes in the server's order, stretched ones left out;
// empty for an unknown display or one that offers no list.
std::vector<DisplayModeInfo> DisplayModes(CGDirectDisplayID display);
// The current mode; false when the display has none.
bool DisplayCurrentMode(CGDirectDisplayID display, DisplayModeInfo* mode);
// Entries per channel of the display's own gamma ramp; 0 when it has none.
uint32_t DisplayGammaSize(CGDirectDisplayID display);
// A number that changes whenever the displays, their modes, current modes
// or bounds change, by this process or any other client of the server.
uint64_t DisplaysGeneration();

}  // namespace qjv::platform

#pragma GCC visibility pop
