// The X11 backend against a real X server: what the platform reports is
// compared with what xrandr prints for the same server, and changes made
// through the platform are read back through xrandr and RandR.
//
// Needs QJV_X11_TEST_DISPLAY (tests/x11/run-xorg.sh sets it up with a dummy
// Xorg: DUMMY0 primary, DUMMY1 right of it with modes added through RandR).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/CoreGraphics.h"
#include "platform/Lifetime.h"
#include "DisplayServer.h"
#include "ScreenDevices.h"
#include "rl/RLDisplay.h"
#include "PlatformView.h"
#include "XrandrReport.h"

namespace {

using namespace qjv::x11test;

// The second output's mode list as run-xorg.sh sets it up.
constexpr const char* kSecond = "DUMMY1";
constexpr const char* kNtscMode = "1280x720_59.94";

class X11Server : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QJV_X11_TEST_DISPLAY") == nullptr)
      GTEST_SKIP() << "QJV_X11_TEST_DISPLAY is not set: no X server to test against";
    const auto& server = qjv::platform::Server();
    ASSERT_STREQ(server.name, "x11");
    ASSERT_TRUE(server.connected);
    before_ = Query();
    ASSERT_NE(before_.Output(kSecond), nullptr);
    ASSERT_TRUE(before_.Output(kSecond)->active) << "run-xorg.sh turns " << kSecond << " on";
  }

  // Leaves the server as the test found it. The platform's own restore runs
  // first (otherwise it would run at the end of the process, after this
  // cleanup, and put back a layout that another client changed during the
  // test); then every output that is not in its starting mode and position
  // is set back by hand.
  void TearDown() override {
    if (IsSkipped()) return;
    qjv::platform::RestoreProgramChanges();
    const XrandrReport after = Query();
    for (const XrandrOutput& was : before_.outputs) {
      if (!was.active) continue;
      const XrandrOutput* now = after.Output(was.name);
      if (now == nullptr || !now->active || now->currentMode != was.currentMode || now->x != was.x ||
          now->y != was.y)
        RunXrandr("--output " + was.name + " --mode " + Hex(was.currentMode) + " --pos " + std::to_string(was.x) +
                  "x" + std::to_string(was.y));
    }
  }

  static std::string Hex(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", id);
    return text;
  }

  // The dictionary of the display's mode with this RandR identifier.
  static CFDictionaryRef ModeById(CGDirectDisplayID display, uint32_t id) {
    CFArrayRef modes = CGDisplayAvailableModes(display);
    if (modes == nullptr) return nullptr;
    for (CFIndex i = 0; i < CFArrayGetCount(modes); ++i) {
      auto mode = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(modes, i));
      if (Number(mode, "Mode") == id) return mode;
    }
    return nullptr;
  }

  // The server's last configuration time, which every CRTC set moves on.
  static std::string ConfigTimestamp() {
    std::string text;
    RunXrandr("--verbose", &text);
    const size_t at = text.find("Timestamp:");
    return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
  }

  XrandrReport before_;
};

TEST_F(X11Server, DisplaysAreTheActiveCrtcsWithThePrimaryAsMain) {
  std::vector<const XrandrOutput*> active;
  for (const XrandrOutput& output : before_.outputs)
    if (output.active) active.push_back(&output);
  ASSERT_GE(active.size(), 2u);

  // The device walk: every active CRTC once, the main device among them.
  std::vector<GDHandle> walk;
  for (GDHandle device = qjv::platform::FirstScreenDevice(true); device != nullptr;
       device = qjv::platform::NextScreenDevice(device, true))
    walk.push_back(device);
  ASSERT_EQ(walk.size(), active.size());
  GDHandle main = qjv::platform::MainDevice();
  ASSERT_NE(main, nullptr);
  EXPECT_NE(std::find(walk.begin(), walk.end(), main), walk.end());

  std::set<std::string> seen;
  for (GDHandle device : walk) {
    const Rect& rect = (*device)->gdRect;
    const XrandrOutput* output = before_.At(rect.left, rect.top);
    ASSERT_NE(output, nullptr) << "no output at " << rect.left << "," << rect.top;
    EXPECT_EQ(rect.right - rect.left, static_cast<int>(output->width)) << output->name;
    EXPECT_EQ(rect.bottom - rect.top, static_cast<int>(output->height)) << output->name;
    EXPECT_EQ(device == main, output->primary) << output->name;
    seen.insert(output->name);
  }
  EXPECT_EQ(seen.size(), active.size());

  // The same order on a second walk.
  size_t i = 0;
  for (GDHandle device = qjv::platform::FirstScreenDevice(true); device != nullptr;
       device = qjv::platform::NextScreenDevice(device, true), ++i) {
    ASSERT_LT(i, walk.size());
    EXPECT_EQ(device, walk[i]);
  }

  // The rectangle lookup finds the CRTC an output's rectangle meets.
  for (const XrandrOutput* output : active) {
    const CGRect bounds = CGDisplayBounds(DisplayOf(*output));
    EXPECT_EQ(bounds.origin.x, output->x);
    EXPECT_EQ(bounds.origin.y, output->y);
    EXPECT_EQ(bounds.size.width, output->width);
    EXPECT_EQ(bounds.size.height, output->height);
  }
}

