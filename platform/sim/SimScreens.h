// The simulated display server's model: screens with modes, a current mode,
// a gamma ramp, capture, faults and counters; and the configuration reader.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "DisplayServer.h"

namespace qjv::sim {

using platform::GammaRamp;
using platform::ModeDescription;

// Error codes that calls return instead of doing their work (0: none), and
// the queries that answer nothing.
struct Faults {
  int32_t lookup = 0;
  int32_t capture = 0;
  int32_t switchMode = 0;
  int32_t gammaGet = 0;
  int32_t gammaSet = 0;
  bool noModes = false;
  bool noCurrent = false;
};

// Calls counted since the configuration was loaded, failed ones included.
struct Counters {
  uint64_t captures = 0;
  uint64_t releases = 0;
  uint64_t switches = 0;
  uint64_t gammaSets = 0;
};

struct Screen {
  uint32_t id = 0;
  int32_t x = 0;
  int32_t y = 0;
  bool main = false;
  bool active = true;
  std::vector<ModeDescription> modes;
  bool hasCurrent = false;
  ModeDescription current;
  GammaRamp gamma;
  int64_t vblankLines = 30;
  bool captured = false;
  Faults faults;
  Counters counters;
  int64_t beamOverride = -1;  // a fixed beam line for tests; -1: the running beam
};

struct Config {
  std::vector<Screen> screens;
  int32_t allocFailAfter = -1;
};

// Reads a whole configuration. Throws std::runtime_error naming the place
// of the first fault ("screens[1].modes[0].Width: ...").
Config ParseConfig(const nlohmann::json& document);
// Reads one screen object at `position` of a device list that already holds
// `others` (for the identifier default and uniqueness).
Screen ParseScreen(const nlohmann::json& object, size_t position, const std::vector<Screen>& others,
                   const std::string& where);
// Leaves exactly one main screen: the first one marked, else the first.
void SettleMain(std::vector<Screen>& screens);

// The built-in configuration of two screens.
const char* DefaultConfigText();

}  // namespace qjv::sim
