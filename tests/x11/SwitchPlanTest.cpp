// Planning, applying and rolling back a CRTC mode switch, with the server's
// steps recorded and refused at will.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x11_switch.h"

namespace {

using namespace qjv::x11;
using qjv::platform::Status;

CrtcConfig Crtc(RRCrtc xid, int x, int y, uint32_t width, uint32_t height, RRMode mode) {
  CrtcConfig config;
  config.xid = xid;
  config.x = x;
  config.y = y;
  config.width = width;
  config.height = height;
  config.mode = mode;
  config.outputs = {xid + 100};
  return config;
}

ModeTiming Timing(RRMode id, uint32_t width, uint32_t height) {
  ModeTiming timing;
  timing.id = id;
  timing.width = width;
  timing.height = height;
  return timing;
}

// Two CRTCs side by side: 1024x768 at the origin, 1280x720 right of it.
std::vector<CrtcConfig> TwoCrtcs() { return {Crtc(1, 0, 0, 1024, 768, 10), Crtc(2, 1024, 0, 1280, 720, 20)}; }

ScreenSizes Sizes() {
  ScreenSizes sizes;
  sizes.width = 2304;
  sizes.height = 768;
  sizes.widthMM = 610;
  sizes.heightMM = 203;
  sizes.minWidth = 8;
  sizes.minHeight = 8;
  sizes.maxWidth = 4096;
  sizes.maxHeight = 4096;
  return sizes;
}

// Records every step; refuses the step numbered `refuse` (from 0), if any.
struct Recorder {
  std::vector<std::string> steps;
  int refuse = -1;

