// Changing the layout, in the steps the X tools take: read the CRTCs (a
// switch in x11_backend.cpp, a restore in x11_restore.cpp), plan the new
// layout, apply it, and roll back what was applied when the server refuses
// a step. A mode switch and putting a journal's layout back are the same
// plan and the same application. Planning and applying need no server: the
// steps that reach it are passed in.
#pragma once

#include "x11_headers.h"

#include <cstdint>
#include <string>
#include <vector>

#include "Backend.h"
#include "x11_connection.h"

namespace qjv::x11 {

// A RandR mode as the screen resources describe it.
struct ModeInfo {
  RRMode id = None;
  std::string name;
  uint32_t width = 0, height = 0;
  uint32_t dotClock = 0;  // hertz
  uint32_t hSyncStart = 0, hSyncEnd = 0, hTotal = 0, hSkew = 0;
  uint32_t vSyncStart = 0, vSyncEnd = 0, vTotal = 0;
  uint32_t modeFlags = 0;
};

// The screen resources: the CRTCs, outputs and modes of the screen, in the
// server's order, and the configuration time a CRTC is set against.
struct ScreenResources {
  xcb_timestamp_t timestamp = 0;
  xcb_timestamp_t configTimestamp = 0;
  std::vector<RRCrtc> crtcs;
  std::vector<RROutput> outputs;
  std::vector<ModeInfo> modes;
};

// The screen resources of `root`, asked for (the current ones, which need
// no probing of the outputs, when `current`: RandR 1.3 on) and then read
// (x11_steps.cpp): other requests may go out in between, to come back in
// the same round trip. False when the server gives none or the connection
// is lost.
struct ResourcesAsked {
  bool current = true;
  unsigned int sequence = 0;
};
ResourcesAsked AskResources(Connection* connection, xcb_window_t root, bool current);
bool TakeResources(Connection* connection, const ResourcesAsked& asked, ScreenResources* resources);

// The RandR version of the connection's server (this client asks for the
// newest its XCB knows), and the code of RandR's first event when
// `firstEvent` is given. False when the server has no RandR or the
// connection is lost.
bool RandrVersion(Connection* connection, int* major, int* minor, int* firstEvent = nullptr);

// What the backend needs of a RandR mode.
struct ModeTiming {
  RRMode id = None;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t vTotal = 0;
  double rate = 0.0;
  bool interlace = false;
  // What tools show: the mode's name and timing as the server gives them.
  std::string name;
  double pixelClock = 0.0;  // hertz
  uint32_t hSyncStart = 0, hSyncEnd = 0, hTotal = 0;
  uint32_t vSyncStart = 0, vSyncEnd = 0;
  std::string syncPolarity;
  bool doubleScan = false;
};

// One active CRTC as the server has it.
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

// The screen's size now and the range the server allows.
struct ScreenSizes {
  int width = 0, height = 0;          // now
  int widthMM = 0, heightMM = 0;      // now
  int minWidth = 0, minHeight = 0;
  int maxWidth = 0, maxHeight = 0;
};

// A CRTC that a plan sets: what it becomes, and what it was (to put back
// when a later step is refused).
struct CrtcChange {
  CrtcConfig to;
  bool wasOn = false;
  CrtcConfig from;  // when wasOn
};

// What applying a layout changes, in the order it is applied: the CRTCs
// that are to be off, would not fit the new screen, or give up an output to
// another CRTC are turned off first; the screen gets its new size when it
// changes; then each CRTC that is to show something is set.
struct SwitchPlan {
  std::vector<CrtcConfig> disable;   // as they are now, to put back
  bool resize = false;
  int width = 0, height = 0;         // the new screen size
  int widthMM = 0, heightMM = 0;
  std::vector<CrtcChange> set;
  ScreenSizes before;
};

// The size a mode takes on a CRTC with this rotation.
void RotatedSize(const ModeTiming& timing, Rotation rotation, uint32_t* width, uint32_t* height);

// What the backend keeps of a RandR mode (the refresh rate unrounded).
ModeTiming TimingOf(const ModeInfo& info);

// A screen size asked for, in pixels and millimetres.
struct ScreenSize {
  int width = 0, height = 0;
  int widthMM = 0, heightMM = 0;
};

// Plans a layout: `active` the CRTCs on now, `targets` what some CRTCs are
// to become (a CRTC with no mode or no outputs is to be off). The screen
// takes `size` when one is given and it holds every CRTC that will be on;
// otherwise the bounding box of those CRTCs (at 96 dots per inch). At least
// the server's minimum; out of range beyond its maximum.
platform::Result PlanLayout(const std::vector<CrtcConfig>& active, const std::vector<CrtcConfig>& targets,
                            const ScreenSizes& sizes, const ScreenSize* size, SwitchPlan* plan);

// Plans the switch of `target` (one of `active`) to the mode of `timing`:
// the layout with that CRTC's mode changed in place. Unknown display when
// `target` is not active.
platform::Result PlanSwitch(const std::vector<CrtcConfig>& active, RRCrtc target, const ModeTiming& timing,
                            const ScreenSizes& sizes, SwitchPlan* plan);

// The server steps a layout takes; each is true when the server accepted it.
struct SwitchSteps {
  void* context = nullptr;
  bool (*setCrtc)(void* context, const CrtcConfig& config, bool enable) = nullptr;
  bool (*setScreenSize)(void* context, int width, int height, int widthMM, int heightMM) = nullptr;
};

// How far an application got.
struct SwitchProgress {
  size_t disabled = 0;   // CRTCs of plan.disable turned off
  bool resized = false;  // the screen size set
  size_t set = 0;        // CRTCs of plan.set set
};

// Applies the plan; on a refused step, rolls back what was applied and
// answers refused.
platform::Result ApplySwitch(const SwitchPlan& plan, const SwitchSteps& steps);

// Puts back what an application changed: the CRTCs it set (back as they
// were, or off), the old screen size (which then fits every CRTC still on),
// then the CRTCs that were turned off.
void RollBackSwitch(const SwitchPlan& plan, const SwitchProgress& progress, const SwitchSteps& steps);

// The steps on a server connection: RandR's SetCrtcConfig against
// `resources` and SetScreenSize on `root`, each checked with a round trip
// (x11_steps.cpp). The one place that sets a CRTC: a switch and a restore
// both go through it.
struct ServerSteps {
  Connection* connection = nullptr;
  xcb_window_t root = XCB_NONE;
  const ScreenResources* resources = nullptr;
};
SwitchSteps StepsOn(ServerSteps* server);

}  // namespace qjv::x11
