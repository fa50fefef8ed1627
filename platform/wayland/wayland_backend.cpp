// The Wayland display server for wlroots compositors (sway, Hyprland, river,
// wayfire, labwc): each wl_output is one display, described by the output
// itself, its xdg-output geometry and the output manager's head of the same
// name; modes change through the output manager, ramps through gamma control.
//
// What the protocols do not carry is answered by the display core: there is
// no beam position, capture or cursor to hide, and a ramp cannot be read
// back (the core answers reads with the table last set). The compositor
// gives its own ramps back when a gamma control goes (at the latest when the
// process ends), so a fade never outlives the program here.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Diagnostics.h"
#include "DisplayServer.h"
#include "Journal.h"
#include "Registry.h"
#include "wayland_client.h"

namespace qjv::wayland {
namespace {

using platform::DisplayBounds;
using platform::DisplayEntry;
using platform::GammaRamp;
using platform::ModeDescription;
using platform::ModeKey;
using platform::ModeValue;
using platform::Result;
using platform::Status;

struct Server {
  std::mutex lock;
  Client client;
  bool deathReported = false;
  // The displays last listed, with their bounds. Once the compositor has
  // gone they stay listed as inactive: a lookup of a rectangle that meets
  // one fails with the lost connection instead of finding no display.
  std::vector<std::pair<uint32_t, DisplayBounds>> lastSeen;
  // The number a mode dictionary shows for each mode key, for the process.
  std::map<ModeKey, uint32_t> modeNumbers;
  uint32_t nextModeNumber = 1;
  std::string identity;
};

Server& TheServer() {
  static auto* server = new Server;  // never freed: used until the process ends
  return *server;
}

// Reads of the socket for events are at least this far apart; what our own
// round trips bring in is taken at every call.
constexpr uint64_t kPollInterval = 1000000;  // nanoseconds

bool Alive(Server& backend) {
  if (!backend.client.dead()) return true;
  if (!backend.deathReported) {
    backend.deathReported = true;
    platform::Report("lost the connection to the Wayland compositor at " + backend.client.socket() + ": it " +
                     backend.client.death() + "; no displays from now on");
  }
  return false;
}

// Takes what the compositor has sent; every operation starts here.
void Update(Server& backend) {
  backend.client.Collect();
  backend.client.Poll(kPollInterval);
  Alive(backend);
}

bool FindScreen(Server& backend, uint32_t id, Screen* found) {
  if (!Alive(backend)) return false;
  for (const Screen& screen : backend.client.Screens())
    if (screen.output->id == id) {
      *found = screen;
      return true;
    }
  return false;
}

Status Missing(Server& backend) { return Alive(backend) ? Status::kUnknownDisplay : Status::kLostConnection; }

// A mode as the screen shows it: on an output turned a quarter, its width
// and height change places, as the screen's bounds do. The key keeps the
// hardware size, which a switch asks for.
ModeDescription Describe(Server& backend, const ModeSize& size, int32_t transform) {
  ModeDescription mode;
  mode.key = KeyOf(size);
  const bool quarter = (transform & 1) != 0;
  uint32_t& number = backend.modeNumbers[mode.key];
  if (number == 0) number = backend.nextModeNumber++;
  mode.mode = ModeValue::Integer(number);
  mode.width = ModeValue::Integer(quarter ? size.height : size.width);
  mode.height = ModeValue::Integer(quarter ? size.width : size.height);
  // Millihertz: 59940 stays 59.94.
  mode.refreshRate = ModeValue::Float(size.refresh / 1000.0);
  // Wayland has no colour depth; 24-bit colour, as X11 reports it.
  mode.bitsPerPixel = ModeValue::Integer(32);
  // The compositor advertises the modes its outputs take.
  mode.flags.safe = true;
  return mode;
}

// The display at the origin of the compositor's space is the main one
// (Wayland has no primary output); without one, the first.
uint32_t MainId(const std::vector<Screen>& screens) {
  for (const Screen& screen : screens)
    if (screen.x == 0 && screen.y == 0 && screen.current >= 0) return screen.output->id;
  return screens.empty() ? 0 : screens.front().output->id;
}

DisplayBounds BoundsOf(const Screen& screen) { return DisplayBounds{screen.x, screen.y, screen.width(), screen.height()}; }

// A display's lasting key: its output's name (FNV-1a), the same on every
// connection and in every process.
uint64_t NameKey(const std::string& name) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string SizeText(const ModeSize& size) {
  std::string text = std::to_string(size.width) + "x" + std::to_string(size.height);
  if (size.refresh > 0) {
    char rate[32];
    std::snprintf(rate, sizeof rate, " at %.3f Hz", size.refresh / 1000.0);
    text += rate;
  }
  return text;
}

// Puts a journal's modes back on a client: one configuration for every
// output whose mode changed. Outputs are found by their name's key.
bool RestoreModes(Client& client, const platform::journal::Journal& journal, platform::journal::Report* report) {
  std::vector<Target> targets;
  std::vector<std::string> names;
  bool ok = true;
  for (const auto& saved : journal.screens) {
    if (!saved.modeChanged || !saved.hasMode) continue;
    Output* output = nullptr;
    for (const Screen& screen : client.Screens())
      if (NameKey(screen.output->name) == saved.key) output = screen.output;
    ModeSize size;
    if (!SizeOf(saved.mode, &size)) {
      report->failed.push_back(saved.name + ": the journal names no mode it could put back");
      ok = false;
      continue;
    }
    if (output == nullptr) {
      report->failed.push_back(saved.name + ": the output is no longer there to put " + SizeText(size) + " back");
      ok = false;
      continue;
    }
    bool same = false;
    for (const Screen& screen : client.Screens())
      if (screen.output == output && screen.current >= 0 && screen.modes[screen.current] == size) same = true;
    if (same) continue;
    targets.push_back(Target{output, size});
    names.push_back(saved.name + ": mode " + SizeText(size));
  }
  if (targets.empty()) return ok;
  const Result result = client.Apply(targets);
  for (const std::string& name : names) {
    if (result.ok())
      report->done.push_back(name + " put back");
    else
      report->failed.push_back(name + " could not be put back (the compositor " +
                               (result.status == Status::kLostConnection ? client.death()
                                : result.status == Status::kRefused  ? std::string("refused it")
                                                                     : std::string("offers no such mode")) +
                               ")");
  }
  return ok && result.ok();
}

// The table's operations.

void ListDisplays(void* context, std::vector<DisplayEntry>* displays) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  Update(backend);
  displays->clear();
  if (!Alive(backend)) {
    for (const auto& [id, bounds] : backend.lastSeen) displays->push_back(DisplayEntry{id, false, false});
    return;
  }
  const std::vector<Screen> screens = backend.client.Screens();
  const uint32_t main = MainId(screens);
  backend.lastSeen.clear();
  for (const Screen& screen : screens) {
    displays->push_back(DisplayEntry{screen.output->id, true, screen.output->id == main});
    backend.lastSeen.emplace_back(screen.output->id, BoundsOf(screen));
  }
}

Result LookupStatus(void* context, uint32_t) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  return Alive(backend) ? Status::kOk : Status::kLostConnection;
}

