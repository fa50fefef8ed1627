// The GNOME backend against a real mutter: what the platform reports is
// compared with what the compositor tells a connection of the test's own,
// and changes made through the platform, or by that other client, are read
// back on both sides.
//
// Needs QJV_GNOME_TEST_BUS (tests/gnome/run-mutter.sh starts headless mutter
// with two virtual monitors, then nested mutter with two dummy monitors of
// three modes each; QJV_GNOME_TEST_KIND says which).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/CoreGraphics.h"
#include "platform/Lifetime.h"
#include "DisplayServer.h"
#include "ScreenDevices.h"
#include "gnome_bus.h"
#include "gnome_config.h"

namespace {

using namespace qjv::gnome;

// False also when the variable is not set, so the tests then expect what a headless mutter offers.
bool Nested() {
  const char* kind = std::getenv("QJV_GNOME_TEST_KIND");
  return kind != nullptr && std::string(kind) == "nested";
}

// Reads one number of a mode dictionary. A missing key gives NaN, which equals nothing, so a
// comparison with it fails where a 0 might have passed unnoticed.
double Number(CFDictionaryRef mode, const char* key) {
  auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(mode, CFSTR(key)));
  if (number == nullptr) return std::nan("");
  double value = 0;
  CFNumberGetValue(number, kCFNumberFloat64Type, &value);
  return value;
}

// The display whose bounds start at the point, or 0.
CGDirectDisplayID DisplayAt(int32_t x, int32_t y) {
  const CGRect point{{static_cast<CGFloat>(x), static_cast<CGFloat>(y)}, {1, 1}};
  CGDirectDisplayID id = 0;
  CGDisplayCount count = 0;
  if (CGGetDisplaysWithRect(point, 1, &id, &count) != kCGErrorSuccess || count != 1) return 0;
  const CGRect bounds = CGDisplayBounds(id);
  // The query also finds a display that merely covers the point, so the origin is compared too: a
  // display at (0, 0) that is 1024 wide covers (100, 0) but is not the one that starts there.
  return bounds.origin.x == x && bounds.origin.y == y ? id : 0;
}

// Follows the device list to the null that ends it. The tests hold its length and rectangles
// against the compositor's logical monitors.
std::vector<GDHandle> Walk() {
  std::vector<GDHandle> walk;
  for (GDHandle device = qjv::platform::FirstScreenDevice(true); device != nullptr;
       device = qjv::platform::NextScreenDevice(device, true))
    walk.push_back(device);
  return walk;
}

// Waits up to two seconds for `done`: another client's change reaches this
// process as a signal after that client's call has returned.
bool Eventually(const std::function<bool()>& done) {
  // Looks before it sleeps, so a change that has already arrived costs no time; 200 rounds of 10
  // ms make the two seconds.
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look, as the loop ends with a sleep and the change may have come during it.
  return done();
}

// Each test works with two sides: the platform under test, and other_, a bus connection that plays
// another client. before_ is the compositor's state as the test found it; it gives the expected
// values, the serial for the first change and the layout to put back.
class GnomeServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the first call to the platform, so that without a mutter the test is skipped
    // and does not fail on the backend's name.
    if (std::getenv("QJV_GNOME_TEST_BUS") == nullptr)
      GTEST_SKIP() << "QJV_GNOME_TEST_BUS is not set: no mutter to test against";
    const auto& server = qjv::platform::Server();
    // With another backend the tests would compare mutter with screens that are not its own.
    ASSERT_STREQ(server.name, "gnome");
    ASSERT_TRUE(server.connected);
    std::string problem;
    other_ = Bus::Open(&problem);
    ASSERT_NE(other_, nullptr) << problem;
    ASSERT_TRUE(other_->ReadState(&before_).ok);
    ASSERT_EQ(before_.logical.size(), 2u) << "run-mutter.sh starts two monitors";
  }

  // Puts the layout the test found back, after the platform's own restore.
  void TearDown() override {
    // GoogleTest runs TearDown even after a skip or a fatal failure in SetUp, when there may be no
    // connection to use.
    if (IsSkipped() || other_ == nullptr) return;
    qjv::platform::RestoreProgramChanges();
    State now;
    // Read again because a change goes out with the serial of the present state, and the one in
    // before_ is out of date once a test has changed the layout.
    ASSERT_TRUE(other_->ReadState(&now).ok);
    Configuration now_config, was;
    ASSERT_TRUE(CurrentConfiguration(before_, &was));
    // A present state that cannot be turned into a configuration counts as different, so the old
    // layout is applied in that case too.
    const bool same = CurrentConfiguration(now, &now_config) && Same(now_config, was);
    if (!same) {
      EXPECT_TRUE(other_->Apply(now.serial, kMethodTemporary, was).ok);
    }
  }

  // Compares positions, connectors and modes, each in list order, so the same monitors in another
  // order count as different. Scales, the primary mark and the layout mode play no part.
  static bool Same(const Configuration& a, const Configuration& b) {
    if (a.logical.size() != b.logical.size()) return false;
    for (size_t i = 0; i < a.logical.size(); ++i) {
      const LogicalChoice &x = a.logical[i], &y = b.logical[i];
      if (x.x != y.x || x.y != y.y || x.monitors.size() != y.monitors.size()) return false;
      for (size_t k = 0; k < x.monitors.size(); ++k)
        if (x.monitors[k].connector != y.monitors[k].connector || x.monitors[k].mode != y.monitors[k].mode)
          return false;
    }
    return true;
  }

  // The logical monitor's rectangle as the compositor reports it.
  static CGRect RectOf(const State& state, const LogicalMonitor& logical) {
    // The first connector stands for the whole logical monitor, as mirrored monitors share one
    // rectangle. It must be listed in the state and have a current mode, since both results are
    // used directly.
    const Mode* mode = state.FindMonitor(logical.connectors.front())->Current();
    int32_t w = 0, h = 0;
    LogicalSize(*mode, logical.scale, logical.transform, state.layoutMode, &w, &h);
    return CGRect{{static_cast<CGFloat>(logical.x), static_cast<CGFloat>(logical.y)},
                  {static_cast<CGFloat>(w), static_cast<CGFloat>(h)}};
  }

  std::unique_ptr<Bus> other_;
  State before_;
};

