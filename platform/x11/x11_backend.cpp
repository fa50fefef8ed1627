// The X11 display server: each active CRTC of the X screen is one display,
// read and changed through RandR, with the cursor hidden through XFixes.
//
// What the server reports is kept in a snapshot (screen resources, CRTCs,
// the outputs on them, gamma sizes) that a fade step or a mode walk reuses;
// the snapshot is dropped when RandR reports a change, which is looked for
// without blocking at the start of every operation.
#include "x11_headers.h"

#include <X11/Xlib-xcb.h>
#include <xcb/randr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Clock.h"
#include "DisplayServer.h"
#include "x11_calc.h"
#include "x11_connection.h"
#include "x11_control.h"
#include "x11_present.h"
#include "x11_restore.h"
#include "x11_switch.h"

namespace qjv::x11 {
namespace {

using platform::DisplayBounds;
using platform::DisplayEntry;
using platform::GammaRamp;
using platform::ModeDescription;
using platform::ModeKey;
using platform::ModeValue;
using platform::Result;
using platform::Status;

// An active CRTC as the snapshot keeps it.
struct Crtc : CrtcConfig {
  uint32_t id = 0;  // the display identifier
  RROutput output = None;        // the output whose modes are listed
  std::string outputName;        // its name ("DUMMY0", "HDMI-1")
  std::vector<RRMode> modes;     // that output's modes
  int gammaSize = -1;            // -1 until asked
};

struct FreeResources {
  void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};

struct Snapshot {
  bool loaded = false;
  // The resources the snapshot was read from: a switch sets CRTCs against
  // their configuration time.
  std::unique_ptr<XRRScreenResources, FreeResources> resources;
  std::vector<Crtc> active;  // active CRTCs in the server's order
  std::map<RRMode, ModeTiming> timings;
  uint32_t mainId = 0;
};

struct Server {
  std::mutex lock;
  Connection* connection = nullptr;
  Display* display = nullptr;
  Window root = None;
  int screen = 0;
  int randrEvent = 0;
  int randrMajor = 0;
  int randrMinor = 0;
  bool fixesAsked = false;  // XFixes is looked for at the first cursor change
  bool haveXfixes = false;
  int32_t bitsPerPixel = 32;
  uint64_t generation = 1;
  uint64_t lastRead = 0;  // when Poll last read the connection
  bool haveSizeRange = false;  // the screen's allowed sizes, asked once
  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
  bool deathSeen = false;
  Snapshot snapshot;
  // The displays of the last complete snapshot with their bounds. Once the
  // server has gone they stay listed as inactive: the active-only device
  // walk finds nothing, and a lookup of a rectangle that meets one fails
  // with the lost connection instead of finding no display.
  std::vector<std::pair<uint32_t, DisplayBounds>> lastSeen;
  std::map<RRCrtc, uint32_t> ids;  // kept for the process: a CRTC keeps its identifier
  uint32_t nextId = 1;
  // One ramp buffer per CRTC, reused by every install of its size: a fade
  // installs sixty a second.
  std::map<RRCrtc, XRRCrtcGamma*> rampBuffers;
  std::string identity;  // the server, as a journal names it
  PresentBlanks present;  // the blanks the server reports, per display
};

Server& TheServer() {
  static auto* server = new Server;  // never freed: used until the process ends
  return *server;
}

// Held by every operation: the backend's lock, and a time limit on the
// server's answers while it is held (x11_connection.h).
struct Talk {
  explicit Talk(Server& backend) : lock(backend.lock), answers(backend.connection) {}
  std::lock_guard<std::mutex> lock;
  Answers answers;
};

bool Dead(const Server& backend) { return backend.connection == nullptr || backend.connection->dead.load(); }

void Invalidate(Server& backend) {
  backend.snapshot = Snapshot{};
  ++backend.generation;
}

// Once the server has gone, the displays go with it.
bool Alive(Server& backend) {
  if (!Dead(backend)) return true;
  if (!backend.deathSeen) {
    backend.deathSeen = true;
    Invalidate(backend);
  }
  return false;
}

// Reads of the connection for events are at least this far apart; events
// that our own round trips bring in are taken at every call.
constexpr uint64_t kPollInterval = 1000000;  // nanoseconds

// Xlib's record of the screen's size, which a switch reads for the
// millimetres to put back, as the event gives it. XRRUpdateConfiguration
// would do the same but also set up the Render extension, a few round
// trips that nothing here needs.
void NoteScreenSize(Server& backend, const XRRScreenChangeNotifyEvent& change) {
  if (change.root != backend.root) return;
  Screen* screen = ScreenOfDisplay(backend.display, backend.screen);
  const bool turned = (change.rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
  screen->width = turned ? change.height : change.width;
  screen->height = turned ? change.width : change.height;
  screen->mwidth = turned ? change.mheight : change.mwidth;
  screen->mheight = turned ? change.mwidth : change.mheight;
}

// Takes the RandR events that have arrived, without waiting; any change to
// the screen, a CRTC or an output drops the snapshot. One operation of the
// display layer makes several calls here, so the connection is read only
// when the last read is older than the poll interval.
// Takes the events already read from the connection (after `mode`, as
// XEventsQueued has it); true when one reports a change.
bool TakeEvents(Server& backend, int mode) {
  Display* display = backend.display;
  // Nothing read and waiting: the queue's length needs no call (the
  // connection is this backend's own, used under its lock). A fade step
  // looks several times.
  if (mode == QueuedAlready && (Dead(backend) || XQLength(display) == 0)) return false;
  bool changed = false;
  while (!Dead(backend) && XEventsQueued(display, mode) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == backend.randrEvent + RRScreenChangeNotify) {
      NoteScreenSize(backend, reinterpret_cast<const XRRScreenChangeNotifyEvent&>(event));
      changed = true;
    } else if (event.type == backend.randrEvent + RRNotify) {
      changed = true;
    }
  }
  return changed;
}

void Poll(Server& backend) {
  if (!Alive(backend)) return;
  const uint64_t now = platform::NowNanoseconds();
  int mode = QueuedAlready;
  if (now - backend.lastRead >= kPollInterval) {
    mode = QueuedAfterReading;
    backend.lastRead = now;
  }
  const bool changed = TakeEvents(backend, mode);
  if (!Alive(backend)) return;
  if (changed) Invalidate(backend);
}

XRRScreenResources* Resources(Server& backend) {
  if (Dead(backend)) return nullptr;
  // The current resources need no probing of the outputs (RandR 1.3 on).
  if (backend.randrMajor > 1 || backend.randrMinor >= 3)
    return XRRGetScreenResourcesCurrent(backend.display, backend.root);
  return XRRGetScreenResources(backend.display, backend.root);
}

uint32_t IdFor(Server& backend, RRCrtc xid) {
  auto found = backend.ids.find(xid);
  if (found != backend.ids.end()) return found->second;
  const uint32_t id = backend.nextId++;
  backend.ids.emplace(xid, id);
  return id;
}

// What a listing keeps of an output.
struct OutputRead {
  RRCrtc crtc = None;
  std::vector<RRMode> modes;
  std::string name;
};

// The requests that need nothing but the root window (the primary output,
// the active monitors), sent before the screen resources are asked for, so
// that their replies come back in the same round trip.
struct RootQueries {
  bool primaryAsked = false;
  bool monitorsAsked = false;
  xcb_randr_get_output_primary_cookie_t primary{};
  xcb_randr_get_monitors_cookie_t monitors{};
};

bool HasMonitors(const Server& backend) { return backend.randrMajor > 1 || backend.randrMinor >= 5; }

RootQueries AskRoot(Server& backend, bool primary) {
  RootQueries asked;
  if (Dead(backend)) return asked;
  xcb_connection_t* xcb = XGetXCBConnection(backend.display);
  if (primary && (backend.randrMajor > 1 || backend.randrMinor >= 3)) {
    asked.primary = xcb_randr_get_output_primary(xcb, static_cast<xcb_window_t>(backend.root));
    asked.primaryAsked = true;
  }
  if (HasMonitors(backend)) {
    asked.monitors = xcb_randr_get_monitors(xcb, static_cast<xcb_window_t>(backend.root), 1);
    asked.monitorsAsked = true;
  }
  return asked;
}

// Replies that will not be read are dropped as they come.
void Discard(Server& backend, RootQueries* asked) {
  xcb_connection_t* xcb = XGetXCBConnection(backend.display);
  if (asked->primaryAsked) xcb_discard_reply(xcb, asked->primary.sequence);
  if (asked->monitorsAsked) xcb_discard_reply(xcb, asked->monitors.sequence);
  asked->primaryAsked = asked->monitorsAsked = false;
}

RROutput TakePrimary(Server& backend, RootQueries* asked) {
  if (!asked->primaryAsked) return None;
  asked->primaryAsked = false;
  xcb_generic_error_t* error = nullptr;
  xcb_randr_get_output_primary_reply_t* reply =
      xcb_randr_get_output_primary_reply(XGetXCBConnection(backend.display), asked->primary, &error);
  std::free(error);
  const RROutput primary = reply != nullptr ? reply->output : None;
  std::free(reply);
  return primary;
}

// A server whose connection broke during a wait on its replies: Xlib is made
// to notice (its I/O error handler marks the connection dead) by a round
// trip of its own.
void NoticeBrokenConnection(Server& backend) {
  if (!Dead(backend) && xcb_connection_has_error(XGetXCBConnection(backend.display)) != 0)
    XSync(backend.display, False);
}

// The information of each of `wanted`, asked together and then read: one
// round trip however many outputs there are. An output the server no
// longer has is left out.
void ReadOutputs(Server& backend, XRRScreenResources* resources, const std::vector<RROutput>& wanted,
                 std::map<RROutput, OutputRead>* outputs) {
  if (wanted.empty() || Dead(backend)) return;
  xcb_connection_t* xcb = XGetXCBConnection(backend.display);
  std::vector<xcb_randr_get_output_info_cookie_t> cookies;
  cookies.reserve(wanted.size());
  for (RROutput output : wanted)
    cookies.push_back(xcb_randr_get_output_info(xcb, static_cast<xcb_randr_output_t>(output),
                                                static_cast<xcb_timestamp_t>(resources->configTimestamp)));
  for (size_t i = 0; i < wanted.size(); ++i) {
    // Every reply is taken, also after a failure, so none is left queued.
    xcb_generic_error_t* error = nullptr;
    xcb_randr_get_output_info_reply_t* info = xcb_randr_get_output_info_reply(xcb, cookies[i], &error);
    std::free(error);
    if (info == nullptr) continue;
    OutputRead read;
    read.crtc = info->crtc;
    const xcb_randr_mode_t* modes = xcb_randr_get_output_info_modes(info);
    read.modes.assign(modes, modes + xcb_randr_get_output_info_modes_length(info));
    read.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info)),
                     static_cast<size_t>(xcb_randr_get_output_info_name_length(info)));
    std::free(info);
    (*outputs)[wanted[i]] = std::move(read);
  }
  NoticeBrokenConnection(backend);
}

