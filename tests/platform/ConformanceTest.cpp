// What every backend's table promises the display core, checked on each
// registered backend through its own table: the simulated screens always,
// X11 when QJV_X11_TEST_DISPLAY names a server (tests/x11/run-xorg.sh),
// Wayland when QJV_WAYLAND_TEST_DISPLAY names a compositor, any other when
// it connects. A test per clause of the contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Backend.h"
#include "BeamModel.h"
#include "Clock.h"
#include "Registry.h"
#include "GammaResample.h"
#ifdef QJV_TEST_COMPOSITOR
#include "CompositorProcess.h"
#endif

namespace {

using namespace qjv::platform;

// One connection per backend for the whole process; null when it cannot
// connect.
const Backend* Connected(const std::string& name) {
  static std::map<std::string, std::unique_ptr<Backend>> tables;
  auto found = tables.find(name);
  if (found != tables.end()) return found->second.get();
  std::unique_ptr<Backend> table;
  const DisplayServerBootstrap* bootstrap = FindBackend(name.c_str());
  // A real server only when a test harness names one.
  const bool wanted = (name != "x11" || std::getenv("QJV_X11_TEST_DISPLAY") != nullptr) &&
                      (name != "gnome" || std::getenv("QJV_GNOME_TEST_BUS") != nullptr) &&
                      (name != "wayland" || std::getenv("QJV_WAYLAND_TEST_DISPLAY") != nullptr);
  if (bootstrap != nullptr && wanted) {
    table = std::make_unique<Backend>();
    if (!bootstrap->connect(table.get())) table.reset();
  }
  return (tables[name] = std::move(table)).get();
}

class Conformance : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::string& name = GetParam();
    if (name == "x11" && std::getenv("QJV_X11_TEST_DISPLAY") == nullptr)
      GTEST_SKIP() << "QJV_X11_TEST_DISPLAY is not set: no X server to test against";
    // Never the desktop the tests run on: only a compositor of the harness.
    if (name == "gnome" && std::getenv("QJV_GNOME_TEST_BUS") == nullptr)
      GTEST_SKIP() << "QJV_GNOME_TEST_BUS is not set: no mutter to test against";
    if (name == "wayland" && std::getenv("QJV_WAYLAND_TEST_DISPLAY") == nullptr)
      GTEST_SKIP() << "QJV_WAYLAND_TEST_DISPLAY is not set: no Wayland compositor to test against";
    b_ = Connected(name);
    if (b_ == nullptr && name != "sim" && name != "x11") GTEST_SKIP() << name << " has no server to connect to";
    ASSERT_NE(b_, nullptr) << name << " does not connect";
  }

  // Returns a copy, so a loop over it keeps its own list while the body switches modes.
  std::vector<DisplayEntry> Displays() const {
    std::vector<DisplayEntry> list;
    b_->listDisplays(b_->context, &list);
    return list;
  }
  uint64_t Generation() const { return b_->generation(b_->context); }
  bool Current(uint32_t display, ModeDescription* mode) const { return b_->currentMode(b_->context, display, mode); }
  std::vector<ModeDescription> Modes(uint32_t display) const {
    std::vector<ModeDescription> modes;
    // The mode list is optional. Without it the result is empty, and loops over the modes simply
    // do nothing.
    if (b_->modes != nullptr) b_->modes(b_->context, display, &modes);
    return modes;
  }
  // The beam as the core reads it: the backend's, else the model's.
  uint32_t Beam(uint32_t display) const {
    uint32_t line = 0;
    // The model takes over in two cases: the backend has no beam query, or the query fails for
    // this display.
    if (b_->beamPosition != nullptr && b_->beamPosition(b_->context, display, &line).ok()) return line;
    ModeDescription mode;
    if (!Current(display, &mode)) return 0;
    // The model works from the nanoseconds elapsed since the process started, together with the
    // timing of the current mode.
    return ModelBeamLine(TimingOf(mode), NowNanoseconds() - ProcessStartNanoseconds());
  }

  const Backend* b_ = nullptr;
};