TEST_F(GnomeServer, DisplaysAreTheLogicalMonitorsWithThePrimaryAsMain) {
  EXPECT_TRUE(DisplayConfigOwned()) << "the check for choosing the session's own server";
  const std::vector<GDHandle> walk = Walk();
  ASSERT_EQ(walk.size(), before_.logical.size());
  GDHandle main = qjv::platform::MainDevice();
  ASSERT_NE(main, nullptr);
  for (const LogicalMonitor& logical : before_.logical) {
    SCOPED_TRACE(LogicalName(logical));
    const CGRect expected = RectOf(before_, logical);
    // Each logical monitor is looked up twice, as a display by its origin and as a device by its
    // rectangle, and both must have the compositor's size.
    const CGDirectDisplayID id = DisplayAt(logical.x, logical.y);
    ASSERT_NE(id, 0u);
    const CGRect bounds = CGDisplayBounds(id);
    EXPECT_EQ(bounds.size.width, expected.size.width);
    EXPECT_EQ(bounds.size.height, expected.size.height);
    bool found = false;
    for (GDHandle device : walk) {
      const Rect& rect = (*device)->gdRect;
      // The top left corner is enough to match a device, since logical monitors do not overlap.
      if (rect.left != logical.x || rect.top != logical.y) continue;
      found = true;
      EXPECT_EQ(rect.right - rect.left, static_cast<int>(expected.size.width));
      EXPECT_EQ(rect.bottom - rect.top, static_cast<int>(expected.size.height));
      // Works both ways: the main device must be the primary monitor, and no other device may be.
      EXPECT_EQ(device == main, logical.primary);
    }
    EXPECT_TRUE(found) << "in the device walk";
  }
}

TEST_F(GnomeServer, ModesAreTheFirstMonitorsWithTheirRatesAndTheCurrentOne) {
  for (const LogicalMonitor& logical : before_.logical) {
    SCOPED_TRACE(LogicalName(logical));
    const Monitor* monitor = before_.FindMonitor(logical.connectors.front());
    const CGDirectDisplayID id = DisplayAt(logical.x, logical.y);
    ASSERT_NE(id, 0u);
    CFArrayRef modes = CGDisplayAvailableModes(id);
    ASSERT_NE(modes, nullptr);
    ASSERT_EQ(CFArrayGetCount(modes), static_cast<CFIndex>(monitor->modes.size()));
    if (Nested()) {
      EXPECT_EQ(monitor->modes.size(), 3u) << "MUTTER_DEBUG_DUMMY_MODE_SPECS gives three";
    }
    bool ntsc = false;
    for (CFIndex i = 0; i < CFArrayGetCount(modes); ++i) {
      auto mode = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(modes, i));
      // Relies on the platform keeping the compositor's order, so that index i means the same mode
      // in both lists.
      const Mode& reported = monitor->modes[static_cast<size_t>(i)];
      EXPECT_EQ(Number(mode, "Width"), reported.width);
      EXPECT_EQ(Number(mode, "Height"), reported.height);
      // The compositor's rate goes through NormalRate first, because the platform reports the
      // decimal and not the float's value.
      EXPECT_EQ(Number(mode, "RefreshRate"), NormalRate(reported.rate));
      EXPECT_EQ(Number(mode, "BitsPerPixel"), 32);
      // An exact comparison on purpose: the float nearest 59.94 would not be equal to it.
      ntsc = ntsc || Number(mode, "RefreshRate") == 59.94;
    }
    if (Nested()) {
      EXPECT_TRUE(ntsc) << "59.94 Hz keeps its fraction";
    }
    CFDictionaryRef current = CGDisplayCurrentMode(id);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(Number(current, "Width"), monitor->Current()->width);
    EXPECT_EQ(Number(current, "RefreshRate"), NormalRate(monitor->Current()->rate));
  }
}

