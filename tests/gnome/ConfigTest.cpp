// The GNOME backend's layout arithmetic, without a compositor: the
// configuration a switch sends, the sizes of logical monitors, rates and
// keys; and what it says without a session bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gnome_bus.h"
#include "gnome_config.h"

namespace {

using namespace qjv::gnome;
using qjv::platform::Status;

// The id is taken as given and not checked against the size and rate, so callers keep them in
// step. The first scale becomes the preferred one; an empty list gives 1.0.
Mode MakeMode(const std::string& id, int32_t w, int32_t h, double rate, bool current,
              std::vector<double> scales = {1.0}) {
  Mode mode;
  mode.id = id;
  mode.width = w;
  mode.height = h;
  mode.rate = rate;
  mode.current = current;
  mode.scales = std::move(scales);
  // Reads mode.scales, because the parameter has been moved from by now.
  mode.preferredScale = mode.scales.empty() ? 1.0 : mode.scales.front();
  return mode;
}

// Every monitor gets the same three modes, so each can be switched to what another one shows. The
// 59.94 rate goes through a float and is therefore slightly off the decimal, which is the case
// NormalRate deals with.
Monitor MakeMonitor(const std::string& connector, const std::string& currentId) {
  Monitor monitor;
  monitor.connector = connector;
  monitor.modes = {MakeMode("1024x768@60.000", 1024, 768, 60.0, false, {1.0, 2.0}),
                   MakeMode("1280x720@59.940", 1280, 720, static_cast<float>(59.94), false, {1.0}),
                   MakeMode("800x600@30.000", 800, 600, 30.0, false, {1.0})};
  // An id that no mode has leaves the monitor without a current mode.
  for (Mode& mode : monitor.modes) mode.current = mode.id == currentId;
  return monitor;
}

// Scale and transform are not set here and keep the defaults of LogicalMonitor; a test that needs
// others sets them itself.
LogicalMonitor MakeLogical(int32_t x, int32_t y, std::vector<std::string> connectors, bool primary = false) {
  LogicalMonitor logical;
  logical.x = x;
  logical.y = y;
  logical.connectors = std::move(connectors);
  logical.primary = primary;
  return logical;
}

// Three monitors: A at the origin, B right of it, C below A.
State ThreeMonitors() {
  State state;
  state.serial = 7;
  // In the physical layout a logical monitor is as large as its mode, so the positions below
  // follow from the modes: A is 1024x768, which puts B at x 1024 and C at y 768.
  state.layoutMode = kLayoutPhysical;
  state.monitors = {MakeMonitor("A", "1024x768@60.000"), MakeMonitor("B", "800x600@30.000"),
                    MakeMonitor("C", "1024x768@60.000")};
  state.logical = {MakeLogical(0, 0, {"A"}, true), MakeLogical(1024, 0, {"B"}), MakeLogical(0, 768, {"C"})};
  return state;
}

TEST(GnomeConfig, ASwitchMovesWhatLiesRightOrBelowByTheChangeAndKeepsTheRest) {
  struct Case {
    size_t index;
    std::string mode;
    std::vector<std::pair<int32_t, int32_t>> positions;  // of A, B, C afterwards
  };
  // In the first case A goes from 1024x768 to 1280x720, a change of +256 and -48, so B moves to
  // 1024 + 256 = 1280 and C to 768 - 48 = 720. In the last, B starts at C's right edge, x 1024,
  // but shares no rows with it (B ends at 600, C begins at 768), and is expected to stay.
  const Case cases[] = {
      {0, "1280x720@59.940", {{0, 0}, {1280, 0}, {0, 720}}},  // wider and lower: B right, C up
      {0, "800x600@30.000", {{0, 0}, {800, 0}, {0, 600}}},
      {1, "1280x720@59.940", {{0, 0}, {1024, 0}, {0, 768}}},  // B has nothing right of or below it
      {2, "800x600@30.000", {{0, 0}, {1024, 0}, {0, 768}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "logical " << c.index << " to " << c.mode);
    const State state = ThreeMonitors();
    Configuration configuration;
    ASSERT_EQ(PlanSwitch(state, c.index, c.mode, &configuration), Status::kOk);
    ASSERT_EQ(configuration.logical.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      const LogicalChoice& choice = configuration.logical[i];
      EXPECT_EQ(choice.x, c.positions[i].first) << i;
      EXPECT_EQ(choice.y, c.positions[i].second) << i;
      EXPECT_EQ(choice.primary, i == 0);
      ASSERT_EQ(choice.monitors.size(), 1u);
      // One index serves both lists because logical monitor i of ThreeMonitors holds just monitor
      // i.
      const std::string expected = i == c.index ? c.mode : state.monitors[i].Current()->id;
      EXPECT_EQ(choice.monitors[0].mode, expected) << "every other monitor keeps its mode";
    }
  }
}

TEST(GnomeConfig, AMirrorSetSwitchesEveryMonitorOrNone) {
  State state = ThreeMonitors();
  // A and C now show one picture, so the mode asked for has to be found on both of them.
  state.logical = {MakeLogical(0, 0, {"A", "C"}, true), MakeLogical(1024, 0, {"B"})};
  Configuration configuration;
  ASSERT_EQ(PlanSwitch(state, 0, "1280x720@59.940", &configuration), Status::kOk);
  ASSERT_EQ(configuration.logical[0].monitors.size(), 2u);
  EXPECT_EQ(configuration.logical[0].monitors[1].connector, "C");
  EXPECT_EQ(configuration.logical[0].monitors[1].mode, "1280x720@59.940");
  // B follows the width of the whole set: 1024 + (1280 - 1024) = 1280.
  EXPECT_EQ(configuration.logical[1].x, 1280);

  // C lacks a mode of that size and rate: refused, nothing planned.
  state.monitors[2].modes.erase(state.monitors[2].modes.begin() + 1);
  // A still has the mode, but C is left with 1024x768 and 800x600. Switching A alone would break
  // the mirror, so the whole plan is refused.
  EXPECT_EQ(PlanSwitch(state, 0, "1280x720@59.940", &configuration), Status::kRefused);
}

TEST(GnomeConfig, UnknownModesAndIncompleteStatesAreRefused) {
  const State state = ThreeMonitors();
  Configuration configuration;
  // The status tells the reasons apart: a mode the monitor does not list is out of range, and
  // index 3, past the three logical monitors, is an unknown display.
  EXPECT_EQ(PlanSwitch(state, 0, "640x480@60.000", &configuration), Status::kOutOfRange);
  EXPECT_EQ(PlanSwitch(state, 3, "800x600@30.000", &configuration), Status::kUnknownDisplay);
  State off = state;
  // The switch concerns A, but a configuration names a mode for every monitor, so without one for
  // B it cannot be completed.
  for (Mode& mode : off.monitors[1].modes) mode.current = false;  // B lists no current mode
  EXPECT_EQ(PlanSwitch(off, 0, "800x600@30.000", &configuration), Status::kRefused);
  State missing = state;
  // No monitor has the connector D, so this logical monitor cannot be resolved to a mode.
  missing.logical[2].connectors = {"D"};
  EXPECT_EQ(PlanSwitch(missing, 0, "800x600@30.000", &configuration), Status::kRefused);
}

TEST(GnomeConfig, ScaleAndTransformShapeALogicalMonitorAndAScaleTheModeLacksFallsBack) {
  State state = ThreeMonitors();
  state.layoutMode = kLayoutLogical;
  state.logical[0].scale = 2.0;  // A: 1024x768 at 2 is 512x384 on the desktop
  // The neighbours are put at A's scaled edges, so the layout has no gaps before the switch.
  state.logical[1].x = 512;
  state.logical[2].y = 384;
  int32_t w = 0, h = 0;
  LogicalSize(*state.monitors[0].Current(), 2.0, 0, kLayoutLogical, &w, &h);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 384);
  LogicalSize(*state.monitors[0].Current(), 2.0, 1, kLayoutLogical, &w, &h);  // turned by 90 degrees
  EXPECT_EQ(w, 384);
  EXPECT_EQ(h, 512);
  LogicalSize(*state.monitors[0].Current(), 2.0, 0, kLayoutPhysical, &w, &h);  // the mode's own size
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 768);