TEST_F(X11Server, ModesAreTheOutputsModesWithUnroundedRates) {
  for (const XrandrOutput& output : before_.outputs) {
    if (!output.active) continue;
    SCOPED_TRACE(output.name);
    const CGDirectDisplayID display = DisplayOf(output);
    CFArrayRef modes = CGDisplayAvailableModes(display);
    ASSERT_NE(modes, nullptr);
    ASSERT_EQ(static_cast<size_t>(CFArrayGetCount(modes)), output.modes.size());
    for (size_t i = 0; i < output.modes.size(); ++i) {
      const XrandrMode& expected = output.modes[i];
      SCOPED_TRACE(expected.name);
      auto mode = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(modes, static_cast<CFIndex>(i)));
      EXPECT_EQ(Number(mode, "Mode"), expected.id);
      EXPECT_EQ(Number(mode, "Width"), expected.width);
      EXPECT_EQ(Number(mode, "Height"), expected.height);
      // xrandr prints the clock to a kilohertz.
      EXPECT_NEAR(Number(mode, "RefreshRate"), expected.Rate(), expected.Rate() * 2e-5);
      EXPECT_EQ(Number(mode, "BitsPerPixel"), 32);
      EXPECT_EQ(Number(mode, "IOFlags"), expected.interlace ? 0x42 : 0x2);
    }
    CFDictionaryRef current = CGDisplayCurrentMode(display);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(Number(current, "Mode"), output.currentMode);
  }

  // The modes added through RandR: 59.94 stays 59.94; interlace gives the
  // field rate, double scan halves the rate.
  const XrandrOutput* second = before_.Output(kSecond);
  const CGDirectDisplayID display = DisplayOf(*second);
  struct Case {
    const char* name;
    double rate;
    int flags;
  } cases[] = {
      {kNtscMode, 74175824.0 / (1650.0 * 750.0), 0x2},
      {"1920x1080i", 74250000.0 / (2200.0 * 1125.0 / 2.0), 0x42},
      {"320x240d", 12588000.0 / (400.0 * 262.0 * 2.0), 0x2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const XrandrMode* listed = second->FindByName(c.name);
    ASSERT_NE(listed, nullptr);
    CFDictionaryRef mode = ModeById(display, listed->id);
    ASSERT_NE(mode, nullptr);
    EXPECT_NEAR(Number(mode, "RefreshRate"), c.rate, 1e-5);
    EXPECT_EQ(Number(mode, "IOFlags"), c.flags);
  }
}

TEST_F(X11Server, ChangesMadeByOtherClientsAreSeen) {
  const XrandrOutput* second = before_.Output(kSecond);
  const CGDirectDisplayID display = DisplayOf(*second);
  ASSERT_NE(CGDisplayCurrentMode(display), nullptr);  // fills the caches
  ASSERT_EQ(RunXrandr("--output " + std::string(kSecond) + " --mode 1024x768_60"), 0);
  // The server may name the mode by an earlier one of the same timings.
  const XrandrReport after = Query();
  const XrandrOutput* now = after.Output(kSecond);
  ASSERT_NE(now->currentMode, second->currentMode);
  CFDictionaryRef current = CGDisplayCurrentMode(display);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(Number(current, "Mode"), now->currentMode);
  EXPECT_EQ(CGDisplayBounds(display).size.width, 1024);
  EXPECT_EQ(CGDisplayBounds(display).size.height, 768);
}