// The CRTCs worth asking about, in the server's order: with RandR 1.5 the
// active monitors name the outputs in use, and those outputs their CRTCs, so
// the idle CRTCs of a server with many (16 on the dummy driver) are not
// asked about. Every CRTC without the monitors request. The output
// information read on the way is kept for the caller.
std::vector<RRCrtc> CrtcsInUse(Server& backend, XRRScreenResources* resources, RootQueries* asked,
                               std::map<RROutput, OutputRead>* outputs) {
  std::vector<RRCrtc> all(resources->crtcs, resources->crtcs + resources->ncrtc);
  if (!asked->monitorsAsked) return all;
  asked->monitorsAsked = false;
  xcb_generic_error_t* error = nullptr;
  xcb_randr_get_monitors_reply_t* monitors =
      xcb_randr_get_monitors_reply(XGetXCBConnection(backend.display), asked->monitors, &error);
  std::free(error);
  if (monitors == nullptr) {
    NoticeBrokenConnection(backend);
    return all;
  }
  std::set<RROutput> named;
  for (xcb_randr_monitor_info_iterator_t m = xcb_randr_get_monitors_monitors_iterator(monitors); m.rem > 0;
       xcb_randr_monitor_info_next(&m)) {
    const xcb_randr_output_t* list = xcb_randr_monitor_info_outputs(m.data);
    named.insert(list, list + xcb_randr_monitor_info_outputs_length(m.data));
  }
  std::free(monitors);
  std::vector<RROutput> wanted;
  for (int i = 0; i < resources->noutput; ++i)
    if (named.count(resources->outputs[i]) != 0) wanted.push_back(resources->outputs[i]);
  ReadOutputs(backend, resources, wanted, outputs);
  std::set<RRCrtc> used;
  for (const auto& [output, read] : *outputs)
    if (read.crtc != None) used.insert(read.crtc);
  std::vector<RRCrtc> asking;
  for (RRCrtc crtc : all)
    if (used.count(crtc) != 0) asking.push_back(crtc);
  return asking;
}

