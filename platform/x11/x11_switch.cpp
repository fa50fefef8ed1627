// Planning, applying and rolling back a CRTC mode switch.
#include "x11_switch.h"

#include <algorithm>
#include <cmath>

namespace qjv::x11 {
namespace {

using platform::Result;
using platform::Status;

// Screen millimetres for a size in pixels at 96 dots per inch.
int Millimetres(int pixels) { return static_cast<int>(std::lround(pixels * 25.4 / 96.0)); }

}  // namespace

void RotatedSize(const ModeTiming& timing, Rotation rotation, uint32_t* width, uint32_t* height) {
  const bool sideways = (rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
  *width = sideways ? timing.height : timing.width;
  *height = sideways ? timing.width : timing.height;
}

Result PlanSwitch(const std::vector<CrtcConfig>& active, RRCrtc target, const ModeTiming& timing,
                  const ScreenSizes& sizes, SwitchPlan* plan) {
  auto self = std::find_if(active.begin(), active.end(), [&](const CrtcConfig& c) { return c.xid == target; });
  if (self == active.end()) return Status::kUnknownDisplay;
  // The plan is built in a local and moved out at the end, so the caller's plan is untouched when
  // planning fails.
  SwitchPlan next;
  next.before = sizes;
  next.wanted = *self;
  next.wanted.mode = timing.id;
  RotatedSize(timing, next.wanted.rotation, &next.wanted.width, &next.wanted.height);
  // Sums are taken in 64 bits, so a large position plus a width cannot overflow before the range
  // check.
  int64_t width = 0, height = 0;
  for (const CrtcConfig& config : active) {
    // The target counts with its new size. Beside a 1920x1080 screen, a target at +1920+0 going to
    // 2560x1440 gives 4480x1440.
    const CrtcConfig& c = config.xid == target ? next.wanted : config;
    width = std::max<int64_t>(width, int64_t{c.x} + c.width);
    height = std::max<int64_t>(height, int64_t{c.y} + c.height);
  }
  width = std::max<int64_t>(width, sizes.minWidth);
  height = std::max<int64_t>(height, sizes.minHeight);
  if (width > sizes.maxWidth || height > sizes.maxHeight) return Status::kOutOfRange;
  next.width = static_cast<int>(width);
  next.height = static_cast<int>(height);
  // At 96 dots per inch, 1920 pixels become 508 mm.
  next.widthMM = Millimetres(next.width);
  next.heightMM = Millimetres(next.height);
  next.resize = next.width != sizes.width || next.height != sizes.height;
  // This tests the CRTCs as they are now, the target included. Going from 1920x1080 to 1280x720
  // alone, the target overhangs the new screen and must be off before it shrinks.
  for (const CrtcConfig& config : active)
    if (int64_t{config.x} + config.width > width || int64_t{config.y} + config.height > height)
      next.disable.push_back(config);
  *plan = std::move(next);
  return Status::kOk;
}

void RollBackSwitch(const SwitchPlan& plan, const SwitchProgress& progress, const SwitchSteps& steps) {
  if (progress.resized)
    steps.setScreenSize(steps.context, plan.before.width, plan.before.height, plan.before.widthMM,
                        plan.before.heightMM);
  // The count covers the leading entries of plan.disable, in the order they were turned off.
  // Results are ignored, so one refusal doesn't stop the rest.
  for (size_t i = 0; i < progress.disabled; ++i) steps.setCrtc(steps.context, plan.disable[i], true);
}

Result ApplySwitch(const SwitchPlan& plan, const SwitchSteps& steps) {
  SwitchProgress progress;
  bool ok = true;
  for (const CrtcConfig& config : plan.disable) {
    if (!steps.setCrtc(steps.context, config, false)) {
      ok = false;
      break;
    }
    // Counted only after the server accepts, so a rollback doesn't touch the CRTC that was
    // refused.
    ++progress.disabled;
  }
  if (ok && plan.resize) {
    ok = steps.setScreenSize(steps.context, plan.width, plan.height, plan.widthMM, plan.heightMM);
    progress.resized = ok;
  }
  // Comes last because the new mode may need the enlarged screen.
  if (ok) ok = steps.setCrtc(steps.context, plan.wanted, true);
  if (ok) return Status::kOk;
  RollBackSwitch(plan, progress, steps);
  return Status::kRefused;
}

}  // namespace qjv::x11
