// A mode switch of one CRTC, in the steps the X tools take: read the active
// CRTCs (x11_backend.cpp), plan the new layout, apply it, and roll back what
// was applied when the server refuses a step. Planning and applying need no
// server: the steps that reach it are passed in.
#pragma once

#include "x11_headers.h"

#include <cstdint>
#include <vector>

#include "Backend.h"

namespace qjv::x11 {

// What the backend needs of a RandR mode.
struct ModeTiming {
  RRMode id = None;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t vTotal = 0;
  double rate = 0.0;
  bool interlace = false;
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

// What a switch changes: the CRTCs that would not fit the new screen are
// turned off first, the screen gets its new size when it changes, then the
// target CRTC is set.
struct SwitchPlan {
  CrtcConfig wanted;                 // the target with the new mode and size
  std::vector<CrtcConfig> disable;   // as they are now, to put back
  bool resize = false;
  int width = 0, height = 0;         // the new screen size
  int widthMM = 0, heightMM = 0;
  ScreenSizes before;
};

// The size a mode takes on a CRTC with this rotation.
void RotatedSize(const ModeTiming& timing, Rotation rotation, uint32_t* width, uint32_t* height);

// Plans the switch of `target` (one of `active`) to the mode of `timing`:
// the screen becomes the bounding box of every active CRTC with the new mode
// in place, at least the minimum size. Out of range when that exceeds the
// maximum.
platform::Result PlanSwitch(const std::vector<CrtcConfig>& active, RRCrtc target, const ModeTiming& timing,
                            const ScreenSizes& sizes, SwitchPlan* plan);

// The server steps a switch takes; each is true when the server accepted it.
struct SwitchSteps {
  void* context = nullptr;
  bool (*setCrtc)(void* context, const CrtcConfig& config, bool enable) = nullptr;
  bool (*setScreenSize)(void* context, int width, int height, int widthMM, int heightMM) = nullptr;
};

// How far an application got.
struct SwitchProgress {
  size_t disabled = 0;   // CRTCs of plan.disable turned off
  bool resized = false;  // the screen size set
};

// Applies the plan; on a refused step, rolls back what was applied and
// answers refused.
platform::Result ApplySwitch(const SwitchPlan& plan, const SwitchSteps& steps);

// Puts back what an application changed: the old screen size first (a
// refused CRTC set leaves that CRTC as it was, so the old size fits every
// CRTC still on), then the CRTCs that were turned off.
void RollBackSwitch(const SwitchPlan& plan, const SwitchProgress& progress, const SwitchSteps& steps);

}  // namespace qjv::x11