TEST_P(Conformance, EveryRequiredOperationIsThereAfterConnecting) {
  EXPECT_TRUE(b_->connected);
  EXPECT_STREQ(b_->name, GetParam().c_str());
  EXPECT_NE(b_->listDisplays, nullptr);
  EXPECT_NE(b_->generation, nullptr);
  EXPECT_NE(b_->bounds, nullptr);
  EXPECT_NE(b_->currentMode, nullptr);
  // Capture comes as a whole or not at all.
  const int capture = (b_->isCaptured != nullptr) + (b_->capture != nullptr) + (b_->release != nullptr);
  // Each pointer test adds 0 or 1, so a sum of 1 or 2 means a table with only part of the capture
  // operations. The core could then capture without being able to release.
  EXPECT_TRUE(capture == 0 || capture == 3) << capture;
  // A backend that installs ramps says their size.
  if (b_->setGamma != nullptr) {
    EXPECT_NE(b_->gammaSize, nullptr);
  }
  EXPECT_FALSE(Displays().empty());
}

TEST_P(Conformance, AnUnknownDisplayGivesTheEmptyAnswer) {
  uint32_t unknown = 1;
  // Ends above every listed identifier: with displays 1 and 2 it goes 1, 1001, 1002.
  for (const DisplayEntry& entry : Displays()) unknown = std::max(unknown, entry.id + 1000);
  void* c = b_->context;
  DisplayBounds bounds;
  EXPECT_FALSE(b_->bounds(c, unknown, &bounds));
  ModeDescription mode;
  EXPECT_FALSE(b_->currentMode(c, unknown, &mode));
  std::vector<ModeDescription> modes;
  if (b_->modes != nullptr) {
    EXPECT_FALSE(b_->modes(c, unknown, &modes));
  }
  if (b_->switchMode != nullptr) {
    // The answer has to be a failure whatever the key, because the display itself is not known.
    EXPECT_FALSE(b_->switchMode(c, unknown, 0).ok());
  }
  if (b_->isCaptured != nullptr) {
    // One null check covers all three calls, relying on the rule that capture operations come
    // together or not at all.
    EXPECT_FALSE(b_->isCaptured(c, unknown));
    EXPECT_FALSE(b_->capture(c, unknown).ok());
    EXPECT_FALSE(b_->release(c, unknown).ok());
  }
  if (b_->gammaSize != nullptr) {
    // Zero entries means there is no ramp to set; the gamma test below skips displays by the same
    // value.
    EXPECT_EQ(b_->gammaSize(c, unknown), 0u);
  }
  GammaRamp ramp;
  if (b_->getGamma != nullptr) {
    EXPECT_FALSE(b_->getGamma(c, unknown, &ramp).ok());
  }
  if (b_->setGamma != nullptr) {
    EXPECT_FALSE(b_->setGamma(c, unknown, IdentityRamp(256)).ok());
  }
  uint32_t line = 0;
  if (b_->beamPosition != nullptr) {
    EXPECT_FALSE(b_->beamPosition(c, unknown, &line).ok());
  }
  std::string name;
  if (b_->displayName != nullptr) {
    EXPECT_FALSE(b_->displayName(c, unknown, &name));
  }
}