  bool Take(std::string step) {
    const bool accepted = static_cast<int>(steps.size()) != refuse;
    steps.push_back(std::move(step) + (accepted ? "" : " (refused)"));
    return accepted;
  }
  static bool SetCrtc(void* context, const CrtcConfig& config, bool enable) {
    return static_cast<Recorder*>(context)->Take((enable ? "on " : "off ") + std::to_string(config.xid) + " mode " +
                                                 std::to_string(enable ? config.mode : 0));
  }
  static bool SetScreenSize(void* context, int width, int height, int, int) {
    return static_cast<Recorder*>(context)->Take("size " + std::to_string(width) + "x" + std::to_string(height));
  }
  SwitchSteps Steps() { return SwitchSteps{this, SetCrtc, SetScreenSize}; }
};

TEST(SwitchPlan, TheScreenIsFittedAroundEveryCrtcWithTheNewMode) {
  struct Case {
    const char* name;
    RRCrtc target;
    ModeTiming timing;
    Status status;
    int width, height;
    std::vector<RRCrtc> disabled;
  } cases[] = {
      {"a larger mode on the right grows the screen", 2, Timing(21, 1920, 1080), Status::kOk, 2944, 1080, {}},
      {"a smaller mode on the left leaves the right CRTC outside", 1, Timing(11, 800, 600), Status::kOk, 2304, 720, {1}},
      {"a smaller mode on the right shrinks the screen", 2, Timing(22, 640, 480), Status::kOk, 1664, 768, {2}},
      {"beyond the maximum", 2, Timing(23, 4000, 1000), Status::kOutOfRange, 0, 0, {}},
      {"a CRTC that is not active", 7, Timing(21, 1920, 1080), Status::kUnknownDisplay, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchPlan plan;
    ASSERT_EQ(PlanSwitch(TwoCrtcs(), c.target, c.timing, Sizes(), &plan).status, c.status);
    if (c.status != Status::kOk) continue;
    EXPECT_EQ(plan.width, c.width);
    EXPECT_EQ(plan.height, c.height);
    EXPECT_EQ(plan.resize, c.width != 2304 || c.height != 768);
    std::vector<RRCrtc> disabled;
    for (const CrtcConfig& config : plan.disable) disabled.push_back(config.xid);
    EXPECT_EQ(disabled, c.disabled);
    ASSERT_EQ(plan.set.size(), 1u);
    EXPECT_EQ(plan.set[0].to.mode, c.timing.id);
    EXPECT_EQ(plan.set[0].to.width, c.timing.width);
  }
  // A sideways CRTC takes the mode turned.
  std::vector<CrtcConfig> turned = TwoCrtcs();
  turned[1].rotation = RR_Rotate_90;
  SwitchPlan plan;
  ASSERT_EQ(PlanSwitch(turned, 2, Timing(21, 1920, 1080), Sizes(), &plan).status, Status::kOk);
  EXPECT_EQ(plan.set[0].to.width, 1080u);
  EXPECT_EQ(plan.height, 1920);
}

TEST(SwitchPlan, ARefusedStepPutsBackWhatWasChanged) {
  // Switching the left CRTC to 800x600 turns it off first (it would not fit
  // the screen of 2304x720), then resizes the screen, then sets it.
  SwitchPlan plan;
  ASSERT_EQ(PlanSwitch(TwoCrtcs(), 1, Timing(11, 800, 600), Sizes(), &plan).status, Status::kOk);
  struct Case {
    const char* name;
    int refuse;
    Status status;
    std::vector<std::string> steps;
  } cases[] = {
      {"accepted", -1, Status::kOk, {"off 1 mode 0", "size 2304x720", "on 1 mode 11"}},
      {"the CRTC turned off is refused", 0, Status::kRefused, {"off 1 mode 0 (refused)"}},
      {"the resize is refused", 1, Status::kRefused,
       {"off 1 mode 0", "size 2304x720 (refused)", "on 1 mode 10"}},
      // The screen had already been resized: its old size comes back before
      // the CRTC that was turned off is turned on again.
      {"the CRTC set is refused after the resize", 2, Status::kRefused,
       {"off 1 mode 0", "size 2304x720", "on 1 mode 11 (refused)", "size 2304x768", "on 1 mode 10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    recorder.refuse = c.refuse;
    EXPECT_EQ(ApplySwitch(plan, recorder.Steps()).status, c.status);
    EXPECT_EQ(recorder.steps, c.steps);
  }
}

// A journal's layout put back is the same plan: several CRTCs at once, the
// screen's old size asked for, CRTCs to be turned off, an output moving.
TEST(SwitchPlan, ALayoutPutBackIsPlannedAsASwitchIs) {
  const ScreenSize old{2304, 768, 610, 203};
  CrtcConfig offTarget = Crtc(2, 0, 0, 0, 0, None);
  offTarget.outputs.clear();
  // CRTC 3 is to take CRTC 2's output.
  CrtcConfig moved = Crtc(3, 1024, 0, 1280, 720, 20);
  moved.outputs = {102};
  struct Case {
    const char* name;
    std::vector<CrtcConfig> active;
    std::vector<CrtcConfig> targets;
    const ScreenSize* size;
    int width, height, widthMM;
    std::vector<RRCrtc> disabled, set;
  } cases[] = {
      {"the left CRTC back from 800x600: the old size asked for", {Crtc(1, 0, 0, 800, 600, 11), Crtc(2, 1024, 0, 1280, 720, 20)},
       {Crtc(1, 0, 0, 1024, 768, 10)}, &old, 2304, 768, 610, {}, {1}},
      {"the old size no longer holds the CRTCs: the box around them", {Crtc(1, 0, 0, 800, 600, 11), Crtc(2, 1024, 0, 1920, 1080, 21)},
       {Crtc(1, 0, 0, 1024, 768, 10)}, &old, 2944, 1080, 779, {}, {1}},
      {"a CRTC back to off, the screen shrinking around the other", TwoCrtcs(), {offTarget}, nullptr, 1024, 768, 271,
       {2}, {}},
      {"an output moving back to its old CRTC turns its present one off first", TwoCrtcs(), {moved}, nullptr, 2304, 768,
       610, {2}, {3}},
      {"nothing to change", TwoCrtcs(), {Crtc(1, 0, 0, 1024, 768, 10)}, &old, 2304, 768, 203, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchPlan plan;
    ASSERT_EQ(PlanLayout(c.active, c.targets, Sizes(), c.size, &plan).status, Status::kOk);
    EXPECT_EQ(plan.width, c.width);
    EXPECT_EQ(plan.height, c.height);
    if (plan.resize) {
      EXPECT_EQ(plan.widthMM, c.widthMM);
    }
    std::vector<RRCrtc> disabled, set;
    for (const CrtcConfig& config : plan.disable) disabled.push_back(config.xid);
    for (const CrtcChange& change : plan.set) set.push_back(change.to.xid);
    EXPECT_EQ(disabled, c.disabled);
    EXPECT_EQ(set, c.set);
  }
  // A size the server cannot take is refused, never clamped.
  ScreenSize huge{5000, 768, 0, 0};
  SwitchPlan plan;
  EXPECT_EQ(PlanLayout(TwoCrtcs(), {Crtc(2, 1024, 0, 3900, 720, 22)}, Sizes(), &huge, &plan).status,
            Status::kOutOfRange);
}

// When a later CRTC of a layout is refused, the earlier ones go back as they
// were (changed in place: their old configuration; turned on: off again)
// before the screen's old size and the CRTCs turned off first.
TEST(SwitchPlan, ARefusedCrtcOfALayoutPutsBackTheOnesSetBeforeIt) {
  // CRTC 1 from 800x600 back to 1024x768 in place, CRTC 3 (off now) on again.
  const std::vector<CrtcConfig> active = {Crtc(1, 0, 0, 800, 600, 11), Crtc(2, 1024, 0, 1280, 720, 20)};
  SwitchPlan plan;
  ASSERT_EQ(PlanLayout(active, {Crtc(1, 0, 0, 1024, 768, 10), Crtc(3, 2304, 0, 640, 480, 30)}, Sizes(), nullptr, &plan)
                .status,
            Status::kOk);
  Recorder recorder;
  recorder.refuse = 2;
  EXPECT_EQ(ApplySwitch(plan, recorder.Steps()).status, Status::kRefused);
  EXPECT_EQ(recorder.steps, (std::vector<std::string>{"size 2944x768", "on 1 mode 10", "on 3 mode 30 (refused)",
                                                      "on 1 mode 11", "size 2304x768"}));
}

}  // namespace