// What another client does to a display shows in its bounds, and in a
// device record kept from a walk before the change, once the platform has
// been asked anything at all.
TEST_F(X11Server, ChangesByOtherClientsShowInBoundsAndKeptDeviceRecords) {
  const XrandrOutput* second = before_.Output(kSecond);
  const CGDirectDisplayID display = DisplayOf(*second);
  GDHandle kept = nullptr;
  for (GDHandle device = qjv::platform::FirstScreenDevice(true); device != nullptr;
       device = qjv::platform::NextScreenDevice(device, true))
    if ((*device)->gdRect.left == second->x && (*device)->gdRect.top == second->y) kept = device;
  ASSERT_NE(kept, nullptr);
  const std::string back = "--output " + std::string(kSecond) + " --mode " + Hex(second->currentMode) + " --pos " +
                           std::to_string(second->x) + "x" + std::to_string(second->y);
  struct Case {
    const char* name;
    std::string arguments;
    bool on;
    int x, y, width, height;
  } cases[] = {
      {"moved", "--output DUMMY1 --pos 1024x100", true, 1024, 100, 1280, 720},
      {"another mode", "--output DUMMY1 --mode 1024x768_60", true, 1024, 100, 1024, 768},
      {"turned off", "--output DUMMY1 --off", false, 0, 0, 0, 0},
      {"turned on again", back, true, second->x, second->y, 1280, 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunXrandr(c.arguments), 0);
    // The server's notice arrives on the platform's connection shortly.
    CGRect bounds{};
    for (int i = 0; i < 200; ++i) {
      bounds = CGDisplayBounds(display);
      if (static_cast<int>(bounds.origin.y) == c.y && static_cast<int>(bounds.size.width) == c.width) break;
      usleep(10000);
    }
    EXPECT_EQ(bounds.origin.x, c.x);
    EXPECT_EQ(bounds.origin.y, c.y);
    EXPECT_EQ(bounds.size.width, c.width);
    EXPECT_EQ(bounds.size.height, c.height);
    if (!c.on) continue;
    const Rect& rect = (*kept)->gdRect;
    EXPECT_EQ(rect.left, c.x);
    EXPECT_EQ(rect.top, c.y);
    EXPECT_EQ(rect.right, c.x + c.width);
    EXPECT_EQ(rect.bottom, c.y + c.height);
  }
}

// Outputs that overlap: with the second output moved onto the first, each
// screen device's rectangle meets both CRTCs, and the screen reference made
// for it is still that output's own (its mode, its bounds).
TEST_F(X11Server, OverlappingOutputsEachResolveToTheirOwnCrtc) {
  const XrandrOutput* first = nullptr;
  for (const XrandrOutput& output : before_.outputs)
    if (output.active && output.primary) first = &output;
  ASSERT_NE(first, nullptr);
  const XrandrOutput* second = before_.Output(kSecond);
  ASSERT_NE(first->width, second->width) << "the outputs must differ in size to be told apart";
  const CGDirectDisplayID firstDisplay = DisplayOf(*first), secondDisplay = DisplayOf(*second);
  const int movedX = first->x + 24, movedY = first->y;
  ASSERT_EQ(RunXrandr("--output " + std::string(kSecond) + " --pos " + std::to_string(movedX) + "x" +
                      std::to_string(movedY)),
            0);
  // The server's notice arrives on the platform's connection shortly.
  for (int i = 0; i < 200 && CGDisplayBounds(secondDisplay).origin.x != movedX; ++i) usleep(10000);
  ASSERT_EQ(CGDisplayBounds(secondDisplay).origin.x, movedX);

  struct Case {
    const XrandrOutput* output;
    int x, y;
    CGDirectDisplayID display;
  } cases[] = {{first, first->x, first->y, firstDisplay}, {second, movedX, movedY, secondDisplay}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output->name);
    GDHandle device = nullptr;
    for (GDHandle d = qjv::platform::FirstScreenDevice(true); d != nullptr;
         d = qjv::platform::NextScreenDevice(d, true))
      if ((*d)->gdRect.left == c.x && (*d)->gdRect.top == c.y) device = d;
    ASSERT_NE(device, nullptr);
    const Rect rect = (*device)->gdRect;
    const CGRect lookup{{static_cast<CGFloat>(rect.left), static_cast<CGFloat>(rect.top)},
                        {static_cast<CGFloat>(rect.right - rect.left), static_cast<CGFloat>(rect.bottom - rect.top)}};
    CGDirectDisplayID id = 0;
    CGDisplayCount count = 0;
    ASSERT_EQ(CGGetDisplaysWithRect(lookup, 1, &id, &count), kCGErrorSuccess);
    EXPECT_EQ(id, c.display);

    SInt32 error = -1;
    RLDisplay* ref = NewScreenRef(&rect, &error);
    ASSERT_NE(ref, nullptr) << error;
    RLInfo info{};
    EXPECT_EQ(GetCurrentSetting(ref, &info), 0);
    EXPECT_EQ(info.width, c.output->width);
    EXPECT_EQ(info.height, c.output->height);
    RLDrawInfo drawn{};
    ref->GetCurrentDrawingInfo(&drawn);
    EXPECT_EQ(drawn.left, rect.left);
    EXPECT_EQ(drawn.right, rect.right);
    DisposeScreenRef(ref);
  }
}

