// GNOME's displays: Mutter's display configuration on the session bus
// (org.gnome.Mutter.DisplayConfig, what GNOME's own settings use). Each
// logical monitor is one display, the primary one the main screen; its
// modes are those of its first monitor. A switch applies a temporary
// configuration (never written to the user's stored one) that keeps every
// other monitor as it is; gamma goes to the CRTCs GetResources lists for
// the logical monitor's connectors.
//
// What the compositor reports is kept until it signals MonitorsChanged,
// which is looked for without waiting at the start of every operation.
//
// Mutter cannot be asked for a ramp safely: GetCrtcGamma ends a nested
// mutter. Reads answer with the ramp this process last set, else the
// identity, and ramps are 256 entries (the legacy gamma size of KMS CRTCs;
// GetResources does not report a size). Mutter offers no beam position and
// no blank reports to a client without a visible surface, so the core
// models the beam from the current mode.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Diagnostics.h"
#include "Clock.h"
#include "DisplayServer.h"
#include "GammaResample.h"
#include "Journal.h"
#include "Registry.h"
#include "gnome_bus.h"
#include "gnome_config.h"
#include "gnome_restore.h"

namespace qjv::gnome {
namespace {

using platform::DisplayBounds;
using platform::DisplayEntry;
using platform::GammaRamp;
using platform::ModeDescription;
using platform::ModeKey;
using platform::Result;
using platform::Status;

constexpr uint32_t kGammaSize = 256;

struct Server {
  std::mutex lock;
  std::unique_ptr<Bus> bus;
  bool haveState = false;
  State state;
  bool haveResources = false;
  Resources resources;
  uint64_t generation = 1;
  uint64_t lastRead = 0;  // when the bus was last read for signals
  bool lostSaid = false;
  // A logical monitor keeps its identifier for the process while its
  // connectors stay the same.
  std::map<std::string, uint32_t> ids;
  uint32_t nextId = 1;
  // The displays of the last state read, by identifier, with their bounds.
  // Once the compositor has gone they stay listed as inactive, so a lookup
  // that meets one fails with the lost connection.
  std::vector<std::pair<uint32_t, DisplayBounds>> lastSeen;
  std::map<uint32_t, GammaRamp> ramps;  // the last ramp set, per display
  std::string identity;
};

Server& TheServer() {
  static auto* server = new Server;  // never freed: used until the process ends
  return *server;
}

bool Dead(const Server& backend) { return backend.bus == nullptr || backend.bus->lost(); }

void Invalidate(Server& backend) {
  backend.haveState = false;
  backend.haveResources = false;
  ++backend.generation;
}

// Once the compositor has gone, the displays go with it; said once.
bool Alive(Server& backend) {
  if (!Dead(backend)) return true;
  if (!backend.lostSaid) {
    backend.lostSaid = true;
    Invalidate(backend);
    platform::Report(std::string("lost the connection to GNOME's display configuration (") + kServiceName +
                     " on the session bus at " + (backend.bus != nullptr ? backend.bus->address() : "?") +
                     "); no displays from now on");
  }
  return false;
}

// Signals are read at most this often; a change a call of ours makes drops
// what is kept at once.
constexpr uint64_t kPollInterval = 1000000;  // nanoseconds

void Poll(Server& backend) {
  if (!Alive(backend)) return;
  const uint64_t now = platform::NowNanoseconds();
  if (now - backend.lastRead < kPollInterval) return;
  backend.lastRead = now;
  if (backend.bus->TakeSignals()) Invalidate(backend);
  Alive(backend);
}

uint32_t IdFor(Server& backend, const std::string& name) {
  auto found = backend.ids.find(name);
  if (found != backend.ids.end()) return found->second;
  const uint32_t id = backend.nextId++;
  backend.ids.emplace(name, id);
  return id;
}

bool LogicalBounds(const State& state, const LogicalMonitor& logical, DisplayBounds* bounds) {
  if (logical.connectors.empty()) return false;
  const Monitor* monitor = state.FindMonitor(logical.connectors.front());
  const Mode* mode = monitor != nullptr ? monitor->Current() : nullptr;
  if (mode == nullptr) return false;
  bounds->x = logical.x;
  bounds->y = logical.y;
  LogicalSize(*mode, logical.scale, logical.transform, state.layoutMode, &bounds->width, &bounds->height);
  return true;
}

// The state as the compositor has it, read when nothing is kept.
const State* Current(Server& backend) {
  Poll(backend);
  if (!Alive(backend)) return nullptr;
  if (backend.haveState) return &backend.state;
  State state;
  if (!backend.bus->ReadState(&state).ok) {
    Alive(backend);
    return nullptr;
  }
  backend.state = std::move(state);
  backend.haveState = true;
  backend.lastSeen.clear();
  for (const LogicalMonitor& logical : backend.state.logical) {
    const uint32_t id = IdFor(backend, LogicalName(logical));
    DisplayBounds bounds;
    if (LogicalBounds(backend.state, logical, &bounds)) backend.lastSeen.emplace_back(id, bounds);
  }
  return &backend.state;
}

const Resources* CurrentResources(Server& backend) {
  if (Current(backend) == nullptr) return nullptr;
  if (backend.haveResources) return &backend.resources;
  Resources resources;
  if (!backend.bus->ReadResources(&resources).ok) {
    Alive(backend);
    return nullptr;
  }
  backend.resources = std::move(resources);
  backend.haveResources = true;
  return &backend.resources;
}

// The logical monitor of a display in the current state, or null.
const LogicalMonitor* Find(Server& backend, uint32_t id, size_t* index = nullptr) {
  const State* state = Current(backend);
  if (state == nullptr) return nullptr;
  for (size_t i = 0; i < state->logical.size(); ++i) {
    const LogicalMonitor& logical = state->logical[i];
    auto known = backend.ids.find(LogicalName(logical));
    if (known == backend.ids.end() || known->second != id) continue;
    if (index != nullptr) *index = i;
    return &logical;
  }
  return nullptr;
}

const Monitor* FirstMonitor(Server& backend, const LogicalMonitor& logical) {
  return logical.connectors.empty() ? nullptr : backend.state.FindMonitor(logical.connectors.front());
}

Status Missing(const Server& backend) { return Dead(backend) ? Status::kLostConnection : Status::kUnknownDisplay; }

Status Failed(Server& backend, const CallResult& call) {
  if (call.lost || !Alive(backend)) {
    Alive(backend);
    return Status::kLostConnection;
  }
  return Status::kRefused;
}

// The table's operations.

void ListDisplays(void* context, std::vector<DisplayEntry>* displays) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  displays->clear();
  const State* state = Current(backend);
  if (state == nullptr) {
    for (const auto& [id, bounds] : backend.lastSeen) displays->push_back(DisplayEntry{id, false, false});
    return;
  }
  const bool anyPrimary = std::any_of(state->logical.begin(), state->logical.end(),
                                      [](const LogicalMonitor& logical) { return logical.primary; });
  for (size_t i = 0; i < state->logical.size(); ++i) {
    const LogicalMonitor& logical = state->logical[i];
    const bool main = anyPrimary ? logical.primary : i == 0;
    displays->push_back(DisplayEntry{IdFor(backend, LogicalName(logical)), true, main});
  }
}

Result LookupStatus(void* context, uint32_t) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  Poll(backend);
  return Alive(backend) ? Status::kOk : Status::kLostConnection;
}

