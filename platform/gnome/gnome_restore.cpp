// Putting back what a program killed outright left changed on GNOME's
// monitors, from its journal, on a bus connection of this function's own:
// the modes with a temporary configuration, the ramps with SetCrtcGamma.
// Mutter keeps a temporary configuration and a ramp after the client that
// set them has gone, so a journal is all that brings them back.
#include "gnome_restore.h"

#include <string>
#include <vector>

#include "gnome_bus.h"
#include "gnome_config.h"

namespace qjv::gnome {
namespace {

// Finds the logical monitor whose name hashes to the journal's key. `*index` is written only on a
// match, and the pointer returned leads into `state.logical`, so it is good only as long as that
// state.
const LogicalMonitor* Keyed(const State& state, uint64_t key, size_t* index) {
  for (size_t i = 0; i < state.logical.size(); ++i) {
    if (KeyOf(LogicalName(state.logical[i])) != key) continue;
    *index = i;
    return &state.logical[i];
  }
  return nullptr;
}

std::string SizeOf(const Mode& mode) { return std::to_string(mode.width) + "x" + std::to_string(mode.height); }

// The mode of one screen; false when it could not be put back.
bool RestoreMode(Bus& bus, const platform::journal::Screen& screen, platform::journal::Report* report) {
  // Only a stale answer from Apply leads to the second attempt, which reads the state afresh
  // because the serial, the index and the mode pointers all belong to one reading. Every other
  // outcome returns at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    State state;
    const CallResult read = bus.ReadState(&state);
    if (!read.ok) {
      report->failed.push_back(screen.name + ": the compositor did not report its monitors (" + read.error + ")");
      return false;
    }
    size_t index = 0;
    const LogicalMonitor* logical = Keyed(state, screen.key, &index);
    if (logical == nullptr) {
      report->failed.push_back(screen.name + ": not on the desktop now, so its mode was not put back");
      return false;
    }
    // The first connector stands for the whole logical monitor; front() needs the list to hold at
    // least one.
    const Monitor* monitor = state.FindMonitor(logical->connectors.front());
    const Mode* wanted = nullptr;
    if (monitor != nullptr)
      for (const Mode& mode : monitor->modes)
        if (ModeKeyOf(mode) == screen.mode) wanted = &mode;
    if (wanted == nullptr) {
      report->failed.push_back(screen.name + ": the mode it had is no longer offered");
      return false;
    }
    // Nothing is applied and no line is added to the report when the screen already shows the
    // recorded mode.
    if (wanted->current) return true;
    Configuration configuration;
    if (!PlanSwitch(state, index, wanted->id, &configuration).ok()) {
      report->failed.push_back(screen.name + ": mode " + SizeOf(*wanted) +
                               " cannot be set with the monitors as they are");
      return false;
    }
    // The serial ties the request to the state the plan was made from, so a layout that changed in
    // between comes back as stale.
    const CallResult applied = bus.Apply(state.serial, kMethodTemporary, configuration);
    if (applied.ok) {
      report->done.push_back(screen.name + ": mode " + SizeOf(*wanted) + " put back");
      return true;
    }
    if (!applied.stale) {
      report->failed.push_back(screen.name + ": the compositor refused mode " + SizeOf(*wanted) + " (" +
                               applied.error + ")");
      return false;
    }
  }
  report->failed.push_back(screen.name + ": the configuration kept changing while its mode was put back");
  return false;
}

// Works like RestoreMode, with two attempts and a retry only when stale, but takes its serial from
// the resources and writes to every CRTC behind the logical monitor's connectors.
bool RestoreRamp(Bus& bus, const platform::journal::Screen& screen, platform::journal::Report* report) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    State state;
    Resources resources;
    CallResult read = bus.ReadState(&state);
    // Runs only if the first read worked, so `read.error` below belongs to whichever read failed.
    if (read.ok) read = bus.ReadResources(&resources);
    if (!read.ok) {
      report->failed.push_back(screen.name + ": the compositor did not report its CRTCs (" + read.error + ")");
      return false;
    }
    size_t index = 0;
    const LogicalMonitor* logical = Keyed(state, screen.key, &index);
    // An empty list covers both a screen that is gone and one that no CRTC drives.
    const std::vector<uint32_t> crtcs =
        logical != nullptr ? CrtcsOf(resources, logical->connectors) : std::vector<uint32_t>{};
    if (crtcs.empty()) {
      report->failed.push_back(screen.name + ": on no CRTC now, so its ramp was not put back");
      return false;
    }
    const std::vector<uint16_t> red = RampEntries(screen.ramp.red), green = RampEntries(screen.ramp.green),
                                blue = RampEntries(screen.ramp.blue);
    CallResult set = CallResult::Ok();
    // Stops at the first failure. If the first of two CRTCs takes the ramp and the second answers
    // stale, the next attempt writes both again, which only repeats the same ramp.
    for (uint32_t crtc : crtcs) {
      set = bus.SetCrtcGamma(resources.serial, crtc, red, green, blue);
      if (!set.ok) break;
    }
    if (set.ok) {
      report->done.push_back(screen.name + ": gamma ramp put back (" + std::to_string(red.size()) + " entries)");
      return true;
    }
    if (!set.stale) {
      report->failed.push_back(screen.name + ": the compositor refused the ramp (" + set.error + ")");
      return false;
    }
  }
  report->failed.push_back(screen.name + ": the configuration kept changing while its ramp was put back");
  return false;
}

}  // namespace

bool RestoreOnOwnBus(const platform::journal::Journal& journal, platform::journal::Report* report) {
  std::string problem;
  std::unique_ptr<Bus> bus = Bus::Open(&problem);
  const std::string where = "the GNOME monitors of session bus " + journal.server;
  if (bus == nullptr) {
    report->failed.push_back(where + ": " + problem);
    return false;
  }
  // Checked before any screen is touched, since the keys and modes in the journal describe the
  // monitors of the bus it names.
  if (bus->identity() != journal.server) {
    report->failed.push_back(where + ": that bus is not this session's (" + bus->address() + " is bus " +
                             bus->identity() + ")");
    return false;
  }
  bool ok = true;
  for (const platform::journal::Screen& screen : journal.screens) {
    // The call stands left of `&& ok` so that it runs even after an earlier failure: if the first
    // screen's mode fails, its ramp and the second screen are still tried, and the result stays
    // false.
    if (screen.modeChanged && screen.hasMode) ok = RestoreMode(*bus, screen, report) && ok;
    // Comes after the mode, so RestoreRamp reads the CRTCs and serial as they are once the switch
    // has been made.
    if (screen.gammaChanged && screen.hasRamp) ok = RestoreRamp(*bus, screen, report) && ok;
  }
  return ok;
}

}  // namespace qjv::gnome