// Another client moves the second monitor below the first: the platform
// sees the new layout once the compositor's signal has come.
TEST_F(GnomeServer, AnotherClientsLayoutChangeIsSeenAfterTheSignal) {
  const CGRect first = RectOf(before_, before_.logical[0]);
  Configuration below;
  ASSERT_TRUE(CurrentConfiguration(before_, &below));
  // Puts the second monitor's top edge on the first one's bottom edge, so the two touch without
  // overlapping.
  below.logical[1].x = 0;
  below.logical[1].y = static_cast<int32_t>(first.size.height);
  // The new place, (0, height), is only right if the first monitor starts at the origin, so this
  // is checked before the change is sent.
  ASSERT_EQ(before_.logical[0].x, 0);
  ASSERT_EQ(before_.logical[0].y, 0);
  const CallResult applied = other_->Apply(before_.serial, kMethodTemporary, below);
  ASSERT_TRUE(applied.ok) << applied.error;
  EXPECT_TRUE(Eventually([&] { return DisplayAt(0, below.logical[1].y) != 0; }));
  EXPECT_EQ(Walk().size(), 2u);
  // Not waited for: once the new place is seen, the old one must have gone with the same update.
  EXPECT_EQ(DisplayAt(before_.logical[1].x, before_.logical[1].y), 0u) << "nothing is left at the old place";
}

// Another client turns the second monitor off: it leaves the device list,
// and comes back when turned on again.
TEST_F(GnomeServer, AMonitorRemovedLeavesTheDeviceList) {
  const CGDirectDisplayID second = DisplayAt(before_.logical[1].x, before_.logical[1].y);
  ASSERT_NE(second, 0u);
  Configuration one;
  ASSERT_TRUE(CurrentConfiguration(before_, &one));
  // A monitor is turned off by leaving its logical monitor out of the configuration; the first one
  // stays as it was.
  one.logical.resize(1);
  const CallResult applied = other_->Apply(before_.serial, kMethodTemporary, one);
  ASSERT_TRUE(applied.ok) << applied.error;
  EXPECT_TRUE(Eventually([&] { return Walk().size() == 1; }));
  // The id was taken while the display was on, and must offer no modes now that it is off.
  EXPECT_EQ(CGDisplayAvailableModes(second), nullptr) << "the removed display offers nothing";
  EXPECT_NE(DisplayAt(0, 0), 0u) << "the first stays";

  State now;
  // The change above made the serial in before_ out of date, so a new one is read; the layout to
  // return to still comes from before_.
  ASSERT_TRUE(other_->ReadState(&now).ok);
  Configuration both;
  ASSERT_TRUE(CurrentConfiguration(before_, &both));
  ASSERT_TRUE(other_->Apply(now.serial, kMethodTemporary, both).ok);
  EXPECT_TRUE(Eventually([&] { return Walk().size() == 2; }));
  // The id must be the one from before the removal, so a program that kept it can go on using it.
  EXPECT_EQ(DisplayAt(before_.logical[1].x, before_.logical[1].y), second) << "the same display again";
}

// A configuration the compositor refuses (overlapping monitors) changes
// nothing.
TEST_F(GnomeServer, ARefusedConfigurationChangesNothing) {
  Configuration overlapping;
  ASSERT_TRUE(CurrentConfiguration(before_, &overlapping));
  // (10, 10) lies inside the first monitor, which makes the two overlap.
  overlapping.logical[1].x = 10;
  overlapping.logical[1].y = 10;
  const CallResult refused = other_->Apply(before_.serial, kMethodTemporary, overlapping);
  EXPECT_FALSE(refused.ok);
  // A refusal is not a lost connection: the call fails with a text, and the same connection reads
  // the state again just below.
  EXPECT_FALSE(refused.lost);
  EXPECT_FALSE(refused.error.empty());
  State now;
  ASSERT_TRUE(other_->ReadState(&now).ok);
  Configuration after, was;
  ASSERT_TRUE(CurrentConfiguration(now, &after));
  ASSERT_TRUE(CurrentConfiguration(before_, &was));
  EXPECT_TRUE(Same(after, was));
  EXPECT_EQ(Walk().size(), 2u);
}