TEST_P(Conformance, SwitchingByAModesKeyMakesItCurrent) {
  if (b_->switchMode == nullptr) GTEST_SKIP() << "switching is not available";
  for (const DisplayEntry& display : Displays()) {
    SCOPED_TRACE(display.id);
    ModeDescription original;
    if (!Current(display.id, &original)) continue;
    // The list is taken once, before the first switch, so the loop walks the same modes however
    // the backend's own list changes meanwhile.
    for (const ModeDescription& mode : Modes(display.id)) {
      SCOPED_TRACE(mode.key);
      ModeDescription before;
      // Read again on each round, since the previous round's switch has usually changed the
      // current mode. A refusal is compared with this value and not with the original.
      ASSERT_TRUE(Current(display.id, &before));
      const uint64_t generation = Generation();
      const Result result = b_->switchMode(b_->context, display.id, mode.key);
      ModeDescription now;
      ASSERT_TRUE(Current(display.id, &now));
      if (!result.ok()) {
        // A server may refuse a mode (too large for its memory): then
        // nothing changes.
        EXPECT_TRUE(result.status == Status::kRefused || result.status == Status::kOutOfRange);
        // A refused switch must leave the earlier mode in place, not a half-made change.
        EXPECT_EQ(now.key, before.key);
        continue;
      }
      // The mode itself, or one the server names for the same timings (X
      // reports a copy of a built-in mode by the built-in's identifier).
      EXPECT_EQ(now.width, mode.width);
      EXPECT_EQ(now.height, mode.height);
      EXPECT_EQ(now.refreshRate, mode.refreshRate);
      // A different key is accepted only if the whole current mode equals one of the listed modes,
      // so a backend cannot report a mode it never offered.
      if (now.key != mode.key) {
        std::vector<ModeDescription> listed = Modes(display.id);
        EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const ModeDescription& m) { return m == now; }))
            << "the current mode is a listed one";
      }
      // Switching to the mode that is already current need not move the generation, so the check
      // applies only when the key differs.
      if (before.key != mode.key) {
        EXPECT_NE(Generation(), generation) << "the generation moves on";
      }
      DisplayBounds bounds;
      ASSERT_TRUE(b_->bounds(b_->context, display.id, &bounds));
      // The bounds must follow the mode at once, and exactly: both are whole pixel counts, so no
      // tolerance is needed.
      EXPECT_EQ(bounds.width, mode.width.AsDouble());
      EXPECT_EQ(bounds.height, mode.height.AsDouble());
    }
    // A mode without a key cannot be asked for again. Otherwise the original is restored for the
    // tests that follow on this connection.
    if (original.key != kNoModeKey) {
      EXPECT_TRUE(b_->switchMode(b_->context, display.id, original.key).ok());
    }
  }
}

// Tables of a client's sizes, as the core installs them: resampled to the
// display's size, set, read back and resampled to 256 entries.
TEST_P(Conformance, GammaTablesOfAnySizeReadBackAt256WithExactEnds) {
  if (b_->setGamma == nullptr || b_->getGamma == nullptr) GTEST_SKIP() << "no gamma ramps to set and read";
  void* c = b_->context;
  for (const DisplayEntry& display : Displays()) {
    const uint32_t native = b_->gammaSize(c, display.id);
    // A display with no ramp has nothing to resample to, so it is passed over.
    if (native == 0) continue;
    SCOPED_TRACE(testing::Message() << "display " << display.id << ", " << native << " entries");
    GammaRamp original;
    ASSERT_TRUE(b_->getGamma(c, display.id, &original).ok());
    for (uint32_t size : {2u, 128u, 256u, 1024u}) {
      GammaRamp identity = IdentityRamp(size), step = IdentityRamp(size);
      // The step table holds 0.25 in its lower half and 1 in its upper half, and then entry 0 is
      // set to 0. For 128 entries that gives 0 at entry 0, 0.25 at 1 to 63 and 1 at 64 to 127; for
      // 2 entries it gives just 0 and 1.
      for (uint32_t k = 0; k < size; ++k) step.red[k] = step.green[k] = step.blue[k] = k < size / 2 ? 0.25f : 1.0f;
      step.red[0] = step.green[0] = step.blue[0] = 0.0f;
      for (const auto& [name, table] : {std::pair{"identity", identity}, std::pair{"step", step}}) {
        SCOPED_TRACE(testing::Message() << name << " of " << size);
        GammaRamp ramp, read, back;
        ResampleRamp(table, native, &ramp);
        ASSERT_TRUE(b_->setGamma(c, display.id, ramp).ok());
        ASSERT_TRUE(b_->getGamma(c, display.id, &read).ok());
        // The backend must return the ramp at the display's own size, whatever size the client's
        // table had.
        ASSERT_EQ(read.count(), native);
        ResampleRamp(read, 256, &back);
        // Both tables start at 0 and end at 1, so these ends must survive two resamplings and the
        // backend's own storage without rounding.
        for (const auto* channel : {&back.red, &back.green, &back.blue}) {
          EXPECT_EQ(channel->front(), 0.0f);
          EXPECT_EQ(channel->back(), 1.0f);
        }
        // Only the identity can be checked entry by entry: a straight line stays one when
        // resampled, while the step's edge moves with the display's ramp size.
        if (std::string(name) == "identity") {
          for (uint32_t i = 0; i < 256; ++i) ASSERT_NEAR(back.green[i], i / 255.0, 1e-4) << i;
        }
      }
    }
    EXPECT_TRUE(b_->setGamma(c, display.id, original).ok());
  }
}