// A switch plans the layout on what the server has when its grab takes
// hold: here another client moves the first output right of the second one
// an instant before the switch, and the screen is fitted around both.
TEST_F(X11Server, ASwitchPlansAroundAChangeMadeJustBefore) {
  const XrandrOutput* first = nullptr;
  for (const XrandrOutput& output : before_.outputs)
    if (output.active && output.name != kSecond) first = &output;
  ASSERT_NE(first, nullptr);
  const XrandrOutput* second = before_.Output(kSecond);
  const XrandrMode* target = second->FindByName("1920x1080i");
  ASSERT_NE(target, nullptr);
  const CGDirectDisplayID display = DisplayOf(*second);
  CFDictionaryRef mode = ModeById(display, target->id);
  ASSERT_NE(mode, nullptr);

  // Room for the move, then the move made ready on a connection of its own.
  const int movedX = second->x + 1000;
  ASSERT_EQ(RunXrandr("--fb " + std::to_string(movedX + first->width + 100) + "x" +
                      std::to_string(std::max(first->height, second->height) + 400)),
            0);
  PreparedMove move(first->name, movedX, 0);
  ASSERT_TRUE(move.ready());
  ASSERT_NE(CGDisplayCurrentMode(display), nullptr);  // the platform has just looked
  ASSERT_TRUE(move.Run());
  const CGError result = CGDisplaySwitchToMode(display, mode);

  const XrandrReport after = Query();
  RunXrandr("--output " + first->name + " --pos " + std::to_string(first->x) + "x" + std::to_string(first->y));
  ASSERT_EQ(result, kCGErrorSuccess);
  const XrandrOutput* moved = after.Output(first->name);
  const XrandrOutput* now = after.Output(kSecond);
  ASSERT_NE(moved, nullptr);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(moved->x, movedX);
  EXPECT_EQ(now->currentMode, target->id);
  EXPECT_EQ(after.screenWidth, std::max<uint32_t>(movedX + first->width, second->x + target->width));
  EXPECT_EQ(after.screenHeight, std::max<uint32_t>(first->height, second->y + target->height));
}