// A switch of the main screen moves the monitor right of it along, keeps
// its mode, and is put back when the program ends.
TEST_F(GnomeServer, ASwitchKeepsTheOtherMonitorAndIsPutBackAtTheEnd) {
  const LogicalMonitor& main = before_.logical[0];
  const Monitor* monitor = before_.FindMonitor(main.connectors.front());
  if (monitor->modes.size() < 2) GTEST_SKIP() << "one mode only (headless virtual monitor)";
  const Mode* target = nullptr;
  // The loop does not stop at a match, so the last fitting mode is taken. Its width has to differ,
  // or the neighbour would have no reason to move.
  for (const Mode& mode : monitor->modes)
    if (!mode.current && mode.width != monitor->Current()->width) target = &mode;
  ASSERT_NE(target, nullptr);
  const CGDirectDisplayID id = DisplayAt(0, 0);
  ASSERT_NE(id, 0u);
  CFArrayRef modes = CGDisplayAvailableModes(id);
  CFDictionaryRef wanted = nullptr;
  // Finds the target in the platform's own list by width and normalised rate, as the compositor's
  // mode id is not read from the dictionaries here.
  for (CFIndex i = 0; i < CFArrayGetCount(modes); ++i) {
    auto mode = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(modes, i));
    if (Number(mode, "Width") == target->width && Number(mode, "RefreshRate") == NormalRate(target->rate))
      wanted = mode;
  }
  ASSERT_NE(wanted, nullptr);
  ASSERT_EQ(CGDisplaySwitchToMode(id, wanted), kCGErrorSuccess);

  State now;
  ASSERT_TRUE(other_->ReadState(&now).ok);
  ASSERT_EQ(now.logical.size(), 2u);
  EXPECT_EQ(now.FindMonitor(main.connectors.front())->Current()->id, target->id);
  const LogicalMonitor& second = now.logical[1];
  // The neighbour moves by the change in width: from 1024 to 1280 wide, one at x 1024 would go to
  // 1024 + 1280 - 1024 = 1280.
  EXPECT_EQ(second.x, before_.logical[1].x + target->width - monitor->Current()->width);
  EXPECT_EQ(now.FindMonitor(second.connectors.front())->Current()->id,
            before_.FindMonitor(second.connectors.front())->Current()->id);
  EXPECT_EQ(CGDisplayBounds(id).size.width, target->width);

  // Called directly in place of ending the program, so the result can be read back on the test's
  // own connection; 0 means success. TearDown calls it again later.
  EXPECT_EQ(qjv::platform::RestoreProgramChanges(), 0);
  ASSERT_TRUE(other_->ReadState(&now).ok);
  Configuration after, was;
  ASSERT_TRUE(CurrentConfiguration(now, &after));
  ASSERT_TRUE(CurrentConfiguration(before_, &was));
  EXPECT_TRUE(Same(after, was)) << "the layout the program found";
}

TEST_F(GnomeServer, GammaGoesToTheMonitorsCrtcOrIsNotAvailable) {
  const CGDirectDisplayID id = DisplayAt(0, 0);
  ASSERT_NE(id, 0u);
  std::vector<float> red(256), green(256), blue(256);
  // Each channel gets a slope of its own, so channels that were swapped would show: at entry 255
  // red is 1, green 0.5 and blue 0.
  for (int i = 0; i < 256; ++i) {
    red[i] = i / 255.0f;
    green[i] = i / 510.0f;
    blue[i] = 0.0f;
  }
  const CGError set = CGSetDisplayTransferByTable(id, 256, red.data(), green.data(), blue.data());
  if (!Nested()) {
    EXPECT_EQ(set, kCGErrorNoneAvailable) << "a virtual monitor has no CRTC";
    return;
  }
  ASSERT_EQ(set, kCGErrorSuccess) << "SetCrtcGamma accepted";
  std::vector<float> r(256), g(256), b(256);
  uint32_t count = 0;
  ASSERT_EQ(CGGetDisplayTransferByTable(id, 256, r.data(), g.data(), b.data(), &count), kCGErrorSuccess);
  ASSERT_EQ(count, 256u);
  // Steps of 51 check six entries from 0 to 255, both ends included. The tolerance leaves room for
  // values kept in 16 bits, where one step is about 0.000015.
  for (int i = 0; i < 256; i += 51) {
    EXPECT_NEAR(g[i], i / 510.0f, 1e-4) << i;
    EXPECT_EQ(b[i], 0.0f);
  }
}

}  // namespace

// The bus address and the backend are set before any test runs, because the platform and the
// tests' own connection must both reach the mutter under test. Without the variable neither is
// touched, and the tests skip themselves.
int main(int argc, char** argv) {
  if (const char* bus = std::getenv("QJV_GNOME_TEST_BUS")) {
    setenv("DBUS_SESSION_BUS_ADDRESS", bus, 1);
    qjv::platform::UseBackend("gnome");
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