uint64_t Generation(void* context) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  Update(backend);
  return backend.client.generation();
}

bool Bounds(void* context, uint32_t id, DisplayBounds* bounds) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  Update(backend);
  Screen screen;
  if (FindScreen(backend, id, &screen)) {
    *bounds = BoundsOf(screen);
    return true;
  }
  if (Alive(backend)) return false;
  for (const auto& [seen, last] : backend.lastSeen)
    if (seen == id) {
      *bounds = last;
      return true;
    }
  return false;
}

bool Modes(void* context, uint32_t id, std::vector<ModeDescription>* modes) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  Update(backend);
  Screen screen;
  if (!FindScreen(backend, id, &screen)) return false;
  modes->clear();
  for (const ModeSize& size : screen.modes)
    if (KeyOf(size) != platform::kNoModeKey) modes->push_back(Describe(backend, size, screen.transform));
  return true;
}

bool CurrentMode(void* context, uint32_t id, ModeDescription* mode) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  Update(backend);
  Screen screen;
  if (!FindScreen(backend, id, &screen) || screen.current < 0) return false;
  *mode = Describe(backend, screen.modes[screen.current], screen.transform);
  return true;
}

bool DisplayName(void* context, uint32_t id, std::string* name) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  Update(backend);
  Screen screen;
  if (!FindScreen(backend, id, &screen) || screen.output->name.empty()) return false;
  *name = screen.output->name;
  return true;
}

// A listed mode; on an output whose head has no list of its own (sway's
// headless outputs), any size the key names, as a custom mode: that is also
// how a mode the output showed earlier is put back.
Result SwitchMode(void* context, uint32_t id, ModeKey key) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  Update(backend);
  Screen screen;
  if (!FindScreen(backend, id, &screen)) return Missing(backend);
  ModeSize size;
  if (!SizeOf(key, &size)) return Status::kOutOfRange;
  if (screen.current >= 0 && screen.modes[screen.current] == size) return Status::kOk;
  if (screen.headModes && std::find(screen.modes.begin(), screen.modes.end(), size) == screen.modes.end())
    return Status::kOutOfRange;
  const Result result = backend.client.Apply({Target{screen.output, size}});
  Alive(backend);
  return result;
}