TEST_F(X11Server, SwitchingShowsInXrandrWithTheScreenFittedAround) {
  const XrandrOutput* first = nullptr;
  for (const XrandrOutput& output : before_.outputs)
    if (output.active && output.name != kSecond) first = &output;
  ASSERT_NE(first, nullptr);
  const XrandrOutput* second = before_.Output(kSecond);
  const CGDirectDisplayID display = DisplayOf(*second);

  // Larger (the screen grows), interlaced, smaller (the screen shrinks), back.
  for (const char* name : {"1920x1080i", "320x240d", kNtscMode}) {
    SCOPED_TRACE(name);
    const XrandrMode* target = second->FindByName(name);
    ASSERT_NE(target, nullptr);
    CFDictionaryRef mode = ModeById(display, target->id);
    ASSERT_NE(mode, nullptr);
    ASSERT_EQ(CGDisplaySwitchToMode(display, mode), kCGErrorSuccess);
    const XrandrReport after = Query();
    const XrandrOutput* now = after.Output(kSecond);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->currentMode, target->id);
    EXPECT_EQ(now->x, second->x);
    EXPECT_EQ(now->y, second->y);
    EXPECT_EQ(now->width, target->width);
    EXPECT_EQ(after.screenWidth, std::max<uint32_t>(first->x + first->width, second->x + target->width));
    EXPECT_EQ(after.screenHeight, std::max<uint32_t>(first->y + first->height, second->y + target->height));
    EXPECT_EQ(after.Output(first->name)->currentMode, first->currentMode);
    EXPECT_EQ(Number(CGDisplayCurrentMode(display), "Mode"), target->id);
    EXPECT_FALSE(CGDisplayIsCaptured(display));
  }
}

TEST_F(X11Server, SwitchingToTheCurrentModeSetsNothing) {
  const XrandrOutput* second = before_.Output(kSecond);
  const CGDirectDisplayID display = DisplayOf(*second);
  const std::string stamp = ConfigTimestamp();
  ASSERT_FALSE(stamp.empty());
  ASSERT_EQ(CGDisplaySwitchToMode(display, CGDisplayCurrentMode(display)), kCGErrorSuccess);
  EXPECT_EQ(ConfigTimestamp(), stamp);
  // A real switch does move the timestamp on.
  CFDictionaryRef other = ModeById(display, second->FindByName("1024x768_60")->id);
  ASSERT_EQ(CGDisplaySwitchToMode(display, other), kCGErrorSuccess);
  EXPECT_NE(ConfigTimestamp(), stamp);
}

TEST_F(X11Server, RefusedSwitchKeepsTheConfiguration) {
  // Too large for the server's screen limits, and too large for the dummy
  // driver's video memory (which refuses the screen size).
  const std::string outputName = kSecond;
  const std::string tooWide = "qjv-too-wide", tooBig = "qjv-too-big";
  RunXrandr("--newmode " + tooWide + " 900 32000 32010 32020 32100 600 601 602 610");
  RunXrandr("--newmode " + tooBig + " 2000 8000 8010 8020 8100 4000 4001 4002 4010");
  ASSERT_EQ(RunXrandr("--addmode " + outputName + " " + tooWide), 0);
  ASSERT_EQ(RunXrandr("--addmode " + outputName + " " + tooBig), 0);
  const XrandrReport start = Query();
  const XrandrOutput* second = start.Output(kSecond);
  const CGDirectDisplayID display = DisplayOf(*second);
  for (const std::string& name : {tooWide, tooBig}) {
    SCOPED_TRACE(name);
    const XrandrMode* target = second->FindByName(name);
    ASSERT_NE(target, nullptr);
    CFDictionaryRef mode = ModeById(display, target->id);
    ASSERT_NE(mode, nullptr);
    EXPECT_NE(CGDisplaySwitchToMode(display, mode), kCGErrorSuccess);
    const XrandrReport after = Query();
    EXPECT_EQ(after.screenWidth, start.screenWidth);
    EXPECT_EQ(after.screenHeight, start.screenHeight);
    for (const XrandrOutput& output : start.outputs) {
      const XrandrOutput* now = after.Output(output.name);
      ASSERT_NE(now, nullptr);
      EXPECT_EQ(now->active, output.active) << output.name;
      EXPECT_EQ(now->currentMode, output.currentMode) << output.name;
      EXPECT_EQ(now->x, output.x) << output.name;
    }
  }
  for (const std::string& name : {tooWide, tooBig}) {
    RunXrandr("--delmode " + outputName + " " + name);
    RunXrandr("--rmmode " + name);
  }
}