uint64_t Generation(void* context) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  Poll(backend);
  return backend.generation;
}

bool Bounds(void* context, uint32_t id, DisplayBounds* bounds) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  const LogicalMonitor* logical = Find(backend, id);
  if (!Alive(backend)) {
    for (const auto& [seen, last] : backend.lastSeen) {
      if (seen != id) continue;
      *bounds = last;
      return true;
    }
    return false;
  }
  return logical != nullptr && LogicalBounds(backend.state, *logical, bounds);
}

bool Modes(void* context, uint32_t id, std::vector<ModeDescription>* modes) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  const LogicalMonitor* logical = Find(backend, id);
  const Monitor* monitor = logical != nullptr ? FirstMonitor(backend, *logical) : nullptr;
  if (monitor == nullptr) return false;
  modes->clear();
  for (const Mode& mode : monitor->modes) modes->push_back(Describe(mode));
  return true;
}

bool CurrentMode(void* context, uint32_t id, ModeDescription* mode) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  const LogicalMonitor* logical = Find(backend, id);
  const Monitor* monitor = logical != nullptr ? FirstMonitor(backend, *logical) : nullptr;
  const Mode* current = monitor != nullptr ? monitor->Current() : nullptr;
  if (current == nullptr) return false;
  *mode = Describe(*current);
  return true;
}