  // 1280x720 offers only scale 1: A takes it, and grows to 1280x720.
  Configuration configuration;
  ASSERT_EQ(PlanSwitch(state, 0, "1280x720@59.940", &configuration), Status::kOk);
  // Leaving scale 2 makes A grow from 512x384 to 1280x720, and the neighbours move by that
  // difference: B to 512 + 768 = 1280, C to 384 + 336 = 720.
  EXPECT_EQ(configuration.logical[0].scale, 1.0);
  EXPECT_EQ(configuration.logical[1].x, 1280);
  EXPECT_EQ(configuration.logical[2].y, 720);
}

TEST(GnomeConfig, TheLayoutModeIsSentOnlyWhereItMayChange) {
  State state = ThreeMonitors();
  Configuration configuration;
  ASSERT_TRUE(CurrentConfiguration(state, &configuration));
  // 0 stands for a layout mode that is not sent; canChangeLayoutMode still has its default here.
  EXPECT_EQ(configuration.layoutMode, 0u);
  state.canChangeLayoutMode = true;
  ASSERT_TRUE(CurrentConfiguration(state, &configuration));
  EXPECT_EQ(configuration.layoutMode, kLayoutPhysical);
}

TEST(GnomeConfig, RatesGetBackTheDecimalTheirFloatStandsFor) {
  // Compared without tolerance: the float nearest 59.94, widened to double, is not equal to 59.94,
  // so handing the input back unchanged would fail.
  EXPECT_EQ(NormalRate(static_cast<float>(59.94)), 59.94);
  EXPECT_EQ(NormalRate(static_cast<float>(143.981)), 143.981);
  EXPECT_EQ(NormalRate(60.0), 60.0);
  EXPECT_EQ(NormalRate(59.939999999), 59.939999999) << "not a float's value: kept";
  const Mode mode = MakeMode("1280x720@59.940", 1280, 720, static_cast<float>(59.94), true);
  const auto description = Describe(mode);
  EXPECT_EQ(description.refreshRate.real, 59.94);
  EXPECT_EQ(description.bitsPerPixel.integer, 32);
  EXPECT_TRUE(description.flags.safe);
  EXPECT_EQ(description.key, ModeKeyOf(mode));
  EXPECT_EQ(description.serverName, "1280x720@59.940");
  EXPECT_GE(description.mode.integer, 0);
}

