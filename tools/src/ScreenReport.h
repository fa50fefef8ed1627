// What `qjv screens` and `qjv gamma` show: the screens as the plug-in sees
// them, read through the display library and the screen-device services
// the plug-in uses, numbered as BASIC numbers them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Tools.h"
#include "rl/ResolutionLibrary.h"

namespace qjv::tools {

// One resolution: a mode-list entry at one of the depths it offers.
struct ResolutionRow {
  int number = 0;        // the resolution number BASIC's GetResolution takes
  int entry = 0;         // the index of its mode-list entry
  int depth = 0;         // 8, 16 or 32
  RLInfo info{};         // the mode-list entry
  bool current = false;  // the screen shows this resolution now
  SInt32 modeId = 0;     // the platform mode a switch to it sends
};

struct ScreenReport {
  int number = 0;            // the screen number BASIC's GetDisplayQJV takes
  uint32_t displayId = 0;    // the platform's display identifier; 0 when none was found
  std::string name;          // the display server's name for it; empty when it has none
  bool main = false;
  int left = 0, top = 0;     // the device rectangle's corner
  int width = 0, height = 0; // the device rectangle's size
  SInt32 refStatus = 0;      // NewScreenRef's code (0: the screen reference exists)
  SInt32 settingStatus = 0;  // GetCurrentSetting's code (0: `setting` holds the current mode)
  RLInfo setting{};          // the current mode; `depths` is its bits per pixel
  SInt32 currentModeId = 0;  // the platform's number of the current mode itself
  int depth = -1;            // as the Depth property reads: bits per pixel when listed, else -1
  int currentNumber = -1;    // the current resolution's number; -1 when it is not listed
  std::vector<RLInfo> entries;      // the mode list in platform order
  std::vector<ResolutionRow> rows;  // every resolution, by number
  SInt32 gammaStatus = 0;    // GetGamma's code (0: `gamma` holds the table)
  RLGammaTable gamma{};
  // The ramp at the screen's own size (`ownGamma.red.size()` entries per
  // channel; empty when the screen has none or it cannot be read).
  uint32_t gammaSize = 0;
  struct {
    std::vector<float> red, green, blue;
  } ownGamma;
  // What the display server says of each mode beyond the mode list: its own
  // name and identifier, pixel clock and sync, in the server's order.
  std::vector<qjv::platform::DisplayModeInfo> serverModes;
};

// A screen left out of BASIC's numbering (switched off): where it was.
struct InactiveScreen {
  uint32_t displayId = 0;
  std::string name;
  int left = 0, top = 0, width = 0, height = 0;
};

// The inactive screens, in device-list order.
std::vector<InactiveScreen> ReadInactiveScreens();

// The server's description of the platform mode `number` at a depth (the
// mode a switch to a resolution sends): the first mode of that number and
// depth, else of that number; null when the server lists none.
const qjv::platform::DisplayModeInfo* ServerModeOf(const ScreenReport& screen, SInt32 number, int depth);

// Whether a ramp is the identity within half a 16-bit step: entry k of n
// is k / (n - 1), or k · (65536 / n) / 65535 as the X server sets it by
// default (k · 256 for 256 entries).
bool IsIdentityRamp(const std::vector<float>& entries);

// The screens in BASIC's numbering: 0 is the main screen, then the other
// active screens in device-list order.
std::vector<ScreenReport> ReadScreens();

// The refresh rate of a record in hertz (16.16 fixed point converted).
double Hertz(const RLInfo& info);

// The depths 8, 16 and 32 that a set offers, in numbering order.
std::vector<int> DepthsOf(UInt32 depths);

}  // namespace qjv::tools