// A display is named by its connectors ("DP-1", "DP-1+HDMI-1").
bool DisplayName(void* context, uint32_t id, std::string* name) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  const LogicalMonitor* logical = Find(backend, id);
  if (logical == nullptr) return false;
  *name = LogicalName(*logical);
  return !name->empty();
}

bool ScreenKey(void* context, uint32_t id, uint64_t* key) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  const LogicalMonitor* logical = Find(backend, id);
  if (logical == nullptr) return false;
  *key = KeyOf(LogicalName(*logical));
  return true;
}

// Switches the logical monitor at `index` of a state read just now to the
// mode with this key; the configuration is read again and the switch tried
// once more when another client changed it in between.
Result ApplySwitch(Server& backend, const std::string& name, ModeKey key) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Invalidate(backend);
    const State* state = Current(backend);
    if (state == nullptr) return Missing(backend);
    size_t index = state->logical.size();
    for (size_t i = 0; i < state->logical.size(); ++i)
      if (LogicalName(state->logical[i]) == name) index = i;
    if (index == state->logical.size()) return Status::kUnknownDisplay;
    const Monitor* monitor = FirstMonitor(backend, state->logical[index]);
    if (monitor == nullptr) return Status::kUnknownDisplay;
    const Mode* wanted = nullptr;
    for (const Mode& mode : monitor->modes)
      if (ModeKeyOf(mode) == key) wanted = &mode;
    if (wanted == nullptr) return Status::kOutOfRange;
    if (wanted->current) return Status::kOk;
    Configuration configuration;
    const Result planned = PlanSwitch(*state, index, wanted->id, &configuration);
    if (!planned.ok()) return planned;
    const CallResult call = backend.bus->Apply(state->serial, kMethodTemporary, configuration);
    Invalidate(backend);
    if (call.ok) return Status::kOk;
    if (!call.stale) return Failed(backend, call);
  }
  return Status::kRefused;
}

Result SwitchMode(void* context, uint32_t id, ModeKey key) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  const LogicalMonitor* logical = Find(backend, id);
  if (logical == nullptr) return Missing(backend);
  const Monitor* monitor = FirstMonitor(backend, *logical);
  if (monitor == nullptr) return Status::kUnknownDisplay;
  const Mode* wanted = nullptr;
  for (const Mode& mode : monitor->modes)
    if (ModeKeyOf(mode) == key) wanted = &mode;
  if (wanted == nullptr) return Status::kOutOfRange;
  if (wanted->current) return Status::kOk;
  return ApplySwitch(backend, LogicalName(*logical), key);
}

std::vector<uint32_t> CrtcsOfDisplay(Server& backend, uint32_t id) {
  const LogicalMonitor* logical = Find(backend, id);
  if (logical == nullptr) return {};
  const std::vector<std::string> connectors = logical->connectors;
  const Resources* resources = CurrentResources(backend);
  return resources != nullptr ? CrtcsOf(*resources, connectors) : std::vector<uint32_t>{};
}

// A monitor on no CRTC (mutter's headless virtual monitors) has no ramp.
uint32_t GammaSizeOf(void* context, uint32_t id) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  return CrtcsOfDisplay(backend, id).empty() ? 0 : kGammaSize;
}