TEST(GnomeConfig, KeysAreLastingAndDistinct) {
  // FNV-1a of the text: the same in every process and build.
  EXPECT_EQ(KeyOf(""), 0xcbf29ce484222325ull);
  // A fixed value pins the algorithm: another hash would fail here even if it still told the texts
  // apart.
  EXPECT_EQ(KeyOf("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_NE(KeyOf("1024x768@60.000"), KeyOf("1024x768@59.940"));
  EXPECT_NE(KeyOf("DP-1"), qjv::platform::kNoModeKey);
}

TEST(GnomeConfig, AMonitorsCrtcsAreThoseItsOutputsShowOnEachOnce) {
  Resources resources;
  resources.crtcs = {{0, 2}, {1, 5}, {2, -1}};
  // The second figure is the CRTC an output shows on, with -1 for none. D names CRTC 7, which is
  // not in the list above, and B and E share CRTC 1.
  resources.outputs = {{0, 0, "A"}, {1, 1, "B"}, {2, -1, "C"}, {3, 7, "D"}, {4, 1, "E"}};
  EXPECT_EQ(CrtcsOf(resources, {"A"}), std::vector<uint32_t>{0});
  // The result follows the order of the connectors asked for and not that of the outputs: B comes
  // first, so 1 stands before 0.
  EXPECT_EQ(CrtcsOf(resources, {"B", "A"}), (std::vector<uint32_t>{1, 0}));
  EXPECT_TRUE(CrtcsOf(resources, {"C"}).empty()) << "an output on no CRTC";
  EXPECT_TRUE(CrtcsOf(resources, {"D"}).empty()) << "a CRTC the resources do not list";
  // Both outputs lead to CRTC 1, which must be listed once.
  EXPECT_EQ(CrtcsOf(resources, {"B", "E"}), std::vector<uint32_t>{1});
  EXPECT_TRUE(CrtcsOf(resources, {"Z"}).empty());
}

}  // namespace

// The check for choosing the session's own server: no bus, or a bus that is
// not there, is a quick no.
TEST(GnomeProbe, WithoutASessionBusTheNameIsNotOwned) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Copied at once, because changing the environment may invalidate the pointers getenv returned.
  // Afterwards the pointers only tell whether a variable was set.
  const std::string savedAddress = address != nullptr ? address : "";
  const std::string savedRuntime = runtime != nullptr ? runtime : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // Removed as well, since a bus library may look for the session's socket in this directory when
  // no address is given.
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(DisplayConfigOwned());
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qjv-test-bus", 1);
  EXPECT_FALSE(DisplayConfigOwned());
  std::string problem;
  EXPECT_EQ(Bus::Open(&problem), nullptr);
  // The message has to name the address that was tried, so that a user can see which bus was
  // missing.
  EXPECT_NE(problem.find("/nonexistent/qjv-test-bus"), std::string::npos) << problem;
  // A variable that was not set is removed again and not left as an empty string, which a later
  // reader could take for an address.
  if (address != nullptr)
    setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress.c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // No else is needed: the variable was removed above, so one that was missing at the start is
  // already as it was.
  if (runtime != nullptr) setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
}
