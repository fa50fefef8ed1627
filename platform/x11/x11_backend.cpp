// The X11 display server: each active CRTC of the X screen is one display,
// read and changed through RandR, with the cursor hidden through XFixes.
//
// What the server reports is kept in a snapshot (screen resources, CRTCs,
// the outputs on them, gamma sizes) that a fade step or a mode walk reuses;
// the snapshot is dropped when RandR reports a change, which is looked for
// without blocking at the start of every operation.
#include "x11_headers.h"

#include <dlfcn.h>
#include <xcb/xfixes.h>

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
#include "Diagnostics.h"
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

struct Snapshot {
  bool loaded = false;
  // The resources the snapshot was read from (when haveResources): a switch
  // sets CRTCs against their configuration time.
  bool haveResources = false;
  ScreenResources resources;
  std::vector<Crtc> active;  // active CRTCs in the server's order
  std::map<RRMode, ModeTiming> timings;
  uint32_t mainId = 0;
};

struct Server {
  std::mutex lock;
  Connection* connection = nullptr;
  xcb_connection_t* xcb = nullptr;
  xcb_window_t root = XCB_NONE;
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
  // One ramp buffer per CRTC (red, green, then blue entries), reused by
  // every install of its size: a fade installs sixty a second.
  std::map<RRCrtc, std::vector<uint16_t>> rampBuffers;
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

// The connection's record of the screen's size, which a switch reads for
// the millimetres to put back, as the event gives it.
void NoteScreenSize(Server& backend, const xcb_randr_screen_change_notify_event_t& change) {
  if (change.root != backend.root) return;
  Connection* connection = backend.connection;
  const bool turned = (change.rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
  connection->width = turned ? change.height : change.width;
  connection->height = turned ? change.width : change.height;
  connection->widthMM = turned ? change.mheight : change.mwidth;
  connection->heightMM = turned ? change.mwidth : change.mheight;
}

// Takes the RandR events that have arrived, without waiting; any change to
// the screen, a CRTC or an output drops the snapshot. One operation of the
// display layer makes several calls here, so the connection is read only
// when the last read is older than the poll interval.
// Takes the events already read from the connection (and, with `read`,
// those waiting on its socket); true when one reports a change.
bool TakeEvents(Server& backend, bool read) {
  if (Dead(backend)) return false;
  ReadEvents(backend.connection, read);
  bool changed = false;
  while (xcb_generic_event_t* event = TakeEvent(backend.connection)) {
    const int type = event->response_type & 0x7f;
    if (type == backend.randrEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
      NoteScreenSize(backend, *reinterpret_cast<const xcb_randr_screen_change_notify_event_t*>(event));
      changed = true;
    } else if (type == backend.randrEvent + XCB_RANDR_NOTIFY) {
      changed = true;
    }
    std::free(event);
  }
  return changed;
}

void Poll(Server& backend) {
  if (!Alive(backend)) return;
  const uint64_t now = platform::NowNanoseconds();
  bool read = false;
  if (now - backend.lastRead >= kPollInterval) {
    read = true;
    backend.lastRead = now;
  }
  const bool changed = TakeEvents(backend, read);
  if (!Alive(backend)) return;
  if (changed) Invalidate(backend);
}

ResourcesAsked AskResources(Server& backend) {
  // The current resources need no probing of the outputs (RandR 1.3 on).
  return AskResources(backend.connection, backend.root, backend.randrMajor > 1 || backend.randrMinor >= 3);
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
  xcb_connection_t* xcb = backend.xcb;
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
  xcb_connection_t* xcb = backend.xcb;
  if (asked->primaryAsked) xcb_discard_reply(xcb, asked->primary.sequence);
  if (asked->monitorsAsked) xcb_discard_reply(xcb, asked->monitors.sequence);
  asked->primaryAsked = asked->monitorsAsked = false;
}

RROutput TakePrimary(Server& backend, RootQueries* asked) {
  if (!asked->primaryAsked) return None;
  asked->primaryAsked = false;
  xcb_generic_error_t* error = nullptr;
  xcb_randr_get_output_primary_reply_t* reply =
      xcb_randr_get_output_primary_reply(backend.xcb, asked->primary, &error);
  std::free(error);
  Broken(backend.connection);
  const RROutput primary = reply != nullptr ? reply->output : None;
  std::free(reply);
  return primary;
}

// A server whose connection broke during a wait on its replies: the
// connection is marked dead.
void NoticeBrokenConnection(Server& backend) {
  if (backend.connection != nullptr) Broken(backend.connection);
}

// The information of each of `wanted` is asked together (AskOutputs) and
// read after (TakeOutputs): one round trip however many outputs there are.
// An output the server no longer has is left out.
std::vector<xcb_randr_get_output_info_cookie_t> AskOutputs(Server& backend, const ScreenResources& resources,
                                                            const std::vector<RROutput>& wanted) {
  std::vector<xcb_randr_get_output_info_cookie_t> cookies;
  if (Dead(backend)) return cookies;
  cookies.reserve(wanted.size());
  for (RROutput output : wanted)
    cookies.push_back(xcb_randr_get_output_info(backend.xcb, output, resources.configTimestamp));
  return cookies;
}

void TakeOutputs(Server& backend, const std::vector<RROutput>& wanted,
                 const std::vector<xcb_randr_get_output_info_cookie_t>& cookies,
                 std::map<RROutput, OutputRead>* outputs) {
  for (size_t i = 0; i < cookies.size(); ++i) {
    // Every reply is taken, also after a failure, so none is left queued.
    xcb_generic_error_t* error = nullptr;
    xcb_randr_get_output_info_reply_t* info = xcb_randr_get_output_info_reply(backend.xcb, cookies[i], &error);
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

void ReadOutputs(Server& backend, const ScreenResources& resources, const std::vector<RROutput>& wanted,
                 std::map<RROutput, OutputRead>* outputs) {
  if (wanted.empty() || Dead(backend)) return;
  TakeOutputs(backend, wanted, AskOutputs(backend, resources, wanted), outputs);
}

// The outputs in use, in the server's order: with RandR 1.5 the active
// monitors name them, and their CRTCs are the ones that can be active (a
// server may have many idle ones: 16 on the dummy driver). False without
// the monitors request's answer: then every CRTC counts.
bool OutputsInUse(Server& backend, const ScreenResources& resources, RootQueries* asked,
                  std::vector<RROutput>* wanted) {
  if (!asked->monitorsAsked) return false;
  asked->monitorsAsked = false;
  xcb_generic_error_t* error = nullptr;
  xcb_randr_get_monitors_reply_t* monitors = xcb_randr_get_monitors_reply(backend.xcb, asked->monitors, &error);
  std::free(error);
  if (monitors == nullptr) {
    NoticeBrokenConnection(backend);
    return false;
  }
  std::set<RROutput> named;
  for (xcb_randr_monitor_info_iterator_t m = xcb_randr_get_monitors_monitors_iterator(monitors); m.rem > 0;
       xcb_randr_monitor_info_next(&m)) {
    const xcb_randr_output_t* list = xcb_randr_monitor_info_outputs(m.data);
    named.insert(list, list + xcb_randr_monitor_info_outputs_length(m.data));
  }
  std::free(monitors);
  for (RROutput output : resources.outputs)
    if (named.count(output) != 0) wanted->push_back(output);
  return true;
}

// The one enumeration of the CRTCs: the active ones (a mode and at least one
// output) in the server's order, with the timings of every mode the
// resources describe. The outputs the monitors name and every CRTC are
// asked about together, then read: one round trip. With the monitors'
// answer only the CRTCs of the outputs in use count (as the server's own
// monitors do); without it, every CRTC. Output information read on the way
// goes to `outputs` when given. `asked` holds the root's requests when they
// were sent with the resources' (else they are sent here).
std::vector<CrtcConfig> ReadActiveCrtcs(Server& backend, const ScreenResources& resources,
                                        std::map<RRMode, ModeTiming>* timings, RootQueries* asked = nullptr,
                                        std::map<RROutput, OutputRead>* outputs = nullptr) {
  for (const ModeInfo& mode : resources.modes) (*timings)[mode.id] = TimingOf(mode);
  RootQueries own;
  if (asked == nullptr) {
    own = AskRoot(backend, false);
    asked = &own;
  }
  std::map<RROutput, OutputRead> read;
  if (outputs == nullptr) outputs = &read;
  std::vector<RROutput> wanted;
  const bool filtered = OutputsInUse(backend, resources, asked, &wanted);
  std::vector<CrtcConfig> active;
  if (Dead(backend)) return active;
  const std::vector<xcb_randr_get_output_info_cookie_t> outputCookies = AskOutputs(backend, resources, wanted);
  xcb_connection_t* xcb = backend.xcb;
  const std::vector<RRCrtc>& crtcs = resources.crtcs;
  std::vector<xcb_randr_get_crtc_info_cookie_t> cookies;
  cookies.reserve(crtcs.size());
  for (RRCrtc crtc : crtcs) cookies.push_back(xcb_randr_get_crtc_info(xcb, crtc, resources.configTimestamp));
  TakeOutputs(backend, wanted, outputCookies, outputs);
  std::set<RRCrtc> used;
  for (const auto& [output, info] : *outputs)
    if (info.crtc != None) used.insert(info.crtc);
  for (size_t i = 0; i < crtcs.size(); ++i) {
    xcb_generic_error_t* error = nullptr;
    xcb_randr_get_crtc_info_reply_t* info = xcb_randr_get_crtc_info_reply(xcb, cookies[i], &error);
    std::free(error);
    if (info == nullptr) continue;
    if (info->mode != None && info->num_outputs > 0 && (!filtered || used.count(crtcs[i]) != 0)) {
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
// outputs' and the CRTCs' requests go together.
void Load(Server& backend) {
  Snapshot snapshot;
  RootQueries asked = AskRoot(backend, true);
  ScreenResources resources;
  if (!TakeResources(backend.connection, AskResources(backend), &resources)) {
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
  snapshot.resources = std::move(resources);
  snapshot.haveResources = true;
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

// The gamma sizes of the snapshot's CRTCs are asked once per snapshot, all
// together at the first need (AskGammaSizes), and read after
// (TakeGammaSizes): one round trip for every display.
using GammaSizesAsked = std::vector<std::pair<size_t, xcb_randr_get_crtc_gamma_size_cookie_t>>;

GammaSizesAsked AskGammaSizes(Server& backend) {
  GammaSizesAsked asked;
  if (Dead(backend)) return asked;
  std::vector<Crtc>& active = backend.snapshot.active;
  for (size_t i = 0; i < active.size(); ++i)
    if (active[i].gammaSize < 0) asked.emplace_back(i, xcb_randr_get_crtc_gamma_size(backend.xcb, active[i].xid));
  return asked;
}

void TakeGammaSizes(Server& backend, const GammaSizesAsked& asked) {
  for (const auto& [index, cookie] : asked) {
    xcb_randr_get_crtc_gamma_size_reply_t* reply = xcb_randr_get_crtc_gamma_size_reply(backend.xcb, cookie, nullptr);
    backend.snapshot.active[index].gammaSize = reply != nullptr ? reply->size : 0;
    std::free(reply);
  }
  if (!asked.empty()) Broken(backend.connection);
}

int GammaSize(Server& backend, Crtc& crtc) {
  if (crtc.gammaSize < 0 && !Dead(backend)) TakeGammaSizes(backend, AskGammaSizes(backend));
  return std::max(crtc.gammaSize, 0);
}

// The screen's allowed range of sizes from a reply; false without one.
bool KeepSizeRange(Server& backend, xcb_randr_get_screen_size_range_reply_t* range) {
  Broken(backend.connection);
  if (range == nullptr) return false;
  backend.minWidth = range->min_width;
  backend.minHeight = range->min_height;
  backend.maxWidth = range->max_width;
  backend.maxHeight = range->max_height;
  backend.haveSizeRange = true;
  std::free(range);
  return true;
}

// The screen's size now, as the RandR events have kept the connection's
// record of it, and its allowed range, asked of the server once: it is the
// driver's.
bool ReadScreenSizes(Server& backend, ScreenSizes* sizes) {
  if (!backend.haveSizeRange) {
    if (Dead(backend) ||
        !KeepSizeRange(backend, xcb_randr_get_screen_size_range_reply(
                                    backend.xcb, xcb_randr_get_screen_size_range(backend.xcb, backend.root), nullptr)))
      return false;
  }
  sizes->minWidth = backend.minWidth;
  sizes->minHeight = backend.minHeight;
  sizes->maxWidth = backend.maxWidth;
  sizes->maxHeight = backend.maxHeight;
  sizes->width = backend.connection->width;
  sizes->height = backend.connection->height;
  sizes->widthMM = backend.connection->widthMM;
  sizes->heightMM = backend.connection->heightMM;
  return true;
}

// Changes the mode of one CRTC the way the X tools do, under a server grab:
// read the configuration afresh, plan the layout around the new mode, apply
// it, and roll back on refusal (x11_switch.h).
Result SwitchCrtc(Server& backend, RRCrtc target, RRMode mode) {
  if (Dead(backend)) return Status::kLostConnection;
  Grab grab(backend.connection);
  // Once the grab holds, every change made before it has sent its event:
  // without one the snapshot is the configuration, and nothing is asked
  // again. After a change the configuration is read afresh under the grab.
  // The round trip that shows it is the one that asks for the screen's
  // allowed sizes, the first time.
  if (!backend.haveSizeRange) {
    KeepSizeRange(backend, xcb_randr_get_screen_size_range_reply(
                               backend.xcb, xcb_randr_get_screen_size_range(backend.xcb, backend.root), nullptr));
  } else {
    std::free(xcb_get_input_focus_reply(backend.xcb, xcb_get_input_focus(backend.xcb), nullptr));
    Broken(backend.connection);
  }
  const bool changed = TakeEvents(backend, false);
  Result result = Status::kOk;
  std::vector<CrtcConfig> active;
  std::map<RRMode, ModeTiming> timings;
  const ScreenResources* resources = nullptr;
  ScreenResources readHere;
  if (!changed && backend.snapshot.loaded && backend.snapshot.haveResources) {
    resources = &backend.snapshot.resources;
    for (const Crtc& crtc : backend.snapshot.active) active.push_back(crtc);
    timings = backend.snapshot.timings;
  } else {
    resources = &readHere;
    if (Dead(backend) || !TakeResources(backend.connection, AskResources(backend), &readHere))
      result = Dead(backend) ? Status::kLostConnection : Status::kRefused;
    if (result.ok()) {
      active = ReadActiveCrtcs(backend, readHere, &timings);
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
  grab.Release();
  if (Dead(backend)) result = Status::kLostConnection;
  Invalidate(backend);
  return result;
}

// XCB's XFixes library, loaded at the first cursor change: most programs
// never hide the cursor, and theirs do not map it.
struct Fixes {
  xcb_extension_t* id = nullptr;
  decltype(&xcb_xfixes_query_version) queryVersion = nullptr;
  decltype(&xcb_xfixes_query_version_reply) queryVersionReply = nullptr;
  decltype(&xcb_xfixes_hide_cursor) hideCursor = nullptr;
  decltype(&xcb_xfixes_show_cursor) showCursor = nullptr;
};

// Null when the library or one of its functions is missing: that is said on
// stderr, once, since the cursor then stays where the program hides it.
const Fixes* LoadFixes() {
  static const Fixes* const loaded = []() -> const Fixes* {
    void* library = ::dlopen(QJV_XCB_XFIXES_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      platform::Report(std::string("the mouse cursor is not hidden: ") +
                       (why != nullptr ? why : QJV_XCB_XFIXES_SONAME ": cannot be loaded"));
      return nullptr;
    }
    auto* fixes = new Fixes;  // kept for the process, as the library is
    fixes->id = static_cast<xcb_extension_t*>(::dlsym(library, "xcb_xfixes_id"));
    fixes->queryVersion = reinterpret_cast<decltype(fixes->queryVersion)>(::dlsym(library, "xcb_xfixes_query_version"));
    fixes->queryVersionReply =
        reinterpret_cast<decltype(fixes->queryVersionReply)>(::dlsym(library, "xcb_xfixes_query_version_reply"));
    fixes->hideCursor = reinterpret_cast<decltype(fixes->hideCursor)>(::dlsym(library, "xcb_xfixes_hide_cursor"));
    fixes->showCursor = reinterpret_cast<decltype(fixes->showCursor)>(::dlsym(library, "xcb_xfixes_show_cursor"));
    if (fixes->id == nullptr || fixes->queryVersion == nullptr || fixes->queryVersionReply == nullptr ||
        fixes->hideCursor == nullptr || fixes->showCursor == nullptr) {
      delete fixes;
      ::dlclose(library);
      platform::Report("the mouse cursor is not hidden: " QJV_XCB_XFIXES_SONAME " lacks the XFixes functions");
      return nullptr;
    }
    return fixes;
  }();
  return loaded;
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
  if (Dead(backend)) return Status::kLostConnection;
  // The ramp is asked with the gamma sizes when they are not known yet: one
  // round trip.
  const GammaSizesAsked sizes = AskGammaSizes(backend);
  const xcb_randr_get_crtc_gamma_cookie_t asked = xcb_randr_get_crtc_gamma(backend.xcb, crtc->xid);
  TakeGammaSizes(backend, sizes);
  if (GammaSize(backend, *crtc) == 0) {
    if (!Dead(backend)) xcb_discard_reply(backend.xcb, asked.sequence);
    return Dead(backend) ? Status::kLostConnection : Status::kNotAvailable;
  }
  xcb_randr_get_crtc_gamma_reply_t* gamma = xcb_randr_get_crtc_gamma_reply(backend.xcb, asked, nullptr);
  Broken(backend.connection);
  if (gamma == nullptr) return Dead(backend) ? Status::kLostConnection : Status::kRefused;
  // Each channel has the ramp's size; a reply that says otherwise is read
  // as far as all three reach.
  const int channel = std::min({xcb_randr_get_crtc_gamma_red_length(gamma),
                                xcb_randr_get_crtc_gamma_green_length(gamma),
                                xcb_randr_get_crtc_gamma_blue_length(gamma), static_cast<int>(gamma->size)});
  const auto count = static_cast<uint32_t>(std::max(channel, 0));
  const uint16_t* red = xcb_randr_get_crtc_gamma_red(gamma);
  const uint16_t* green = xcb_randr_get_crtc_gamma_green(gamma);
  const uint16_t* blue = xcb_randr_get_crtc_gamma_blue(gamma);
  ramp->resize(count);
  for (uint32_t k = 0; k < count; ++k) {
    ramp->red[k] = EntryFraction(red[k]);
    ramp->green[k] = EntryFraction(green[k]);
    ramp->blue[k] = EntryFraction(blue[k]);
  }
  std::free(gamma);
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
  const auto size = static_cast<size_t>(count);
  std::vector<uint16_t>& entries = backend.rampBuffers[crtc->xid];
  entries.resize(size * 3);
  uint16_t* red = entries.data();
  uint16_t* green = red + size;
  uint16_t* blue = green + size;
  RampEntries(ramp.red.data(), red, size);
  RampEntries(ramp.green.data(), green, size);
  RampEntries(ramp.blue.data(), blue, size);
  ClearError(backend.connection);
  const xcb_void_cookie_t set =
      xcb_randr_set_crtc_gamma_checked(backend.xcb, crtc->xid, static_cast<uint16_t>(count), red, green, blue);
  // One round trip, so that a refused ramp is not reported as installed.
  const int error = TakeError(backend.connection, set);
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
  return backend.present.Read(backend.xcb, backend.root, id, crtc->x, crtc->y, crtc->width, crtc->height,
                              platform::NowNanoseconds(), out);
}

void SetCursorHidden(void* context, bool hidden) {
  Server& backend = *static_cast<Server*>(context);
  const Talk guard(backend);
  if (!Alive(backend)) return;
  if (!backend.fixesAsked) {
    backend.fixesAsked = true;
    // The server takes XFixes requests once the client has said which
    // version it speaks. Without the library the cursor stays, as on a
    // server without the extension.
    const Fixes* library = LoadFixes();
    const xcb_query_extension_reply_t* fixes =
        library != nullptr ? xcb_get_extension_data(backend.xcb, library->id) : nullptr;
    if (!Broken(backend.connection) && fixes != nullptr && fixes->present != 0) {
      xcb_xfixes_query_version_reply_t* version = library->queryVersionReply(
          backend.xcb, library->queryVersion(backend.xcb, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
          nullptr);
      backend.haveXfixes = version != nullptr && version->major_version >= 4;
      std::free(version);
      Broken(backend.connection);
    }
  }
  if (!backend.haveXfixes || !Alive(backend)) return;
  const Fixes* library = LoadFixes();
  if (hidden)
    library->hideCursor(backend.xcb, backend.root);
  else
    library->showCursor(backend.xcb, backend.root);
  xcb_flush(backend.xcb);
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
  int eventBase = 0, major = 0, minor = 0;
  if (!RandrVersion(connection, &major, &minor, &eventBase) || (major == 1 && minor < 2) || major < 1) {
    const std::string lost = OpeningProblem(connection);
    table->problem = lost.empty() ? "X display " + connection->name + " has no RandR 1.2 extension" : lost;
    table->hint = lost.empty()
                      ? "use an X server with RandR 1.2 or later (Xorg, Xvfb, Xwayland), or choose another with --displays"
                      : FixForOpen(nullptr, lost);
    answers.End();
    Close(connection);
    return false;
  }
  backend.connection = connection;
  backend.xcb = connection->xcb;
  backend.root = connection->root;
  backend.randrEvent = eventBase;
  backend.randrMajor = major;
  backend.randrMinor = minor;

  // The bits per pixel of the root depth's pixmap format, as the
  // connection's setup lists them.
  backend.bitsPerPixel = BitsPerPixel(connection->depth, connection->depthBitsPerPixel);

  // Goes out with the first listing's requests; a refusal would come back
  // as an error among the events.
  xcb_randr_select_input(backend.xcb, backend.root,
                         XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                             XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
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
  backend.identity = ServerIdentity(connection->resolved.c_str());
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