Result GetGamma(void* context, uint32_t id, GammaRamp* ramp) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  if (Find(backend, id) == nullptr) return Missing(backend);
  if (CrtcsOfDisplay(backend, id).empty()) return Dead(backend) ? Status::kLostConnection : Status::kNotAvailable;
  auto last = backend.ramps.find(id);
  *ramp = last != backend.ramps.end() ? last->second : platform::IdentityRamp(kGammaSize);
  return Status::kOk;
}

// Installs the ramp on every CRTC of the display, as 16-bit entries.
Result SetGamma(void* context, uint32_t id, const GammaRamp& ramp) {
  Server& backend = *static_cast<Server*>(context);
  std::lock_guard<std::mutex> guard(backend.lock);
  if (Find(backend, id) == nullptr) return Missing(backend);
  if (CrtcsOfDisplay(backend, id).empty()) return Dead(backend) ? Status::kLostConnection : Status::kNotAvailable;
  if (ramp.count() != kGammaSize || ramp.green.size() != kGammaSize || ramp.blue.size() != kGammaSize)
    return Status::kOutOfRange;
  const std::vector<uint16_t> red = RampEntries(ramp.red), green = RampEntries(ramp.green),
                              blue = RampEntries(ramp.blue);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::vector<uint32_t> crtcs = CrtcsOfDisplay(backend, id);
    if (crtcs.empty()) return Missing(backend);
    CallResult call = CallResult::Ok();
    for (uint32_t crtc : crtcs) {
      call = backend.bus->SetCrtcGamma(backend.resources.serial, crtc, red, green, blue);
      if (!call.ok) break;
    }
    if (call.ok) {
      backend.ramps[id] = ramp;
      return Status::kOk;
    }
    if (!call.stale) return Failed(backend, call);
    // The resources changed since they were read: read them again.
    backend.haveResources = false;
  }
  return Status::kRefused;
}

bool Connect(platform::Backend* table) {
  Server& backend = TheServer();
  std::lock_guard<std::mutex> guard(backend.lock);
  std::string problem;
  backend.bus = Bus::Open(&problem);
  if (backend.bus == nullptr) {
    table->problem = problem;
    table->hint = "run qjv inside a GNOME session (its session bus in DBUS_SESSION_BUS_ADDRESS), or choose "
                  "another display server with --displays";
    return false;
  }
  if (Current(backend) == nullptr) {
    table->problem = std::string(kServiceName) + " on the session bus at " + backend.bus->address() +
                     " did not report its monitors";
    table->hint = "check that GNOME Shell (mutter) runs in this session, or choose another display server with "
                  "--displays";
    backend.bus.reset();
    return false;
  }
  // The compositor has no capture and no cursor of ours: the core keeps
  // both. The beam is the core's model.
  *table = platform::Backend{
      .name = "gnome",
      .context = &backend,
      .connected = true,
      .listDisplays = ListDisplays,
      .generation = Generation,
      .bounds = Bounds,
      .currentMode = CurrentMode,
      .lookupStatus = LookupStatus,
      .modes = Modes,
      .switchMode = SwitchMode,
      .gammaSize = GammaSizeOf,
      .getGamma = GetGamma,
      .setGamma = SetGamma,
      .displayName = DisplayName,
      .identity = nullptr,
      .screenKey = ScreenKey,
  };
  // The session bus names the screens in a journal: mutter keeps a
  // temporary configuration and ramps after this process has gone.
  backend.identity = backend.bus->identity();
  if (!backend.identity.empty()) table->identity = backend.identity.c_str();
  return true;
}

}  // namespace
}  // namespace qjv::gnome

namespace qjv::platform {
// Named by the backend table the build generates.
extern const DisplayServerBootstrap kGnomeBootstrap;
const DisplayServerBootstrap kGnomeBootstrap = {
    "gnome", "GNOME's monitors, through Mutter's display configuration on the session bus", gnome::Connect,
    nullptr, 0, gnome::RestoreOnOwnBus, gnome::DisplayConfigOwned};
}  // namespace qjv::platform