uint32_t GammaSizeOf(void* context, uint32_t id) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  Update(backend);
  Screen screen;
  if (!FindScreen(backend, id, &screen)) return 0;
  const uint32_t size = backend.client.GammaSize(screen.output);
  Alive(backend);
  return size;
}

Result SetGamma(void* context, uint32_t id, const GammaRamp& ramp) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  Update(backend);
  Screen screen;
  if (!FindScreen(backend, id, &screen)) return Missing(backend);
  const Result result = backend.client.SetGamma(screen.output, ramp);
  Alive(backend);
  return result;
}

bool ScreenKey(void* context, uint32_t id, uint64_t* key) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  Update(backend);
  Screen screen;
  if (!FindScreen(backend, id, &screen) || screen.output->name.empty()) return false;
  *key = NameKey(screen.output->name);
  return true;
}

// The end of the program: the modes it changed go back in one apply, and
// the gamma controls of the outputs it faded are let go of, which gives
// them the compositor's own ramps back.
bool RestoreHere(void* context, const platform::journal::Journal& journal, platform::journal::Report* report) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  Update(backend);
  if (!Alive(backend)) {
    // The ramps went back when the connection ended; the modes did not.
    bool ok = true;
    for (const auto& saved : journal.screens) {
      if (!saved.modeChanged || !saved.hasMode) continue;
      report->failed.push_back(saved.name + ": its mode, as the connection to the compositor was lost (it " +
                               backend.client.death() + ")");
      ok = false;
    }
    return ok;
  }
  bool ok = RestoreModes(backend.client, journal, report);
  for (const auto& saved : journal.screens) {
    if (!saved.gammaChanged) continue;
    for (const Screen& screen : backend.client.Screens()) {
      if (NameKey(screen.output->name) != saved.key || screen.output->gamma == nullptr) continue;
      backend.client.ReleaseGamma(screen.output);
      report->done.push_back(saved.name + ": gamma ramp given back to the compositor");
    }
  }
  if (!Alive(backend)) ok = false;
  return ok;
}

// `qjv restore` and a later program: the modes of a journal left by a
// program that was killed, on a connection of its own. Its ramps went back
// when its connection closed.
bool RestoreJournal(const platform::journal::Journal& journal, platform::journal::Report* report) {
  Client client;
  std::string problem;
  if (!client.Open(journal.server.c_str(), &problem)) {
    for (const auto& saved : journal.screens)
      if (saved.modeChanged) report->failed.push_back(saved.name + ": " + problem);
    return false;
  }
  return RestoreModes(client, journal, report);
}

// Connects to $WAYLAND_DISPLAY and reads the outputs.
bool Connect(platform::Backend* table) {
  Server& backend = TheServer();
  std::lock_guard<std::mutex> guard(backend.lock);
  std::string problem;
  if (!backend.client.Open(nullptr, &problem)) {
    table->problem = problem;
    table->hint = "start a wlroots compositor (sway, Hyprland, river, wayfire, labwc) and set WAYLAND_DISPLAY to its "
                  "socket in XDG_RUNTIME_DIR";
    return false;
  }
  if (!backend.client.hasOutputManager())
    platform::Report("the Wayland compositor at " + backend.client.socket() +
                     " offers no output management (zwlr_output_manager_v1): modes cannot be switched");
  backend.identity = backend.client.socket();
  *table = platform::Backend{
      .name = "wayland",
      .context = &backend,
      .connected = true,
      .listDisplays = ListDisplays,
      .generation = Generation,
      .bounds = Bounds,
      .currentMode = CurrentMode,
      .lookupStatus = LookupStatus,
      .modes = Modes,
      .switchMode = backend.client.hasOutputManager() ? SwitchMode : nullptr,
      .gammaSize = GammaSizeOf,
      .setGamma = backend.client.hasGammaControl() ? SetGamma : nullptr,
      .displayName = DisplayName,
      .identity = nullptr,
      .screenKey = ScreenKey,
      .restore = RestoreHere,
  };
  table->identity = backend.identity.c_str();
  return true;
}

// The session runs a wlroots compositor when WAYLAND_DISPLAY names one that
// offers the output manager (GNOME and KDE do not).
bool InSession() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  Client probe;
  std::string problem;
  return probe.Open(nullptr, &problem) && probe.hasOutputManager();
}

}  // namespace
}  // namespace qjv::wayland

namespace qjv::platform {
// Named by the backend table the build generates.
extern const DisplayServerBootstrap kWaylandBootstrap;
const DisplayServerBootstrap kWaylandBootstrap = {
    "wayland", "Wayland outputs of the wlroots compositor at $WAYLAND_DISPLAY", wayland::Connect, nullptr, 0,
    wayland::RestoreJournal, wayland::InSession};
}  // namespace qjv::platform
