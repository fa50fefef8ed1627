// Planning, applying and rolling back a layout: a CRTC mode switch, or a
// journal's layout put back.
#include "x11_switch.h"

#include <algorithm>
#include <cmath>

#include "x11_calc.h"

namespace qjv::x11 {
namespace {

using platform::Result;
using platform::Status;

// Screen millimetres for a size in pixels at 96 dots per inch.
int Millimetres(int pixels) { return static_cast<int>(std::lround(pixels * 25.4 / 96.0)); }

bool On(const CrtcConfig& config) { return config.mode != None && !config.outputs.empty(); }

const CrtcConfig* Find(const std::vector<CrtcConfig>& configs, RRCrtc xid) {
  for (const CrtcConfig& config : configs)
    if (config.xid == xid) return &config;
  return nullptr;
}

// Width and height aren't compared, since SetCrtc sends neither. Outputs are compared in order, so
// the same outputs listed differently count as a change and are set again.
bool SameConfig(const CrtcConfig& a, const CrtcConfig& b) {
  return a.xid == b.xid && a.x == b.x && a.y == b.y && a.mode == b.mode && a.rotation == b.rotation &&
         a.outputs == b.outputs;
}

bool Shares(const std::vector<RROutput>& a, const std::vector<RROutput>& b) {
  return std::any_of(a.begin(), a.end(), [&](RROutput o) { return std::find(b.begin(), b.end(), o) != b.end(); });
}

}  // namespace

void RotatedSize(const ModeTiming& timing, Rotation rotation, uint32_t* width, uint32_t* height) {
  // A quarter turn swaps the sides: 1920x1080 at RR_Rotate_90 takes 1080x1920 of the screen.
  // Reflection bits change nothing here.
  const bool sideways = (rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
  *width = sideways ? timing.height : timing.width;
  *height = sideways ? timing.width : timing.height;
}

ModeTiming TimingOf(const ModeInfo& info) {
  ModeTiming timing;
  timing.id = info.id;
  timing.width = info.width;
  timing.height = info.height;
  timing.vTotal = info.vTotal;
  timing.interlace = (info.modeFlags & RR_Interlace) != 0;
  timing.doubleScan = (info.modeFlags & RR_DoubleScan) != 0;
  timing.rate = RefreshRate(info.dotClock, info.hTotal, info.vTotal, timing.doubleScan, timing.interlace);
  timing.name = info.name;
  timing.pixelClock = static_cast<double>(info.dotClock);
  timing.hSyncStart = info.hSyncStart;
  timing.hSyncEnd = info.hSyncEnd;
  timing.hTotal = info.hTotal;
  timing.vSyncStart = info.vSyncStart;
  timing.vSyncEnd = info.vSyncEnd;
  // The polarities as xrandr prints them; a mode that names neither has
  // none to show.
  std::string polarity;
  if (info.modeFlags & RR_HSyncPositive) polarity += "+HSync";
  if (info.modeFlags & RR_HSyncNegative) polarity += "-HSync";
  if (info.modeFlags & RR_VSyncPositive) polarity += polarity.empty() ? "+VSync" : " +VSync";
  if (info.modeFlags & RR_VSyncNegative) polarity += polarity.empty() ? "-VSync" : " -VSync";
  timing.syncPolarity = polarity;
  return timing;
}

// A target replaces the active CRTC of the same xid or adds one; a target that isn't On turns its
// CRTC off. The result is built in next and moved out at the end, so plan is untouched on
// kOutOfRange.
Result PlanLayout(const std::vector<CrtcConfig>& active, const std::vector<CrtcConfig>& targets,
                  const ScreenSizes& sizes, const ScreenSize* size, SwitchPlan* plan) {
  SwitchPlan next;
  next.before = sizes;
  // Every CRTC as it will be on.
  std::vector<CrtcConfig> after;
  for (const CrtcConfig& now : active)
    if (Find(targets, now.xid) == nullptr) after.push_back(now);
  for (const CrtcConfig& target : targets)
    if (On(target)) after.push_back(target);
  // The extent is measured from the screen's origin, in 64 bits so that position plus size can't
  // overflow. 1920x1080 at 0,0 beside 1280x1024 at 1920,0 gives 3200x1080. With every CRTC off it
  // stays 0 and the minimum below takes over.
  int64_t width = 0, height = 0;
  for (const CrtcConfig& c : after) {
    width = std::max<int64_t>(width, int64_t{c.x} + c.width);
    height = std::max<int64_t>(height, int64_t{c.y} + c.height);
  }
  // An asked size too small in either direction is dropped whole, and the extent of the CRTCs is
  // used instead.
  const bool asked = size != nullptr && size->width >= width && size->height >= height;
  if (asked) {
    width = size->width;
    height = size->height;
  }
  width = std::max<int64_t>(width, sizes.minWidth);
  height = std::max<int64_t>(height, sizes.minHeight);
  if (width > sizes.maxWidth || height > sizes.maxHeight) return Status::kOutOfRange;
  next.width = static_cast<int>(width);
  next.height = static_cast<int>(height);
  const bool askedAsIs = asked && size->width == next.width && size->height == next.height;
  // Asked millimetres hold only for the asked pixels. When the minimum has raised the size, or
  // they are 0, they are worked out at 96 dots per inch: 1920 pixels give 508, 1080 give 286.
  next.widthMM = askedAsIs && size->widthMM > 0 ? size->widthMM : Millimetres(next.width);
  next.heightMM = askedAsIs && size->heightMM > 0 ? size->heightMM : Millimetres(next.height);
  next.resize = next.width != sizes.width || next.height != sizes.height;
  // Off first: what is to be off, what would not fit the new screen, and
  // what gives up an output (an output is on one CRTC at a time).
  for (const CrtcConfig& now : active) {
    const CrtcConfig* target = Find(targets, now.xid);
    const bool off = target != nullptr && !On(*target);
    // The server refuses a screen size that would cut off a CRTC still on, so the present place is
    // held against the new size. When a lone CRTC at 0,0 goes from 1920x1080 to 1280x720, it
    // reaches 1920, past 1280, and goes off first.
    const bool fits = int64_t{now.x} + now.width <= width && int64_t{now.y} + now.height <= height;
    const bool moves = target != nullptr && On(*target) && target->outputs != now.outputs;
    const bool givesUp = std::any_of(targets.begin(), targets.end(), [&](const CrtcConfig& other) {
      return other.xid != now.xid && On(other) && Shares(other.outputs, now.outputs);
    });
    if (off || !fits || moves || givesUp) next.disable.push_back(now);
  }
  for (const CrtcConfig& target : targets) {
    if (!On(target)) continue;
    CrtcChange change;
    change.to = target;
    if (const CrtcConfig* now = Find(active, target.xid)) {
      change.wasOn = true;
      change.from = *now;
      // Already so, and left on: nothing to set.
      if (SameConfig(*now, target) && Find(next.disable, target.xid) == nullptr) continue;
    }
    next.set.push_back(std::move(change));
  }
  *plan = std::move(next);
  return Status::kOk;
}

Result PlanSwitch(const std::vector<CrtcConfig>& active, RRCrtc target, const ModeTiming& timing,
                  const ScreenSizes& sizes, SwitchPlan* plan) {
  const CrtcConfig* self = Find(active, target);
  if (self == nullptr) return Status::kUnknownDisplay;
  // Position, rotation and outputs stay as they are. As no screen size is asked for below, the
  // screen is fitted to the CRTCs and can shrink as well as grow.
  CrtcConfig wanted = *self;
  wanted.mode = timing.id;
  RotatedSize(timing, wanted.rotation, &wanted.width, &wanted.height);
  return PlanLayout(active, {wanted}, sizes, nullptr, plan);
}

// Undoes only what progress counts, in the reverse order of ApplySwitch's phases. The results of
// the steps are ignored, so one that fails doesn't keep the rest from being tried.
void RollBackSwitch(const SwitchPlan& plan, const SwitchProgress& progress, const SwitchSteps& steps) {
  // The CRTCs set, newest first: back as they were when they were changed in
  // place, else off (one that was on comes back with the others below).
  for (size_t i = progress.set; i-- > 0;) {
    const CrtcChange& change = plan.set[i];
    // A CRTC missing from plan.disable fits the new screen in its old place too, so it can go back
    // before the size does.
    if (change.wasOn && Find(plan.disable, change.to.xid) == nullptr)
      steps.setCrtc(steps.context, change.from, true);
    else
      steps.setCrtc(steps.context, change.to, false);
  }
  // Comes before the disabled CRTCs return, because their old places may reach beyond the new
  // screen.
  if (progress.resized)
    steps.setScreenSize(steps.context, plan.before.width, plan.before.height, plan.before.widthMM,
                        plan.before.heightMM);
  for (size_t i = 0; i < progress.disabled; ++i) steps.setCrtc(steps.context, plan.disable[i], true);
}

// The order is off, resize, on: CRTCs in the way of the new size are gone before it is set, and
// new ones that need a larger screen are set after it.
Result ApplySwitch(const SwitchPlan& plan, const SwitchSteps& steps) {
  SwitchProgress progress;
  bool ok = true;
  for (const CrtcConfig& config : plan.disable) {
    if (!steps.setCrtc(steps.context, config, false)) {
      ok = false;
      break;
    }
    // Counted only after success: if the second of three fails, disabled is 1 and the rollback
    // turns on just the first.
    ++progress.disabled;
  }
  if (ok && plan.resize) {
    ok = steps.setScreenSize(steps.context, plan.width, plan.height, plan.widthMM, plan.heightMM);
    progress.resized = ok;
  }
  for (size_t i = 0; ok && i < plan.set.size(); ++i) {
    ok = steps.setCrtc(steps.context, plan.set[i].to, true);
    if (ok) ++progress.set;
  }
  if (ok) return Status::kOk;
  RollBackSwitch(plan, progress, steps);
  return Status::kRefused;
}

}  // namespace qjv::x11