TEST_F(X11Server, OtherDepthsAreNotOffered) {
  const XrandrOutput* second = before_.Output(kSecond);
  const Rect bounds{static_cast<SInt16>(second->y), static_cast<SInt16>(second->x),
                    static_cast<SInt16>(second->y + second->height), static_cast<SInt16>(second->x + second->width)};
  SInt32 error = -99;
  RLDisplay* ref = NewScreenRef(&bounds, &error);
  ASSERT_NE(ref, nullptr) << error;
  EXPECT_EQ(GetColorDepthsAtThisResolution(ref), 32u);
  EXPECT_EQ(SetColorDepth(ref, 16), 6);
  EXPECT_EQ(SetColorDepth(ref, 32), 0);
  DisposeScreenRef(ref);
}

class X11Gamma : public X11Server {
 protected:
  void TearDown() override {
    if (!IsSkipped()) WriteRamp(kSecond, Identity(256));
    X11Server::TearDown();
  }
};

TEST_F(X11Gamma, TablesReachTheCrtcAsClampedSixteenBitRamps) {
  const CGDirectDisplayID display = DisplayOf(*before_.Output(kSecond));
  std::vector<float> red(256), green(256), blue(256);
  for (int i = 0; i < 256; ++i) {
    red[i] = 0.5f * i / 255.0f;
    green[i] = 1.0f - i / 255.0f;
    blue[i] = i < 128 ? -0.25f : 1.75f;  // outside 0..1 on both sides
  }
  ASSERT_EQ(CGSetDisplayTransferByTable(display, 256, red.data(), green.data(), blue.data()), kCGErrorSuccess);
  const auto ramp = ReadRamp(kSecond);
  ASSERT_TRUE(ramp.has_value());
  ASSERT_EQ(ramp->red.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_NEAR(ramp->red[i], red[i] * 65535.0, 1.0) << i;
    EXPECT_NEAR(ramp->green[i], green[i] * 65535.0, 1.0) << i;
    EXPECT_EQ(ramp->blue[i], i < 128 ? 0 : 65535) << i;
  }

  // Read back through the platform: the same ramp as fractions.
  std::vector<float> r(256), g(256), b(256);
  UInt32 count = 0;
  ASSERT_EQ(CGGetDisplayTransferByTable(display, 256, r.data(), g.data(), b.data(), &count), kCGErrorSuccess);
  ASSERT_EQ(count, 256u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_NEAR(r[i], red[i], 1.0 / 65535) << i;
    EXPECT_NEAR(g[i], green[i], 1.0 / 65535) << i;
    EXPECT_EQ(b[i], i < 128 ? 0.0f : 1.0f) << i;
  }
}

TEST_F(X11Gamma, RampsSetByOthersAreReadAsTheyStand) {
  const CGDirectDisplayID display = DisplayOf(*before_.Output(kSecond));
  // What xrandr --gamma leaves is read, not a remembered table.
  ASSERT_EQ(RunXrandr("--output " + std::string(kSecond) + " --gamma 0.5:1:2"), 0);
  const auto ramp = ReadRamp(kSecond);
  ASSERT_TRUE(ramp.has_value());
  std::vector<float> r(256), g(256), b(256);
  UInt32 count = 0;
  ASSERT_EQ(CGGetDisplayTransferByTable(display, 256, r.data(), g.data(), b.data(), &count), kCGErrorSuccess);
  ASSERT_EQ(count, ramp->red.size());
  for (size_t i = 0; i < count; ++i) {
    EXPECT_FLOAT_EQ(r[i], ramp->red[i] / 65535.0f) << i;
    EXPECT_FLOAT_EQ(b[i], ramp->blue[i] / 65535.0f) << i;
  }
}

TEST_F(X11Server, BeamStaysWithinTheModesFrame) {
  const XrandrOutput* second = before_.Output(kSecond);
  const XrandrMode* current = second->Find(second->currentMode);
  ASSERT_NE(current, nullptr);
  const CGDirectDisplayID display = DisplayOf(*second);
  std::set<UInt32> lines;
  for (int i = 0; i < 2000; ++i) {
    const UInt32 line = CGDisplayBeamPosition(display);
    EXPECT_LT(line, current->vTotal);
    lines.insert(line);
  }
  EXPECT_GT(lines.size(), 1u) << "the beam does not move";
}

}  // namespace
