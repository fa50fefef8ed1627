// Simulated-screens configurations for tests, in the form QJV_SIM_CONFIG
// takes: the one place the tests of every layer spell a mode and a screen.
#pragma once

#include <nlohmann/json.hpp>
#include <utility>

#include "platform/SimControl.h"

namespace simconfig {

using nlohmann::json;

// One platform mode dictionary; IOFlags 2 marks it safe.
inline json Mode(int id, int width, int height, double rate, int bits, int flags = 2) {
  return json{{"Mode", id}, {"Width", width}, {"Height", height}, {"RefreshRate", rate},
              {"BitsPerPixel", bits}, {"IOFlags", flags}};
}

// An active screen with the given modes, its current mode by number (or a
// whole mode object), at (x, y), with an identity gamma table of 256.
inline json Screen(json modes, json current, int x = 0, int y = 0, bool main = true) {
  return json{{"origin", {x, y}}, {"main", main}, {"active", true}, {"modes", std::move(modes)},
              {"current", std::move(current)}, {"gamma", {{"count", 256}, {"exponent", 1.0}}}};
}

// Replaces the simulated screens with these.
inline void Load(const json& screens) { qjv::sim::LoadConfig(json{{"screens", screens}}.dump()); }

}  // namespace simconfig