// The one enumeration of the CRTCs: the active ones (a mode and at least one
// output) in the server's order, with the timings of every mode the
// resources describe. The CRTCs are asked about together, then read. Output
// information read on the way goes to `outputs` when given. `asked` holds
// the root's requests when they were sent with the resources' (else they
// are sent here).
std::vector<CrtcConfig> ReadActiveCrtcs(Server& backend, XRRScreenResources* resources,
                                        std::map<RRMode, ModeTiming>* timings, RootQueries* asked = nullptr,
                                        std::map<RROutput, OutputRead>* outputs = nullptr) {
  for (int i = 0; i < resources->nmode; ++i) (*timings)[resources->modes[i].id] = TimingOf(resources->modes[i]);
  RootQueries own;
  if (asked == nullptr) {
    own = AskRoot(backend, false);
    asked = &own;
  }
  std::map<RROutput, OutputRead> read;
  const std::vector<RRCrtc> crtcs = CrtcsInUse(backend, resources, asked, outputs != nullptr ? outputs : &read);
  std::vector<CrtcConfig> active;
  if (Dead(backend)) return active;
  xcb_connection_t* xcb = XGetXCBConnection(backend.display);
  std::vector<xcb_randr_get_crtc_info_cookie_t> cookies;
  cookies.reserve(crtcs.size());
  for (RRCrtc crtc : crtcs)
    cookies.push_back(xcb_randr_get_crtc_info(xcb, static_cast<xcb_randr_crtc_t>(crtc),
                                              static_cast<xcb_timestamp_t>(resources->configTimestamp)));
  for (size_t i = 0; i < crtcs.size(); ++i) {
    xcb_generic_error_t* error = nullptr;
    xcb_randr_get_crtc_info_reply_t* info = xcb_randr_get_crtc_info_reply(xcb, cookies[i], &error);
    std::free(error);
    if (info == nullptr) continue;
    if (info->mode != None && info->num_outputs > 0) {
      CrtcConfig config;
      config.xid = crtcs[i];
      config.x = info->x;
      config.y = info->y;
      config.width = info->width;
      config.height = info->height;
      config.mode = info->mode;
      config.rotation = info->rotation;
      const xcb_randr_output_t* list = xcb_randr_get_crtc_info_outputs(info);
      config.outputs.assign(list, list + xcb_randr_get_crtc_info_outputs_length(info));
      active.push_back(std::move(config));
    }
    std::free(info);
  }
  NoticeBrokenConnection(backend);
  return active;
}