TEST_P(Conformance, BeamReadsStayWithinTheVerticalTotal) {
  for (const DisplayEntry& display : Displays()) {
    ModeDescription mode;
    if (!Current(display.id, &mode)) continue;
    const BeamTiming timing = TimingOf(mode);
    const uint32_t total = std::max(timing.totalLines, timing.visibleLines);
    SCOPED_TRACE(testing::Message() << "display " << display.id << ", " << total << " lines");
    EXPECT_GE(timing.totalLines, timing.visibleLines) << "the total counts the visible lines";
    for (int i = 0; i < 20000; ++i) ASSERT_LT(Beam(display.id), std::max(total, 1u));
  }
}

// The retrace task reads the current mode and the beam on its own thread
// while the host's thread switches.
TEST_P(Conformance, AnotherThreadReadsTheModeAndBeamWhileOneSwitches) {
  if (b_->switchMode == nullptr) GTEST_SKIP() << "switching is not available";
  uint32_t target = 0;
  std::vector<ModeDescription> pair;
  ModeDescription original;
  for (const DisplayEntry& display : Displays()) {
    if (!Current(display.id, &original)) continue;
    pair.clear();
    for (const ModeDescription& mode : Modes(display.id))
      if (pair.empty() || (mode.width != pair[0].width && pair.size() < 2)) pair.push_back(mode);
    if (pair.size() == 2) {
      target = display.id;
      break;
    }
  }
  if (target == 0) GTEST_SKIP() << "no display with two sizes";
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      ModeDescription mode;
      if (Current(target, &mode)) {
        EXPECT_GT(mode.width.AsDouble(), 0);
      }
      Beam(target);
      reads.fetch_add(1);
    }
  });
  while (reads.load() == 0) std::this_thread::yield();
  // A real server's switch takes a round trip or more (over 100 ms on a
  // nested mutter).
  const int switches = GetParam() == "sim" ? 500 : 40;
  for (int i = 0; i < switches; ++i) ASSERT_TRUE(b_->switchMode(b_->context, target, pair[i % 2].key).ok()) << i;
  stop = true;
  reader.join();
  if (original.key != kNoModeKey) {
    EXPECT_TRUE(b_->switchMode(b_->context, target, original.key).ok());
  }
}

// A row per backend the build registered.
std::vector<std::string> RegisteredBackends() {
  std::vector<std::string> names;
  for (size_t i = 0; i < kBackendCount; ++i) names.push_back(kBackends[i]->name);
  return names;
}

// The backend's name becomes the suffix of the test's name. GoogleTest accepts only letters,
// digits and underscores there, so backend names must keep to them.
INSTANTIATE_TEST_SUITE_P(Backends, Conformance, ::testing::ValuesIn(RegisteredBackends()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace

int main(int argc, char** argv) {
  // The simulated row uses the default screens; the X11 row the server under
  // test.
  unsetenv("QJV_SIM_CONFIG");
  if (const char* display = std::getenv("QJV_X11_TEST_DISPLAY")) setenv("DISPLAY", display, 1);
  if (const char* bus = std::getenv("QJV_GNOME_TEST_BUS")) setenv("DBUS_SESSION_BUS_ADDRESS", bus, 1);
#ifdef QJV_TEST_COMPOSITOR
  // The Wayland row against the tests' own compositor, started here with the
  // configuration QJV_WAYLAND_TEST_CONFIG names.
  qjv::waylandtest::CompositorProcess compositor;
  if (const char* config = std::getenv("QJV_WAYLAND_TEST_CONFIG")) {
    if (!compositor.Start(QJV_TEST_COMPOSITOR, config)) {
      std::fprintf(stderr, "the test compositor did not start with %s\n", config);
      return 1;
    }
    setenv("QJV_WAYLAND_TEST_DISPLAY", compositor.socket().c_str(), 1);
  }
#endif
  if (const char* socket = std::getenv("QJV_WAYLAND_TEST_DISPLAY")) setenv("WAYLAND_DISPLAY", socket, 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
