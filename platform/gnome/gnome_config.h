// Mutter's display configuration as this backend keeps it: what
// GetCurrentState and GetResources report, the displays made of it, and the
// configuration a mode switch sends back. Nothing here talks to the bus
// (gnome_bus.h does), so the layout arithmetic is tested on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Backend.h"

namespace qjv::gnome {

// One mode of a monitor, as GetCurrentState lists it.
struct Mode {
  std::string id;  // mutter's name for it ("1280x720@59.940"), what a switch passes
  int32_t width = 0;
  int32_t height = 0;
  double rate = 0.0;  // hertz, as reported (a float widened to double)
  double preferredScale = 1.0;
  std::vector<double> scales;  // the scales a logical monitor may take with it
  bool current = false;
  bool preferred = false;
  bool interlaced = false;
};

// A physical monitor: its connector ("DP-1", "Meta-0") and modes.
struct Monitor {
  std::string connector;
  std::string vendor;
  std::string product;
  std::string serial;
  std::string displayName;  // "Built-in display", the vendor's name
  std::vector<Mode> modes;
  // The current mode, or null when the monitor is off.
  const Mode* Current() const;
  const Mode* Find(const std::string& id) const;
};

// A logical monitor: a rectangle of the desktop shown on one monitor, or on
// several that mirror each other.
struct LogicalMonitor {
  int32_t x = 0;
  int32_t y = 0;
  double scale = 1.0;
  uint32_t transform = 0;  // 0 normal, 1..3 rotated by 90..270, 4..7 flipped
  bool primary = false;
  std::vector<std::string> connectors;  // in mutter's order
};

// Layout modes: whether a logical monitor's size is its mode's divided by
// the scale (logical) or the mode's own (physical).
inline constexpr uint32_t kLayoutLogical = 1;
inline constexpr uint32_t kLayoutPhysical = 2;

// GetCurrentState's answer.
struct State {
  uint32_t serial = 0;
  std::vector<Monitor> monitors;
  std::vector<LogicalMonitor> logical;
  uint32_t layoutMode = kLayoutLogical;
  bool canChangeLayoutMode = false;  // "supports-changing-layout-mode"
  const Monitor* FindMonitor(const std::string& connector) const;
};

// GetResources' CRTCs and outputs, as far as gamma needs them.
struct Crtc {
  uint32_t id = 0;
  int32_t currentMode = -1;  // -1: the CRTC is off
};
struct Output {
  uint32_t id = 0;
  int32_t currentCrtc = -1;  // -1: on no CRTC
  std::string name;          // the connector
};
struct Resources {
  uint32_t serial = 0;
  std::vector<Crtc> crtcs;
  std::vector<Output> outputs;
};

// The CRTCs showing these connectors (in the order of the connectors), each
// once.
std::vector<uint32_t> CrtcsOf(const Resources& resources, const std::vector<std::string>& connectors);

// The name a logical monitor keeps while its connectors do: the connectors
// joined with "+" ("DP-1", "DP-1+HDMI-1" for a mirror set).
std::string LogicalName(const LogicalMonitor& logical);

// A lasting 64-bit key for a name (FNV-1a): the same in every process, so a
// journal written by one program is understood by another. Never
// platform::kNoModeKey.
uint64_t KeyOf(const std::string& name);
// A mode's key within its monitor: its id's.
inline uint64_t ModeKeyOf(const Mode& mode) { return KeyOf(mode.id); }
// The number a mode dictionary carries for it: 31 bits of its key, so that
// it stays positive in a 32-bit field.
inline int64_t ModeNumberOf(const Mode& mode) { return static_cast<int64_t>(ModeKeyOf(mode) & 0x7fffffffu); }

// Mutter keeps refresh rates as single-precision floats, so 59.94 arrives as
// 59.939998626708984; this gives back the decimal the float stands for
// (59.94). A rate that is no float's value stays as it is.
double NormalRate(double rate);

// The size a mode takes on the desktop in a logical monitor with this scale
// and transform, under the layout mode.
void LogicalSize(const Mode& mode, double scale, uint32_t transform, uint32_t layoutMode, int32_t* width,
                 int32_t* height);

// A channel of fractions of full scale as mutter's 16-bit ramp entries,
// clamped and rounded.
std::vector<uint16_t> RampEntries(const std::vector<float>& channel);

// The mode as the display core describes it.
platform::ModeDescription Describe(const Mode& mode);

// One monitor of a logical monitor in a configuration to apply.
struct MonitorChoice {
  std::string connector;
  std::string mode;
};
struct LogicalChoice {
  int32_t x = 0;
  int32_t y = 0;
  double scale = 1.0;
  uint32_t transform = 0;
  bool primary = false;
  std::vector<MonitorChoice> monitors;
};
// What ApplyMonitorsConfig takes: every logical monitor, and the layout
// mode to keep (0: none sent, the compositor's default).
struct Configuration {
  std::vector<LogicalChoice> logical;
  uint32_t layoutMode = 0;
};

// The configuration as it stands: every logical monitor with the current
// mode of each of its monitors. False when a monitor of a logical monitor
// is missing or has no current mode.
bool CurrentConfiguration(const State& state, Configuration* configuration);

// The configuration that switches the logical monitor at `index` to the mode
// `modeId` of its first monitor, every other monitor of it to the mode of
// the same size and rate, and keeps everything else: logical monitors that
// lay wholly right of (below) the switched one move by the change of its
// width (height), so the desktop stays without gaps or overlaps. The scale
// stays when the new mode offers it, else becomes the mode's preferred one.
// kOutOfRange: no such mode on the first monitor; kRefused: a mirrored
// monitor lacks a mode of that size and rate, or the state is incomplete.
platform::Result PlanSwitch(const State& state, size_t index, const std::string& modeId,
                            Configuration* configuration);

}  // namespace qjv::gnome
