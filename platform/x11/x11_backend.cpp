// The X11 display server: each active CRTC of the X screen is one display,
// read and changed through RandR, with the cursor hidden through XFixes.
//
// What the server reports is kept in a snapshot (screen resources, CRTCs,
// the outputs on them, gamma sizes) that a fade step or a mode walk reuses;
// the snapshot is dropped when RandR reports a change, which is looked for
// without blocking at the start of every operation.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/CoreGraphics.h"
#include "Clock.h"
#include "DisplayServer.h"
#include "x11_calc.h"
#include "x11_connection.h"

namespace qjv::x11 {
namespace {

using platform::DisplayBounds;
using platform::DisplayEntry;
using platform::GammaRamp;
using platform::ModeDescription;
using platform::ModeValue;

// The gamma entries a client sees of a larger ramp.
constexpr uint32_t kClientRampSize = 256;

// What the backend needs of a RandR mode.
struct ModeTiming {
  RRMode id = None;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t vTotal = 0;
  double rate = 0.0;
  bool interlace = false;
};

struct Crtc {
  RRCrtc xid = None;
  uint32_t id = 0;  // the display identifier
  int x = 0;
  int y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  RRMode mode = None;
  Rotation rotation = RR_Rotate_0;
  std::vector<RROutput> outputs;
  RROutput output = None;        // the output whose modes are listed
  std::string outputName;        // its name ("DUMMY0", "HDMI-1")
  std::vector<RRMode> modes;     // that output's modes
  int gammaSize = -1;            // -1 until asked
};

struct Snapshot {
  bool loaded = false;
  std::vector<Crtc> active;  // active CRTCs in the server's order
  std::map<RRMode, ModeTiming> timings;
  uint32_t mainId = 0;
};

struct Backend {
  std::mutex lock;
  Connection* connection = nullptr;
  Display* display = nullptr;
  Window root = None;
  int screen = 0;
  int randrEvent = 0;
  int randrMajor = 0;
  int randrMinor = 0;
  bool haveXfixes = false;
  int32_t bitsPerPixel = 32;
  uint64_t generation = 1;
  uint64_t lastRead = 0;  // when Poll last read the connection
  bool deathSeen = false;
  Snapshot snapshot;
  // The displays of the last complete snapshot with their bounds. Once the
  // server has gone they stay listed as inactive: the active-only device
  // walk finds nothing, and a lookup of a rectangle that meets one fails
  // with the lost connection instead of finding no display.
  std::vector<std::pair<uint32_t, DisplayBounds>> lastSeen;
  std::map<RRCrtc, uint32_t> ids;  // kept for the process: a CRTC keeps its identifier
  uint32_t nextId = 1;
  std::set<uint32_t> captured;
  int64_t cursorHidden = 0;
};

Backend& TheBackend() {
  static auto* backend = new Backend;  // never freed: used until the process ends
  return *backend;
}

bool Dead(const Backend& backend) { return backend.connection == nullptr || backend.connection->dead.load(); }

void Invalidate(Backend& backend) {
  backend.snapshot = Snapshot{};
  ++backend.generation;
}

// Once the server has gone, the displays go with it.
bool Alive(Backend& backend) {
  if (!Dead(backend)) return true;
  if (!backend.deathSeen) {
    backend.deathSeen = true;
    backend.captured.clear();
    Invalidate(backend);
  }
  return false;
}

// Reads of the connection for events are at least this far apart; events
// that our own round trips bring in are taken at every call.
constexpr uint64_t kPollInterval = 1000000;  // nanoseconds

// Takes the RandR events that have arrived, without waiting; any change to
// the screen, a CRTC or an output drops the snapshot. One operation of the
// display layer makes several calls here, so the connection is read only
// when the last read is older than the poll interval.
void Poll(Backend& backend) {
  if (!Alive(backend)) return;
  Display* display = backend.display;
  const uint64_t now = platform::NowNanoseconds();
  int mode = QueuedAlready;
  if (now - backend.lastRead >= kPollInterval) {
    mode = QueuedAfterReading;
    backend.lastRead = now;
  }
  bool changed = false;
  while (!Dead(backend) && XEventsQueued(display, mode) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == backend.randrEvent + RRScreenChangeNotify) {
      XRRUpdateConfiguration(&event);
      changed = true;
    } else if (event.type == backend.randrEvent + RRNotify) {
      changed = true;
    }
  }
  if (!Alive(backend)) return;
  if (changed) Invalidate(backend);
}

XRRScreenResources* Resources(Backend& backend) {
  if (Dead(backend)) return nullptr;
  // The current resources need no probing of the outputs (RandR 1.3 on).
  if (backend.randrMajor > 1 || backend.randrMinor >= 3)
    return XRRGetScreenResourcesCurrent(backend.display, backend.root);
  return XRRGetScreenResources(backend.display, backend.root);
}

ModeTiming TimingOf(const XRRModeInfo& info) {
  ModeTiming timing;
  timing.id = info.id;
  timing.width = info.width;
  timing.height = info.height;
  timing.vTotal = info.vTotal;
  timing.interlace = (info.modeFlags & RR_Interlace) != 0;
  timing.rate =
      RefreshRate(info.dotClock, info.hTotal, info.vTotal, (info.modeFlags & RR_DoubleScan) != 0, timing.interlace);
  return timing;
}

uint32_t IdFor(Backend& backend, RRCrtc xid) {
  auto found = backend.ids.find(xid);
  if (found != backend.ids.end()) return found->second;
  const uint32_t id = backend.nextId++;
  backend.ids.emplace(xid, id);
  return id;
}

// Reads the screen resources, the active CRTCs and their outputs.
void Load(Backend& backend) {
  Snapshot snapshot;
  XRRScreenResources* resources = Resources(backend);
  if (resources == nullptr) {
    // No displays for now; asked again at the next call.
    backend.snapshot = snapshot;
    return;
  }
  for (int i = 0; i < resources->nmode; ++i) snapshot.timings[resources->modes[i].id] = TimingOf(resources->modes[i]);
  const RROutput primary =
      backend.randrMajor > 1 || backend.randrMinor >= 3 ? XRRGetOutputPrimary(backend.display, backend.root) : None;
  for (int i = 0; i < resources->ncrtc && !Dead(backend); ++i) {
    XRRCrtcInfo* info = XRRGetCrtcInfo(backend.display, resources, resources->crtcs[i]);
    if (info == nullptr) continue;
    if (info->mode != None && info->noutput > 0) {
      Crtc crtc;
      crtc.xid = resources->crtcs[i];
      crtc.id = IdFor(backend, crtc.xid);
      crtc.x = info->x;
      crtc.y = info->y;
      crtc.width = info->width;
      crtc.height = info->height;
      crtc.mode = info->mode;
      crtc.rotation = info->rotation;
      crtc.outputs.assign(info->outputs, info->outputs + info->noutput);
      crtc.output = crtc.outputs.front();
      if (std::find(crtc.outputs.begin(), crtc.outputs.end(), primary) != crtc.outputs.end()) {
        crtc.output = primary;
        snapshot.mainId = crtc.id;
      }
      if (XRROutputInfo* output = XRRGetOutputInfo(backend.display, resources, crtc.output)) {
        crtc.modes.assign(output->modes, output->modes + output->nmode);
        if (output->name != nullptr) crtc.outputName.assign(output->name, static_cast<size_t>(output->nameLen));
        XRRFreeOutputInfo(output);
      }
      snapshot.active.push_back(std::move(crtc));
    }
    XRRFreeCrtcInfo(info);
  }
  XRRFreeScreenResources(resources);
  // Without a primary output on an active CRTC the first display is the main one.
  if (snapshot.mainId == 0 && !snapshot.active.empty()) snapshot.mainId = snapshot.active.front().id;
  if (Dead(backend)) {
    snapshot = Snapshot{};
  } else {
    backend.lastSeen.clear();
    for (const Crtc& crtc : snapshot.active)
      backend.lastSeen.emplace_back(crtc.id, DisplayBounds{crtc.x, crtc.y, static_cast<int32_t>(crtc.width),
                                                           static_cast<int32_t>(crtc.height)});
  }
  snapshot.loaded = true;
  backend.snapshot = std::move(snapshot);
}

// The snapshot, up to date with what the server has reported.
Snapshot& Current(Backend& backend) {
  Poll(backend);
  if (!backend.snapshot.loaded && Alive(backend)) Load(backend);
  return backend.snapshot;
}

Crtc* FindCrtc(Backend& backend, uint32_t id) {
  Snapshot& snapshot = Current(backend);
  for (Crtc& crtc : snapshot.active)
    if (crtc.id == id) return &crtc;
  return nullptr;
}

const ModeTiming* Timing(const Snapshot& snapshot, RRMode mode) {
  auto found = snapshot.timings.find(mode);
  return found != snapshot.timings.end() ? &found->second : nullptr;
}

ModeDescription Describe(const Backend& backend, const ModeTiming& timing, bool listed) {
  ModeDescription mode;
  mode.mode = ModeValue::Integer(static_cast<int64_t>(timing.id));
  mode.width = ModeValue::Integer(timing.width);
  mode.height = ModeValue::Integer(timing.height);
  mode.refreshRate = ModeValue::Float(timing.rate);
  mode.bitsPerPixel = ModeValue::Integer(backend.bitsPerPixel);
  mode.ioFlags = ModeValue::Integer((listed ? 0x2 : 0) | (timing.interlace ? 0x40 : 0));
  return mode;
}

// The gamma size of a CRTC, asked once per snapshot.
int GammaSize(Backend& backend, Crtc& crtc) {
  if (crtc.gammaSize < 0 && !Dead(backend)) crtc.gammaSize = XRRGetCrtcGammaSize(backend.display, crtc.xid);
  return std::max(crtc.gammaSize, 0);
}

// The size a mode takes on a CRTC with this rotation.
void RotatedSize(const ModeTiming& timing, Rotation rotation, uint32_t* width, uint32_t* height) {
  const bool sideways = (rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
  *width = sideways ? timing.height : timing.width;
  *height = sideways ? timing.width : timing.height;
}

// Screen millimetres for a size in pixels at 96 dots per inch.
int Millimetres(int pixels) { return static_cast<int>(std::lround(pixels * 25.4 / 96.0)); }

struct CrtcConfig {
  RRCrtc xid = None;
  int x = 0;
  int y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  RRMode mode = None;
  Rotation rotation = RR_Rotate_0;
  std::vector<RROutput> outputs;
};

// Sets a CRTC; true when the server accepted it.
bool SetCrtc(Backend& backend, XRRScreenResources* resources, const CrtcConfig& config, bool enable) {
  if (Dead(backend)) return false;
  ClearError(backend.connection);
  std::vector<RROutput> outputs = config.outputs;
  const Status status =
      enable ? XRRSetCrtcConfig(backend.display, resources, config.xid, CurrentTime, config.x, config.y, config.mode,
                                config.rotation, outputs.data(), static_cast<int>(outputs.size()))
             : XRRSetCrtcConfig(backend.display, resources, config.xid, CurrentTime, 0, 0, None, RR_Rotate_0,
                                nullptr, 0);
  return status == RRSetConfigSuccess && TakeError(backend.connection) == 0;
}

bool SetScreenSize(Backend& backend, int width, int height, int widthMM, int heightMM) {
  if (Dead(backend)) return false;
  ClearError(backend.connection);
  XRRSetScreenSize(backend.display, backend.root, width, height, widthMM, heightMM);
  return TakeError(backend.connection) == 0;
}

// Changes the mode of one CRTC the way the X tools do, under a server grab:
// the screen becomes the bounding box of every active CRTC with the new mode
// in place, a CRTC that would not fit the new size is turned off first, the
// size is set only when it changes. On refusal the previous configuration
// is put back.
int32_t SwitchCrtc(Backend& backend, RRCrtc target, RRMode mode) {
  if (Dead(backend)) return kCGErrorInvalidConnection;
  Display* display = backend.display;
  XGrabServer(display);
  int32_t result = kCGErrorSuccess;
  XRRScreenResources* resources = Resources(backend);
  std::vector<CrtcConfig> active;
  const ModeTiming* timing = nullptr;
  std::map<RRMode, ModeTiming> timings;
  if (resources == nullptr) result = Dead(backend) ? kCGErrorInvalidConnection : kCGErrorFailure;
  if (result == kCGErrorSuccess) {
    for (int i = 0; i < resources->nmode; ++i) timings[resources->modes[i].id] = TimingOf(resources->modes[i]);
    for (int i = 0; i < resources->ncrtc; ++i) {
      XRRCrtcInfo* info = XRRGetCrtcInfo(display, resources, resources->crtcs[i]);
      if (info == nullptr) continue;
      if (info->mode != None && info->noutput > 0) {
        CrtcConfig config;
        config.xid = resources->crtcs[i];
        config.x = info->x;
        config.y = info->y;
        config.width = info->width;
        config.height = info->height;
        config.mode = info->mode;
        config.rotation = info->rotation;
        config.outputs.assign(info->outputs, info->outputs + info->noutput);
        active.push_back(std::move(config));
      }
      XRRFreeCrtcInfo(info);
    }
    auto found = timings.find(mode);
    if (found != timings.end()) timing = &found->second;
    if (Dead(backend)) result = kCGErrorInvalidConnection;
  }
  auto self = std::find_if(active.begin(), active.end(), [&](const CrtcConfig& c) { return c.xid == target; });
  if (result == kCGErrorSuccess && (self == active.end() || timing == nullptr)) result = kCGErrorIllegalArgument;
  // Another client may have set the mode since the snapshot was taken.
  const bool already = result == kCGErrorSuccess && self->mode == mode;

  if (result == kCGErrorSuccess && !already) {
    CrtcConfig wanted = *self;
    wanted.mode = mode;
    RotatedSize(*timing, wanted.rotation, &wanted.width, &wanted.height);
    int64_t width = 0, height = 0;
    for (const CrtcConfig& config : active) {
      const CrtcConfig& c = config.xid == target ? wanted : config;
      width = std::max<int64_t>(width, int64_t{c.x} + c.width);
      height = std::max<int64_t>(height, int64_t{c.y} + c.height);
    }
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    if (!XRRGetScreenSizeRange(display, backend.root, &minWidth, &minHeight, &maxWidth, &maxHeight)) {
      result = kCGErrorFailure;
    } else {
      width = std::max<int64_t>(width, minWidth);
      height = std::max<int64_t>(height, minHeight);
      if (width > maxWidth || height > maxHeight) result = kCGErrorRangeCheck;
    }
    // The size the screen has now, asked of the server under the grab.
    Window root;
    int gx = 0, gy = 0;
    unsigned oldWidth = 0, oldHeight = 0, border = 0, depth = 0;
    if (result == kCGErrorSuccess &&
        !XGetGeometry(display, backend.root, &root, &gx, &gy, &oldWidth, &oldHeight, &border, &depth))
      result = kCGErrorFailure;
    const int oldWidthMM = DisplayWidthMM(display, backend.screen);
    const int oldHeightMM = DisplayHeightMM(display, backend.screen);
    const bool resize = width != oldWidth || height != oldHeight;

    std::vector<const CrtcConfig*> disabled;
    bool resized = false;
    if (result == kCGErrorSuccess) {
      for (const CrtcConfig& config : active) {
        if (int64_t{config.x} + config.width <= width && int64_t{config.y} + config.height <= height) continue;
        if (!SetCrtc(backend, resources, config, false)) {
          result = kCGErrorFailure;
          break;
        }
        disabled.push_back(&config);
      }
    }
    if (result == kCGErrorSuccess && resize) {
      const int w = static_cast<int>(width), h = static_cast<int>(height);
      if (SetScreenSize(backend, w, h, Millimetres(w), Millimetres(h)))
        resized = true;
      else
        result = kCGErrorFailure;
    }
    if (result == kCGErrorSuccess && !SetCrtc(backend, resources, wanted, true)) result = kCGErrorFailure;

    if (result != kCGErrorSuccess && !Dead(backend)) {
      // Put back what was changed: a refused CRTC set leaves that CRTC as it
      // was, so the old size fits every CRTC still on; then turn the CRTCs
      // that were turned off back on.
      if (resized) SetScreenSize(backend, static_cast<int>(oldWidth), static_cast<int>(oldHeight), oldWidthMM,
                                 oldHeightMM);
      for (const CrtcConfig* config : disabled) SetCrtc(backend, resources, *config, true);
    }
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  if (!Dead(backend)) {
    XUngrabServer(display);
    XSync(display, False);
  }
  if (Dead(backend)) result = kCGErrorInvalidConnection;
  Invalidate(backend);
  return result;
}

// The table's operations.

void ListDisplays(std::vector<DisplayEntry>* displays) {
  Backend& backend = TheBackend();
  std::lock_guard<std::mutex> guard(backend.lock);
  displays->clear();
  const Snapshot& snapshot = Current(backend);
  if (!Alive(backend)) {
    for (const auto& [id, bounds] : backend.lastSeen) displays->push_back(DisplayEntry{id, false, false});
    return;
  }
  for (const Crtc& crtc : snapshot.active) displays->push_back(DisplayEntry{crtc.id, true, crtc.id == snapshot.mainId});
}

int32_t LookupStatus(uint32_t) {
  Backend& backend = TheBackend();
  std::lock_guard<std::mutex> guard(backend.lock);
  return Alive(backend) ? kCGErrorSuccess : kCGErrorInvalidConnection;
}

uint64_t Generation() {
  Backend& backend = TheBackend();
  std::lock_guard<std::mutex> guard(backend.lock);
  Poll(backend);
  return backend.generation;
}

bool Bounds(uint32_t id, DisplayBounds* bounds) {
  Backend& backend = TheBackend();
  std::lock_guard<std::mutex> guard(backend.lock);
  const Crtc* crtc = FindCrtc(backend, id);
  if (!Alive(backend)) {
    for (const auto& [seen, last] : backend.lastSeen) {
      if (seen != id) continue;
      *bounds = last;
      return true;
    }
    return false;
  }
  if (crtc == nullptr) return false;
  bounds->x = crtc->x;
  bounds->y = crtc->y;
  bounds->width = static_cast<int32_t>(crtc->width);
  bounds->height = static_cast<int32_t>(crtc->height);
  return true;
}

bool Modes(uint32_t id, std::vector<ModeDescription>* modes) {
  Backend& backend = TheBackend();
  std::lock_guard<std::mutex> guard(backend.lock);
  const Crtc* crtc = FindCrtc(backend, id);
  if (crtc == nullptr) return false;
  modes->clear();
  for (RRMode mode : crtc->modes)
    if (const ModeTiming* timing = Timing(backend.snapshot, mode)) modes->push_back(Describe(backend, *timing, true));
  return true;
}

bool CurrentMode(uint32_t id, ModeDescription* mode) {
  Backend& backend = TheBackend();
  std::lock_guard<std::mutex> guard(backend.lock);
  const Crtc* crtc = FindCrtc(backend, id);
  if (crtc == nullptr) return false;
  const ModeTiming* timing = Timing(backend.snapshot, crtc->mode);
  if (timing == nullptr) return false;
  const bool listed = std::find(crtc->modes.begin(), crtc->modes.end(), crtc->mode) != crtc->modes.end();
  *mode = Describe(backend, *timing, listed);
  return true;
}

// A display is named by its listed output.
bool DisplayName(uint32_t id, std::string* name) {
  Backend& backend = TheBackend();
  std::lock_guard<std::mutex> guard(backend.lock);
  const Crtc* crtc = FindCrtc(backend, id);
  if (crtc == nullptr || crtc->outputName.empty()) return false;
  *name = crtc->outputName;
  return true;
}

// X has no capture: it is kept for this process only.
bool IsCaptured(uint32_t id) {
  Backend& backend = TheBackend();
  std::lock_guard<std::mutex> guard(backend.lock);
  return backend.captured.count(id) != 0 && FindCrtc(backend, id) != nullptr;
}

int32_t Capture(uint32_t id) {
  Backend& backend = TheBackend();
  std::lock_guard<std::mutex> guard(backend.lock);
  if (FindCrtc(backend, id) == nullptr) return kCGErrorIllegalArgument;
  backend.captured.insert(id);
  return kCGErrorSuccess;
}

int32_t Release(uint32_t id) {
  Backend& backend = TheBackend();
  std::lock_guard<std::mutex> guard(backend.lock);
  if (FindCrtc(backend, id) == nullptr) return kCGErrorIllegalArgument;
  backend.captured.erase(id);
  return kCGErrorSuccess;
}

int32_t SwitchMode(uint32_t id, uint32_t index) {
  Backend& backend = TheBackend();
  std::lock_guard<std::mutex> guard(backend.lock);
  const Crtc* crtc = FindCrtc(backend, id);
  if (crtc == nullptr) return Dead(backend) ? kCGErrorInvalidConnection : kCGErrorIllegalArgument;
  // The list as Modes gives it: listed modes the resources describe.
  std::vector<RRMode> listed;
  for (RRMode mode : crtc->modes)
    if (Timing(backend.snapshot, mode) != nullptr) listed.push_back(mode);
  if (index >= listed.size()) return kCGErrorIllegalArgument;
  if (crtc->mode == listed[index]) return kCGErrorSuccess;
  return SwitchCrtc(backend, crtc->xid, listed[index]);
}

int32_t GetGamma(uint32_t id, GammaRamp* ramp) {
  Backend& backend = TheBackend();
  std::lock_guard<std::mutex> guard(backend.lock);
  Crtc* crtc = FindCrtc(backend, id);
  if (crtc == nullptr) return Dead(backend) ? kCGErrorInvalidConnection : kCGErrorIllegalArgument;
  const int size = GammaSize(backend, *crtc);
  if (size == 0) return Dead(backend) ? kCGErrorInvalidConnection : kCGErrorNoneAvailable;
  XRRCrtcGamma* gamma = XRRGetCrtcGamma(backend.display, crtc->xid);
  if (gamma == nullptr) return Dead(backend) ? kCGErrorInvalidConnection : kCGErrorFailure;
  const auto count = static_cast<uint32_t>(gamma->size);
  // A larger ramp is sampled down to what a client's table holds; a smaller
  // one keeps its own count so the client stretches it.
  const uint32_t samples = std::min(count, kClientRampSize);
  ramp->red = SampleRamp(gamma->red, count, samples);
  ramp->green = SampleRamp(gamma->green, count, samples);
  ramp->blue = SampleRamp(gamma->blue, count, samples);
  XRRFreeGamma(gamma);
  return count == 0 ? kCGErrorNoneAvailable : kCGErrorSuccess;
}

int32_t SetGamma(uint32_t id, uint32_t size, const float* red, const float* green, const float* blue) {
  Backend& backend = TheBackend();
  std::lock_guard<std::mutex> guard(backend.lock);
  Crtc* crtc = FindCrtc(backend, id);
  if (crtc == nullptr) return Dead(backend) ? kCGErrorInvalidConnection : kCGErrorIllegalArgument;
  if (size == 0) return kCGErrorIllegalArgument;
  const int count = GammaSize(backend, *crtc);
  if (count == 0) return Dead(backend) ? kCGErrorInvalidConnection : kCGErrorNoneAvailable;
  XRRCrtcGamma* gamma = XRRAllocGamma(count);
  if (gamma == nullptr) return kCGErrorFailure;
  const auto entries = static_cast<uint32_t>(count);
  FillRamp(red, size, gamma->red, entries);
  FillRamp(green, size, gamma->green, entries);
  FillRamp(blue, size, gamma->blue, entries);
  ClearError(backend.connection);
  XRRSetCrtcGamma(backend.display, crtc->xid, gamma);
  XRRFreeGamma(gamma);
  // One round trip, so that a refused ramp is not reported as installed.
  const int error = TakeError(backend.connection);
  if (Dead(backend)) return kCGErrorInvalidConnection;
  if (error != 0) {
    Invalidate(backend);  // the CRTC may have gone; ask again next time
    return kCGErrorFailure;
  }
  return kCGErrorSuccess;
}

// X has no beam query: the beam is modelled from the monotonic clock and the
// mode's timing, a frame of the vertical total's lines per refresh period.
uint32_t BeamPosition(uint32_t id) {
  Backend& backend = TheBackend();
  std::lock_guard<std::mutex> guard(backend.lock);
  const Crtc* crtc = FindCrtc(backend, id);
  if (crtc == nullptr) return 0;
  const ModeTiming* timing = Timing(backend.snapshot, crtc->mode);
  if (timing == nullptr) return 0;
  const uint64_t elapsed = platform::NowNanoseconds() - platform::ProcessStartNanoseconds();
  return BeamLine(elapsed, timing->rate, timing->height, timing->vTotal);
}

// Hides are counted; the server is asked only on the first hide and the
// matching last show.
void HideCursor() {
  Backend& backend = TheBackend();
  std::lock_guard<std::mutex> guard(backend.lock);
  if (backend.cursorHidden++ == 0 && backend.haveXfixes && Alive(backend)) {
    XFixesHideCursor(backend.display, backend.root);
    XFlush(backend.display);
  }
}

void ShowCursor() {
  Backend& backend = TheBackend();
  std::lock_guard<std::mutex> guard(backend.lock);
  if (backend.cursorHidden == 0) return;
  if (--backend.cursorHidden == 0 && backend.haveXfixes && Alive(backend)) {
    XFixesShowCursor(backend.display, backend.root);
    XFlush(backend.display);
  }
}

// Opens $DISPLAY and checks for RandR 1.2 (CRTCs and gamma ramps).
bool Connect(platform::DisplayServer* server) {
  Backend& backend = TheBackend();
  std::lock_guard<std::mutex> guard(backend.lock);
  std::string message;
  Connection* connection = Open(nullptr, &message);
  if (connection == nullptr) {
    std::fprintf(stderr, "qjv: %s\n", message.c_str());
    return false;
  }
  Display* display = connection->display;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
      (major == 1 && minor < 2) || major < 1) {
    std::fprintf(stderr, "qjv: X display %s has no RandR 1.2 extension\n", connection->name.c_str());
    Close(connection);
    return false;
  }
  backend.connection = connection;
  backend.display = display;
  backend.screen = DefaultScreen(display);
  backend.root = RootWindow(display, backend.screen);
  backend.randrEvent = eventBase;
  backend.randrMajor = major;
  backend.randrMinor = minor;

  int fixesEvent = 0, fixesError = 0, fixesMajor = 0, fixesMinor = 0;
  backend.haveXfixes = XFixesQueryExtension(display, &fixesEvent, &fixesError) &&
                       XFixesQueryVersion(display, &fixesMajor, &fixesMinor) && fixesMajor >= 4;

  // The bits per pixel of the root depth's pixmap format.
  const int depth = DefaultDepth(display, backend.screen);
  int formatBits = 0, formats = 0;
  if (XPixmapFormatValues* list = XListPixmapFormats(display, &formats)) {
    for (int i = 0; i < formats; ++i)
      if (list[i].depth == depth) formatBits = list[i].bits_per_pixel;
    XFree(list);
  }
  backend.bitsPerPixel = BitsPerPixel(depth, formatBits);

  XRRSelectInput(display, backend.root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  XSync(display, False);
  if (Dead(backend)) return false;

  server->name = "x11";
  server->connected = true;
  server->listDisplays = ListDisplays;
  server->generation = Generation;
  server->lookupStatus = LookupStatus;
  server->bounds = Bounds;
  server->modes = Modes;
  server->currentMode = CurrentMode;
  server->isCaptured = IsCaptured;
  server->capture = Capture;
  server->release = Release;
  server->switchMode = SwitchMode;
  server->getGamma = GetGamma;
  server->setGamma = SetGamma;
  server->beamPosition = BeamPosition;
  server->hideCursor = HideCursor;
  server->showCursor = ShowCursor;
  server->displayName = DisplayName;
  return true;
}

}  // namespace
}  // namespace qjv::x11

namespace qjv::platform {
const DisplayServerBootstrap kX11Bootstrap = {"x11", "X11 RandR screens of $DISPLAY", x11::Connect};
}  // namespace qjv::platform
