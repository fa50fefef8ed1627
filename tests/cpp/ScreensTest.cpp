// The C++ interface on simulated screens: what it lists, switching, gamma at
// the screen's own size, fades, the per-frame callback and the watch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "../common/SimConfig.h"
#include "platform/CoreGraphics.h"
#include "qjv/Screens.h"

namespace {

using simconfig::json;
using simconfig::Mode;
using namespace std::chrono_literals;

// Three screens: the main one second in the device list, 59.94 and 60 Hz of
// one size, a stretched mode, a 1024-entry ramp on the other; and one off.
void LoadThree() {
  // Mode 3's flags, 0x800 | 2, set the stretched bit beside the safe one, and mode 4's flags of 0
  // leave it unsafe; the listing test relies on both.
  json first = simconfig::Screen(json::array({Mode(1, 1280, 720, 59.94, 32), Mode(2, 1280, 720, 60.0, 32),
                                              Mode(3, 800, 600, 60.0, 32, 0x800 | 2), Mode(4, 640, 480, 75.0, 16, 0)}),
                                 1, 1280, 0, false);
  // Replaces the 256-entry table that simconfig::Screen writes by default, so that a test can tell
  // the screen's own size from a fixed 256.
  first["gamma"] = json{{"count", 1024}, {"exponent", 1.0}};
  json main = simconfig::Screen(json::array({Mode(11, 1280, 720, 60.0, 32), Mode(12, 1024, 768, 60.0, 32)}), 11);
  json off = simconfig::Screen(json::array({Mode(21, 640, 480, 60.0, 32)}), 21, 3000, 0, false);
  off["active"] = false;
  // The main screen goes in second, so number 0 can only come from its main flag and not from its
  // place in the list.
  simconfig::Load(json::array({first, main, off}));
}

class CppScreens : public ::testing::Test {
 protected:
  // Loads the screens anew before each test, since the tests switch modes, write ramps and attach
  // a screen.
  void SetUp() override { LoadThree(); }
};

TEST_F(CppScreens, ListsScreensInBasicNumberingWithExactRates) {
  const std::vector<qjv::Screen> screens = qjv::Screens();
  ASSERT_EQ(screens.size(), 3u);
  EXPECT_TRUE(screens[0].main);
  EXPECT_EQ(screens[0].number, 0);
  EXPECT_EQ(screens[0].bounds, (qjv::Bounds{0, 0, 1280, 720}));
  EXPECT_EQ(screens[1].number, 1);
  EXPECT_EQ(screens[1].bounds, (qjv::Bounds{1280, 0, 1280, 720}));
  EXPECT_FALSE(screens[2].active);
  EXPECT_EQ(screens[2].number, -1);
  EXPECT_FALSE(screens[0].name.empty());

  const qjv::Screen& second = screens[1];
  ASSERT_EQ(second.modes.size(), 3u) << "the stretched mode is left out";
  // DOUBLE_EQ allows only four units in the last place, so a rate that was rounded to 60 or went
  // through a float fails here.
  EXPECT_DOUBLE_EQ(second.modes[0].refreshRate, 59.94);
  EXPECT_DOUBLE_EQ(second.modes[1].refreshRate, 60.0);
  // With mode 3 left out, index 2 holds mode 4, the 16-bit one.
  EXPECT_EQ(second.modes[2].depth, 16);
  EXPECT_FALSE(second.modes[2].safe);
  ASSERT_TRUE(second.hasCurrent);
  EXPECT_EQ(second.current, second.modes[0]);
  EXPECT_EQ(second.gammaSize, 1024u);
  EXPECT_EQ(screens[0].gammaSize, 256u);
}

TEST_F(CppScreens, SwitchChangesTheCurrentModeAndRefusesOthers) {
  const qjv::Screen second = qjv::Screens()[1];
  // Switch returns an error code, so false means that it worked.
  EXPECT_FALSE(second.Switch(second.modes[1]));
  // The earlier Screen is a const value from before the switch, so the new mode is read from a
  // fresh listing.
  const qjv::Screen after = qjv::Screens()[1];
  EXPECT_DOUBLE_EQ(after.current.refreshRate, 60.0);

  qjv::Mode missing = second.modes[1];
  // Only the id differs from the mode accepted above, so a match by size and rate alone would
  // wrongly pass.
  missing.id = 999;
  const std::error_code error = second.Switch(missing);
  ASSERT_TRUE(error);
  EXPECT_EQ(&error.category(), &qjv::DisplayCategory());
  EXPECT_FALSE(error.message().empty());
  EXPECT_NE(error.message(), "unknown status code");
}

TEST_F(CppScreens, GammaIsReadAndWrittenAtTheScreensOwnSize) {
  const qjv::Screen second = qjv::Screens()[1];
  qjv::Ramp ramp;
  // A default-constructed ramp goes in; Gamma has to give it the screen's 1024 entries.
  ASSERT_FALSE(second.Gamma(ramp));
  EXPECT_EQ(ramp.size(), 1024u);
  EXPECT_EQ(ramp, qjv::Ramp::Identity(1024));

  qjv::Ramp half = qjv::Ramp::Identity(1024);
  // Multiplying by 0.5 is exact in binary floating point, and the ramp read back is compared
  // without tolerance, so no entry may be rounded on the way.
  for (float* c : {half.red.data(), half.green.data(), half.blue.data()})
    for (size_t i = 0; i < 1024; ++i) c[i] *= 0.5f;
  ASSERT_FALSE(second.SetGamma(half));
  qjv::Ramp back;
  ASSERT_FALSE(second.Gamma(back));
  EXPECT_EQ(back, half);

  // Ramps without a usable size are refused: an empty one, and one with 4, 4 and 3 entries.
  EXPECT_TRUE(second.SetGamma(qjv::Ramp{}));
  qjv::Ramp uneven = qjv::Ramp::Identity(4);
  uneven.blue.pop_back();
  EXPECT_TRUE(second.SetGamma(uneven));
}

TEST_F(CppScreens, GammaErrorsComeBackAsCodes) {
  const qjv::Screen main = qjv::Screens()[0];
  // Makes gamma writes on this screen fail with 1004, which must come out of SetGamma unchanged;
  // Fade has to report the failure as well.
  qjv::sim::SetFault(main.id, "gamma_set", 1004);
  const std::error_code error = main.SetGamma(qjv::Ramp::Identity(256));
  EXPECT_EQ(error.value(), 1004);
  EXPECT_TRUE(main.Fade({0, 0, 0}, 0.0));
}

TEST_F(CppScreens, FadesFromTheOwnRampTowardTheColour) {
  const qjv::Screen main = qjv::Screens()[0];
  // An intensity of 1 is the screen's own ramp and 0 the plain colour. Halfway to red, red[0] is 0
  // * 0.5 + 1 * 0.5 = 0.5 and green[255] is 1 * 0.5 + 0 * 0.5 = 0.5.
  ASSERT_FALSE(main.Fade({1.0, 0.0, 0.0}, 0.5));
  qjv::Ramp ramp;
  ASSERT_FALSE(main.Gamma(ramp));
  EXPECT_NEAR(ramp.red[0], 0.5, 1e-6);
  EXPECT_NEAR(ramp.green[255], 0.5, 1e-6);
  EXPECT_NEAR(ramp.blue[0], 0.0, 1e-6);
  // A second fade starts from the screen's own ramp, not the faded one.
  ASSERT_FALSE(main.Fade({0, 0, 0}, 1.0));
  ASSERT_FALSE(main.Gamma(ramp));
  EXPECT_EQ(ramp, qjv::Ramp::Identity(256));

  const auto start = std::chrono::steady_clock::now();
  // With a duration the call blocks until the fade is done, so the final ramp can be read at once.
  // Only the lower bound of the time is checked, as a busy machine may take longer.
  ASSERT_FALSE(main.Fade({0, 0, 0}, 0.0, 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  ASSERT_FALSE(main.Gamma(ramp));
  EXPECT_EQ(ramp.red[255], 0.0f);
  EXPECT_TRUE(main.Fade({0, 0, 0}, std::nan(""))) << "a NaN intensity is refused";
  ASSERT_FALSE(main.Fade({0, 0, 0}, 1.0));
}

TEST_F(CppScreens, RetraceCallbackRunsPerFrameUntilItsHandleGoes) {
  const qjv::Screen main = qjv::Screens()[0];
  // Atomic, because the callbacks arrive while this thread sleeps and so run on another one.
  std::atomic<int> frames{0};
  qjv::RetraceHandle handle = main.OnRetrace([&frames] { ++frames; });
  ASSERT_TRUE(handle) << handle.error().message();
  std::this_thread::sleep_for(300ms);
  // Moving passes the callback on: the old handle turns empty, and the frames go on until the new
  // one is reset.
  qjv::RetraceHandle moved = std::move(handle);
  EXPECT_FALSE(handle);
  moved.Reset();
  // Read after Reset, so a callback still running once Reset has returned could raise the count
  // and fail the later comparison.
  const int counted = frames.load();
  EXPECT_GE(counted, 5) << "about 18 frames at 60 Hz in 300 ms";
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(frames.load(), counted) << "no callback after the handle went";
  EXPECT_FALSE(main.WaitForRetrace());
}

TEST_F(CppScreens, RetraceOnAScreenThatIsGoneSaysWhy) {
  qjv::Screen ghost = qjv::Screens()[0];
  // The copy keeps a valid id, but no configured screen covers this place, so the refusal has to
  // come from the bounds.
  ghost.bounds = qjv::Bounds{20000, 20000, 10, 10};
  qjv::RetraceHandle handle = ghost.OnRetrace([] {});
  EXPECT_FALSE(handle);
  EXPECT_TRUE(handle.error());
}

TEST_F(CppScreens, WatchHearsOfAChangeAndStopsWithItsHandle) {
  std::atomic<int> calls{0};
  {
    qjv::ScreensWatch watch([&calls] { ++calls; }, 10ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls.load(), 0) << "nothing changed yet";
    qjv::sim::AttachScreen(simconfig::Screen(json::array({Mode(31, 800, 600, 60.0, 32)}), 31, 5000, 0, false).dump());
    // Waits at most 200 * 5 ms = 1 s and stops at the first call.
    for (int i = 0; i < 200 && calls.load() == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_GE(calls.load(), 1);
  }
  const int seen = calls.load();
  // Loading the default is itself a change of screens, which a watch still running would report
  // during the sleep below.
  qjv::sim::LoadDefault();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls.load(), seen);
  EXPECT_EQ(qjv::Screens().size(), 2u);
}

}  // namespace