// Reads the screen resources, the active CRTCs and their outputs: the
// requests that need only the root go with the resources', then the
// outputs', then the CRTCs' requests each go together.
void Load(Server& backend) {
  Snapshot snapshot;
  RootQueries asked = AskRoot(backend, true);
  XRRScreenResources* resources = Resources(backend);
  if (resources == nullptr) {
    // No displays for now; asked again at the next call.
    if (!Dead(backend)) Discard(backend, &asked);
    backend.snapshot = std::move(snapshot);
    return;
  }
  const RROutput primary = TakePrimary(backend, &asked);
  std::map<RROutput, OutputRead> outputs;
  std::vector<Crtc> crtcs;
  for (CrtcConfig& config : ReadActiveCrtcs(backend, resources, &snapshot.timings, &asked, &outputs)) {
    Crtc crtc;
    static_cast<CrtcConfig&>(crtc) = std::move(config);
    crtc.id = IdFor(backend, crtc.xid);
    crtc.output = crtc.outputs.front();
    if (std::find(crtc.outputs.begin(), crtc.outputs.end(), primary) != crtc.outputs.end()) {
      crtc.output = primary;
      snapshot.mainId = crtc.id;
    }
    crtcs.push_back(std::move(crtc));
  }
  // The outputs the monitors did not name (no RandR 1.5), asked together.
  std::vector<RROutput> unread;
  for (const Crtc& crtc : crtcs)
    if (outputs.count(crtc.output) == 0 &&
        std::find(unread.begin(), unread.end(), crtc.output) == unread.end())
      unread.push_back(crtc.output);
  ReadOutputs(backend, resources, unread, &outputs);
  for (Crtc& crtc : crtcs) {
    auto known = outputs.find(crtc.output);
    if (known != outputs.end()) {
      crtc.modes = known->second.modes;
      crtc.outputName = known->second.name;
    }
    snapshot.active.push_back(std::move(crtc));
  }
  snapshot.resources.reset(resources);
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
Snapshot& Current(Server& backend) {
  Poll(backend);
  if (!backend.snapshot.loaded && Alive(backend)) Load(backend);
  return backend.snapshot;
}

Crtc* FindCrtc(Server& backend, uint32_t id) {
  Snapshot& snapshot = Current(backend);
  for (Crtc& crtc : snapshot.active)
    if (crtc.id == id) return &crtc;
  return nullptr;
}

const ModeTiming* Timing(const Snapshot& snapshot, RRMode mode) {
  auto found = snapshot.timings.find(mode);
  return found != snapshot.timings.end() ? &found->second : nullptr;
}

// An unknown display, or every display once the server has gone.
Status Missing(const Server& backend) { return Dead(backend) ? Status::kLostConnection : Status::kUnknownDisplay; }

bool Listed(const Crtc& crtc, RRMode mode) {
  return std::find(crtc.modes.begin(), crtc.modes.end(), mode) != crtc.modes.end();
}

ModeDescription Describe(const Server& backend, const ModeTiming& timing, bool listed) {
  ModeDescription mode;
  mode.key = listed ? static_cast<ModeKey>(timing.id) : platform::kNoModeKey;
  mode.mode = ModeValue::Integer(static_cast<int64_t>(timing.id));
  mode.width = ModeValue::Integer(timing.width);
  mode.height = ModeValue::Integer(timing.height);
  mode.refreshRate = ModeValue::Float(timing.rate);
  mode.bitsPerPixel = ModeValue::Integer(backend.bitsPerPixel);
  // The output lists the modes its monitor takes: those are the safe ones.
  mode.flags.safe = listed;
  mode.flags.interlaced = timing.interlace;
  mode.totalLines = timing.vTotal;
  mode.serverName = timing.name;
  mode.pixelClock = timing.pixelClock;
  mode.hSyncStart = timing.hSyncStart;
  mode.hSyncEnd = timing.hSyncEnd;
  mode.hTotal = timing.hTotal;
  mode.vSyncStart = timing.vSyncStart;
  mode.vSyncEnd = timing.vSyncEnd;
  mode.syncPolarity = timing.syncPolarity;
  mode.doubleScan = timing.doubleScan;
  return mode;
}

// The gamma size of a CRTC, asked once per snapshot.
int GammaSize(Server& backend, Crtc& crtc) {
  if (crtc.gammaSize < 0 && !Dead(backend)) crtc.gammaSize = XRRGetCrtcGammaSize(backend.display, crtc.xid);
  return std::max(crtc.gammaSize, 0);
}

// The screen's size now, as the RandR events have kept Xlib's record of it,
// and its allowed range, asked of the server once: it is the driver's.
bool ReadScreenSizes(Server& backend, ScreenSizes* sizes) {
  Display* display = backend.display;
  if (!backend.haveSizeRange) {
    if (!XRRGetScreenSizeRange(display, backend.root, &backend.minWidth, &backend.minHeight, &backend.maxWidth,
                               &backend.maxHeight))
      return false;
    backend.haveSizeRange = true;
  }
  sizes->minWidth = backend.minWidth;
  sizes->minHeight = backend.minHeight;
  sizes->maxWidth = backend.maxWidth;
  sizes->maxHeight = backend.maxHeight;
  sizes->width = DisplayWidth(display, backend.screen);
  sizes->height = DisplayHeight(display, backend.screen);
  sizes->widthMM = DisplayWidthMM(display, backend.screen);
  sizes->heightMM = DisplayHeightMM(display, backend.screen);
  return true;
}

// Changes the mode of one CRTC the way the X tools do, under a server grab:
// read the configuration afresh, plan the layout around the new mode, apply
// it, and roll back on refusal (x11_switch.h).
Result SwitchCrtc(Server& backend, RRCrtc target, RRMode mode) {
  if (Dead(backend)) return Status::kLostConnection;
  Display* display = backend.display;
  Grab grab(backend.connection);
  // Once the grab holds, every change made before it has sent its event:
  // without one the snapshot is the configuration, and nothing is asked
  // again. After a change the configuration is read afresh under the grab.
  XSync(display, False);
  const bool changed = TakeEvents(backend, QueuedAlready);
  Result result = Status::kOk;
  std::vector<CrtcConfig> active;
  std::map<RRMode, ModeTiming> timings;
  XRRScreenResources* resources = nullptr;
  XRRScreenResources* readHere = nullptr;
  if (!changed && backend.snapshot.loaded && backend.snapshot.resources != nullptr) {
    resources = backend.snapshot.resources.get();
    for (const Crtc& crtc : backend.snapshot.active) active.push_back(crtc);
    timings = backend.snapshot.timings;
  } else {
    resources = readHere = Resources(backend);
    if (resources == nullptr) result = Dead(backend) ? Status::kLostConnection : Status::kRefused;
    if (result.ok()) {
      active = ReadActiveCrtcs(backend, resources, &timings);
      if (Dead(backend)) result = Status::kLostConnection;
    }
  }
  auto timing = timings.find(mode);
  auto self = std::find_if(active.begin(), active.end(), [&](const CrtcConfig& c) { return c.xid == target; });
  if (result.ok() && (self == active.end() || timing == timings.end())) result = Status::kUnknownDisplay;
  // Another client may have set the mode since the snapshot was taken.
  if (result.ok() && self->mode != mode) {
    ScreenSizes sizes;
    SwitchPlan plan;
    if (!ReadScreenSizes(backend, &sizes)) result = Status::kRefused;
    if (result.ok()) result = PlanSwitch(active, target, timing->second, sizes, &plan);
    if (result.ok()) {
      ServerSteps server{backend.connection, backend.root, resources};
      result = ApplySwitch(plan, StepsOn(&server));
    }
  }
  if (readHere != nullptr) XRRFreeScreenResources(readHere);
  grab.Release();
  if (Dead(backend)) result = Status::kLostConnection;
  Invalidate(backend);
  return result;
}

// The table's operations.

void ListDisplays(void* context, std::vector<DisplayEntry>* displays) {
  Server& backend = *static_cast<Server*>(context);
  const Talk guard(backend);
  displays->clear();
  const Snapshot& snapshot = Current(backend);
  if (!Alive(backend)) {
    for (const auto& [id, bounds] : backend.lastSeen) displays->push_back(DisplayEntry{id, false, false});
    return;
  }
  for (const Crtc& crtc : snapshot.active) displays->push_back(DisplayEntry{crtc.id, true, crtc.id == snapshot.mainId});
}

Result LookupStatus(void* context, uint32_t) {
  Server& backend = *static_cast<Server*>(context);
  const Talk guard(backend);
  return Alive(backend) ? Status::kOk : Status::kLostConnection;
}

uint64_t Generation(void* context) {
  Server& backend = *static_cast<Server*>(context);
  const Talk guard(backend);
  Poll(backend);
  return backend.generation;
}

bool Bounds(void* context, uint32_t id, DisplayBounds* bounds) {
  Server& backend = *static_cast<Server*>(context);
  const Talk guard(backend);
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

bool Modes(void* context, uint32_t id, std::vector<ModeDescription>* modes) {
  Server& backend = *static_cast<Server*>(context);
  const Talk guard(backend);
  const Crtc* crtc = FindCrtc(backend, id);
  if (crtc == nullptr) return false;
  modes->clear();
  for (RRMode mode : crtc->modes)
    if (const ModeTiming* timing = Timing(backend.snapshot, mode)) modes->push_back(Describe(backend, *timing, true));
  return true;
}

bool CurrentMode(void* context, uint32_t id, ModeDescription* mode) {
  Server& backend = *static_cast<Server*>(context);
  const Talk guard(backend);
  const Crtc* crtc = FindCrtc(backend, id);
  if (crtc == nullptr) return false;
  const ModeTiming* timing = Timing(backend.snapshot, crtc->mode);
  if (timing == nullptr) return false;
  *mode = Describe(backend, *timing, Listed(*crtc, crtc->mode));
  return true;
}

// A display is named by its listed output.
bool DisplayName(void* context, uint32_t id, std::string* name) {
  Server& backend = *static_cast<Server*>(context);
  const Talk guard(backend);
  const Crtc* crtc = FindCrtc(backend, id);
  if (crtc == nullptr || crtc->outputName.empty()) return false;
  *name = crtc->outputName;
  return true;
}

Result SwitchMode(void* context, uint32_t id, ModeKey key) {
  Server& backend = *static_cast<Server*>(context);
  const Talk guard(backend);
  const Crtc* crtc = FindCrtc(backend, id);
  if (crtc == nullptr) return Missing(backend);
  const auto mode = static_cast<RRMode>(key);
  if (key != static_cast<ModeKey>(mode) || !Listed(*crtc, mode) || Timing(backend.snapshot, mode) == nullptr)
    return Status::kOutOfRange;
  if (crtc->mode == mode) return Status::kOk;
  return SwitchCrtc(backend, crtc->xid, mode);
}

uint32_t GammaSizeOf(void* context, uint32_t id) {
  Server& backend = *static_cast<Server*>(context);
  const Talk guard(backend);
  Crtc* crtc = FindCrtc(backend, id);
  return crtc != nullptr ? static_cast<uint32_t>(GammaSize(backend, *crtc)) : 0;
}

// The CRTC's ramp as it stands, entry for entry.
Result GetGamma(void* context, uint32_t id, GammaRamp* ramp) {
  Server& backend = *static_cast<Server*>(context);
  const Talk guard(backend);
  Crtc* crtc = FindCrtc(backend, id);
  if (crtc == nullptr) return Missing(backend);
  if (GammaSize(backend, *crtc) == 0) return Dead(backend) ? Status::kLostConnection : Status::kNotAvailable;
  XRRCrtcGamma* gamma = XRRGetCrtcGamma(backend.display, crtc->xid);
  if (gamma == nullptr) return Dead(backend) ? Status::kLostConnection : Status::kRefused;
  const auto count = static_cast<uint32_t>(std::max(gamma->size, 0));
  ramp->resize(count);
  for (uint32_t k = 0; k < count; ++k) {
    ramp->red[k] = EntryFraction(gamma->red[k]);
    ramp->green[k] = EntryFraction(gamma->green[k]);
    ramp->blue[k] = EntryFraction(gamma->blue[k]);
  }
  XRRFreeGamma(gamma);
  return count == 0 ? Status::kNotAvailable : Status::kOk;
}

// Installs a ramp of the CRTC's own size as 16-bit entries.
Result SetGamma(void* context, uint32_t id, const GammaRamp& ramp) {
  Server& backend = *static_cast<Server*>(context);
  const Talk guard(backend);
  Crtc* crtc = FindCrtc(backend, id);
  if (crtc == nullptr) return Missing(backend);
  const int count = GammaSize(backend, *crtc);
  if (count == 0) return Dead(backend) ? Status::kLostConnection : Status::kNotAvailable;
  if (ramp.count() != static_cast<uint32_t>(count)) return Status::kOutOfRange;
  XRRCrtcGamma*& gamma = backend.rampBuffers[crtc->xid];
  if (gamma != nullptr && gamma->size != count) {
    XRRFreeGamma(gamma);
    gamma = nullptr;
  }
  if (gamma == nullptr) gamma = XRRAllocGamma(count);
  if (gamma == nullptr) return Status::kRefused;
  RampEntries(ramp.red.data(), gamma->red, static_cast<size_t>(count));
  RampEntries(ramp.green.data(), gamma->green, static_cast<size_t>(count));
  RampEntries(ramp.blue.data(), gamma->blue, static_cast<size_t>(count));
  ClearError(backend.connection);
  XRRSetCrtcGamma(backend.display, crtc->xid, gamma);
  // One round trip, so that a refused ramp is not reported as installed.
  const int error = TakeError(backend.connection);
  if (Dead(backend)) return Status::kLostConnection;
  if (error != 0) {
    Invalidate(backend);  // the CRTC may have gone; ask again next time
    return Status::kRefused;
  }
  return Status::kOk;
}

// X has no beam query. Where the server has Present, each CRTC's blanks are
// reported to the core, which makes the beam of them; otherwise (no
// Present) the core models it from the mode.
Result ReadBlanks(void* context, uint32_t id, platform::BlankReports* out) {
  Server& backend = *static_cast<Server*>(context);
  const Talk guard(backend);
  const Crtc* crtc = FindCrtc(backend, id);
  if (crtc == nullptr) return Missing(backend);
  if (!Alive(backend)) return Status::kNotAvailable;
  return backend.present.Read(backend.display, backend.root, id, crtc->x, crtc->y, crtc->width, crtc->height,
                              platform::NowNanoseconds(), out);
}

void SetCursorHidden(void* context, bool hidden) {
  Server& backend = *static_cast<Server*>(context);
  const Talk guard(backend);
  if (!Alive(backend)) return;
  if (!backend.fixesAsked) {
    backend.fixesAsked = true;
    int fixesEvent = 0, fixesError = 0, fixesMajor = 0, fixesMinor = 0;
    backend.haveXfixes = XFixesQueryExtension(backend.display, &fixesEvent, &fixesError) &&
                         XFixesQueryVersion(backend.display, &fixesMajor, &fixesMinor) && fixesMajor >= 4;
  }
  if (!backend.haveXfixes) return;
  if (hidden)
    XFixesHideCursor(backend.display, backend.root);
  else
    XFixesShowCursor(backend.display, backend.root);
  XFlush(backend.display);
}

// A display's CRTC: what a journal keys the display by.
bool ScreenKey(void* context, uint32_t id, uint64_t* key) {
  Server& backend = *static_cast<Server*>(context);
  const Talk guard(backend);
  const Crtc* crtc = FindCrtc(backend, id);
  if (crtc == nullptr) return false;
  *key = crtc->xid;
  return true;
}

bool ReadWholeLayout(void* context, platform::journal::Layout* layout) {
  Server& backend = *static_cast<Server*>(context);
  const Talk guard(backend);
  if (!Alive(backend)) return false;
  return ReadLayout(backend.connection, backend.root, layout);
}

// This run of the server, marked on its root window at the first change.
bool Instance(void* context, std::string* instance) {
  Server& backend = *static_cast<Server*>(context);
  const Talk guard(backend);
  if (!Alive(backend)) return false;
  return MarkRun(backend.connection, backend.root, instance);
}

// On a connection of its own, so that it may run on any thread while this
// one is in use, and reach CRTCs that are off.
bool RestoreJournal(void* context, const platform::journal::Journal& journal, platform::journal::Report* report) {
  Server& backend = *static_cast<Server*>(context);
  {
    // A server that has gone cannot be reached on another connection
    // either; `qjv restore` tries again once it is back.
    const Talk guard(backend);
    if (!Alive(backend)) {
      report->failed.push_back("the screens of X display " + backend.connection->name + ": the connection was lost");
      return false;
    }
  }
  const bool ok = RestoreOnOwnConnection(journal, report);
  const Talk guard(backend);
  Invalidate(backend);
  return ok;
}

// Opens $DISPLAY and checks for RandR 1.2 (CRTCs and gamma ramps).
bool Connect(platform::Backend* table) {
  Server& backend = TheServer();
  const Talk guard(backend);
  std::string message;
  Connection* connection = Open(nullptr, &message);
  if (connection == nullptr) {
    table->problem = message;
    table->hint = FixForOpen(nullptr, message);
    return false;
  }
  Answers answers(connection);
  Display* display = connection->display;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  // The listing asks RandR through XCB as well: XCB's own look-up of the
  // extension goes out now and comes back with Xlib's, instead of costing a
  // round trip of its own at the first listing.
  xcb_prefetch_extension_data(XGetXCBConnection(display), &xcb_randr_id);
  if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
      (major == 1 && minor < 2) || major < 1) {
    table->problem = "X display " + connection->name + " has no RandR 1.2 extension";
    table->hint = "use an X server with RandR 1.2 or later (Xorg, Xvfb, Xwayland), or choose another with --displays";
    answers.End();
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
  if (Dead(backend)) {
    table->problem = "lost the connection to X display " + connection->name + " as it was set up";
    table->hint = FixForOpen(nullptr, table->problem);
    return false;
  }

  // X has no capture: the core keeps this process's captures. X has no beam
  // query: Present's blanks are reported, and the core makes the beam.
  *table = platform::Backend{
      .name = "x11",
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
      .readBlanks = ReadBlanks,
      .setCursorHidden = SetCursorHidden,
      .displayName = DisplayName,
      .identity = nullptr,
      .instance = Instance,
      .screenKey = ScreenKey,
      .readLayout = ReadWholeLayout,
      .restore = RestoreJournal,
  };
  backend.identity = ServerIdentity(DisplayString(display));
  table->identity = backend.identity.c_str();
  return true;
}

// The session has an X server when DISPLAY names one.
bool InSession() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

}  // namespace
}  // namespace qjv::x11

namespace qjv::platform {
// Named by the backend table the build generates.
extern const DisplayServerBootstrap kX11Bootstrap;
const DisplayServerBootstrap kX11Bootstrap = {"x11",
                                              "X11 RandR screens of $DISPLAY",
                                              x11::Connect,
                                              x11::kTools,
                                              std::size(x11::kTools),
                                              x11::RestoreOnOwnConnection,
                                              x11::InSession};
}  // namespace qjv::platform
