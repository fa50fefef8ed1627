// The Wayland backend through the display core against the tests' own
// compositor (qjv_test_compositor): what it lists, how it switches, the
// ramps it sends entry by entry, and the faults a compositor can answer
// with. Each case starts a compositor of its own and must run in a process
// of its own (ctest runs them so): the backend connects once per process.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "CompositorProcess.h"
#include "DisplayCore.h"
#include "DisplayServer.h"
#include "GammaResample.h"
#include "platform/Lifetime.h"

namespace {

using namespace qjv::platform;
using qjv::waylandtest::CompositorProcess;
using nlohmann::json;

class Compositor : public ::testing::Test {
 protected:
  // Starts the compositor with a configuration of tests/wayland/configs and
  // puts the process's backend on it.
  void Start(const std::string& config) {
    static bool started = false;
    if (started) GTEST_SKIP() << "each case needs a process of its own (run it through ctest)";
    started = true;
    ASSERT_TRUE(compositor_.Start(QJV_TEST_COMPOSITOR, std::string(QJV_WAYLAND_CONFIGS) + "/" + config))
        << "the test compositor did not start";
    setenv("WAYLAND_DISPLAY", compositor_.socket().c_str(), 1);
    setenv("QJV_DISPLAYS", "wayland", 1);
    setenv("XDG_RUNTIME_DIR", compositor_.runtime().c_str(), 1);
    ASSERT_TRUE(core::Connected());
    ASSERT_STREQ(Server().name, "wayland");
  }

  uint32_t Named(const std::string& name) {
    std::vector<DisplayEntry> displays;
    core::Displays(&displays);
    for (const DisplayEntry& display : displays)
      if (core::DisplayName(display.id) == name) return display.id;
    ADD_FAILURE() << "no display " << name;
    return 0;
  }

  // The program ends before its compositor, as a real one does: what it
  // changed goes back and its journal goes.
  void TearDown() override { RestoreProgramChanges(); }

  std::vector<json> Configurations() { return compositor_.Events("configuration"); }

  CompositorProcess compositor_;
};

struct ListedMode {
  int width, height;
  double rate;
};

TEST_F(Compositor, EachOutputIsOneScreenWithItsPositionModesAndRates) {
  Start("three.json");
  std::vector<DisplayEntry> displays;
  core::Displays(&displays);
  ASSERT_EQ(displays.size(), 3u);
  // The output at the origin is the main screen, wherever it is announced.
  int mains = 0;
  for (const DisplayEntry& display : displays) {
    EXPECT_TRUE(display.active);
    if (display.main) {
      ++mains;
      EXPECT_EQ(core::DisplayName(display.id), "TEST-B");
    }
  }
  EXPECT_EQ(mains, 1);
  struct Case {
    const char* name;
    DisplayBounds bounds;
    std::vector<ListedMode> modes;
    int current;
  };
  const Case cases[] = {
      {"TEST-A",
       {-1280, 0, 1280, 720},
       {{1280, 720, 59.94}, {1280, 720, 60.0}, {1024, 768, 75.029}, {800, 600, 60.317}, {640, 480, 59.94}},
       1},
      {"TEST-B",
       {0, 0, 1920, 1080},
       {{1920, 1080, 60.0}, {1600, 900, 59.978}, {1280, 1024, 75.025}, {1024, 768, 60.004}, {800, 600, 56.25}},
       0},
      // Turned a quarter: the screen and its modes stand upright.
      {"TEST-C", {1920, 0, 1080, 1920}, {{1440, 2560, 143.912}, {1080, 1920, 120.0}, {720, 1280, 60.0}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t id = Named(c.name);
    DisplayBounds bounds;
    ASSERT_TRUE(core::Bounds(id, &bounds));
    EXPECT_EQ(bounds, c.bounds);
    std::vector<ModeDescription> modes;
    ASSERT_TRUE(core::Modes(id, &modes));
    ASSERT_EQ(modes.size(), c.modes.size());
    for (size_t i = 0; i < modes.size(); ++i) {
      EXPECT_EQ(modes[i].width.AsDouble(), c.modes[i].width) << i;
      EXPECT_EQ(modes[i].height.AsDouble(), c.modes[i].height) << i;
      // The rate keeps its fraction.
      EXPECT_DOUBLE_EQ(modes[i].refreshRate.AsDouble(), c.modes[i].rate) << i;
      EXPECT_EQ(modes[i].bitsPerPixel.AsDouble(), 32) << i;
      EXPECT_TRUE(modes[i].flags.safe) << i;
    }
    // 59.94 and 60 at one size are two modes.
    ModeDescription current;
    ASSERT_TRUE(core::CurrentMode(id, &current));
    EXPECT_EQ(current, modes[static_cast<size_t>(c.current)]);
  }
}

// Mode by mode: a test, then the apply, each naming every head once; the
// target by its mode object, every other head kept at its mode and place.
TEST_F(Compositor, EverySwitchIsTestedThenAppliedByModeObjectKeepingTheOtherHeads) {
  Start("three.json");
  const uint32_t target = Named("TEST-A");
  std::vector<ModeDescription> modes;
  ASSERT_TRUE(core::Modes(target, &modes));
  ModeDescription original;
  ASSERT_TRUE(core::CurrentMode(target, &original));
  for (const ModeDescription& mode : modes) {
    if (mode.key == original.key) continue;
    const int w = static_cast<int>(mode.width.AsDouble()), h = static_cast<int>(mode.height.AsDouble());
    SCOPED_TRACE(testing::Message() << w << "x" << h << "@" << mode.refreshRate.AsDouble());
    const size_t before = Configurations().size();
    ASSERT_TRUE(core::SwitchMode(target, mode.key).ok());
    ModeDescription now;
    ASSERT_TRUE(core::CurrentMode(target, &now));
    EXPECT_EQ(now, mode);
    DisplayBounds bounds;
    ASSERT_TRUE(core::Bounds(target, &bounds));
    EXPECT_EQ(bounds, (DisplayBounds{-1280, 0, w, h}));
    const std::vector<json> configurations = Configurations();
    ASSERT_EQ(configurations.size(), before + 2);
    const json& test = configurations[before];
    const json& apply = configurations[before + 1];
    EXPECT_EQ(test["kind"], "test");
    EXPECT_EQ(test["outcome"], "succeeded");
    EXPECT_EQ(apply["kind"], "apply");
    EXPECT_EQ(apply["outcome"], "succeeded");
    EXPECT_EQ(test["heads"], apply["heads"]);
    ASSERT_EQ(apply["heads"].size(), 3u);
    const int rate = static_cast<int>(std::lround(mode.refreshRate.AsDouble() * 1000));
    for (const json& head : apply["heads"]) {
      SCOPED_TRACE(head.dump());
      EXPECT_TRUE(head["enabled"].get<bool>());
      EXPECT_FALSE(head.contains("custom")) << "a listed mode goes by its object";
      if (head["name"] == "TEST-A") {
        EXPECT_EQ(head["mode"], json::array({w, h, rate}));
        EXPECT_EQ(head["position"], json::array({-1280, 0}));
      } else if (head["name"] == "TEST-B") {
        EXPECT_EQ(head["mode"], json::array({1920, 1080, 60000}));
        EXPECT_EQ(head["position"], json::array({0, 0}));
      } else {
        EXPECT_EQ(head["mode"], json::array({1920, 1080, 120000}));
        EXPECT_EQ(head["position"], json::array({1920, 0}));
      }
    }
  }
  // The current mode again: nothing is sent.
  ASSERT_TRUE(core::SwitchMode(target, original.key).ok());
  const size_t count = Configurations().size();
  ASSERT_TRUE(core::SwitchMode(target, original.key).ok());
  EXPECT_EQ(Configurations().size(), count);
  // A mode the output does not list is refused before anything is sent.
  std::vector<ModeDescription> mainModes;
  ASSERT_TRUE(core::Modes(Named("TEST-B"), &mainModes));
  EXPECT_EQ(core::SwitchMode(target, mainModes.front().key).status, Status::kOutOfRange);
  EXPECT_EQ(Configurations().size(), count);
}

// The same table of 256 entries reaches outputs of 128, 256, 1024 and 4096
// entries resampled to each one's size, every entry rounded to 16 bits, in
// a sealed file of exactly 6 x size bytes; a read answers the table set
// (at the output's own size where that is under 256).
TEST_F(Compositor, RampsReachEachOutputAtItsOwnSizeEntryByEntry) {
  Start("gamma.json");
  GammaRamp table = IdentityRamp(256);
  for (uint32_t k = 0; k < 256; ++k) {
    // A fade part way toward a colour: each channel its own curve.
    table.red[k] = static_cast<float>(std::pow(k / 255.0, 1.8) * 0.63 + 0.37 * 1.0);
    table.green[k] = static_cast<float>(k / 255.0 * 0.63 + 0.37 * 0.376);
    table.blue[k] = static_cast<float>(k / 255.0 * 0.63);
  }
  auto entry = [](float fraction) -> int {
    if (!(fraction > 0.0f)) return 0;
    if (fraction >= 1.0f) return 65535;
    return static_cast<int>(static_cast<double>(fraction) * 65535.0 + 0.5);
  };
  for (const auto& [name, size] : {std::pair{"G128", 128u}, {"G256", 256u}, {"G1024", 1024u}, {"G4096", 4096u}}) {
    SCOPED_TRACE(name);
    const uint32_t id = Named(name);
    ASSERT_EQ(core::GammaSize(id), size);
    const size_t before = compositor_.Events("gamma").size();
    ASSERT_TRUE(core::WriteGamma(id, 256, table.red.data(), table.green.data(), table.blue.data()).ok());
    const std::vector<json> sets = compositor_.Events("gamma");
    ASSERT_EQ(sets.size(), before + 1);
    const json& set = sets.back();
    EXPECT_EQ(set["output"], name);
    EXPECT_EQ(set["fileBytes"], size * 6);
    EXPECT_TRUE(set["sealed"].get<bool>());
    GammaRamp wanted;
    ResampleRamp(table, size, &wanted);
    int wrong = 0;
    for (const auto& [channel, values] :
         {std::pair{"red", &wanted.red}, {"green", &wanted.green}, {"blue", &wanted.blue}}) {
      ASSERT_EQ(set[channel].size(), size);
      for (uint32_t k = 0; k < size; ++k)
        if (set[channel][k].get<int>() != entry((*values)[k]) && ++wrong < 5)
          ADD_FAILURE() << channel << "[" << k << "] = " << set[channel][k] << ", not " << entry((*values)[k]);
    }
    EXPECT_EQ(wrong, 0);
    // No read exists: the table set is the answer.
    std::vector<float> red(256), green(256), blue(256);
    uint32_t count = 0;
    ASSERT_TRUE(core::ReadGamma(id, 256, red.data(), green.data(), blue.data(), &count).ok());
    // A ramp of at most 256 entries reads as it is, at its own count; a
    // larger one reads at 256 (the table set).
    if (size < 256) {
      ASSERT_EQ(count, size);
      for (uint32_t k = 0; k < size; ++k) ASSERT_NEAR(green[k], wanted.green[k], 1.0 / 65535) << k;
    } else {
      ASSERT_EQ(count, 256u);
      for (uint32_t k = 0; k < 256; ++k) ASSERT_NEAR(green[k], table.green[k], 1e-6) << k;
    }
  }
  // One control per output, held: four sets, no control let go.
  EXPECT_TRUE(compositor_.Events("gamma-released").empty());
}

// What a compositor may answer instead of a ramp: no gamma for the output,
// another client holding its control, a `failed` after the first set.
TEST_F(Compositor, OutputsWithoutUsableGammaAnswerNotAvailable) {
  Start("gamma-faults.json");
  const GammaRamp identity = IdentityRamp(256);
  auto write = [&](uint32_t id) {
    return core::WriteGamma(id, 256, identity.red.data(), identity.green.data(), identity.blue.data());
  };
  EXPECT_EQ(core::GammaSize(Named("NOGAMMA")), 0u);
  EXPECT_EQ(write(Named("NOGAMMA")).status, Status::kNotAvailable);
  EXPECT_EQ(core::GammaSize(Named("HELD")), 0u);
  EXPECT_EQ(write(Named("HELD")).status, Status::kNotAvailable);
  const uint32_t fails = Named("FAILS");
  EXPECT_EQ(core::GammaSize(fails), 256u);
  EXPECT_EQ(write(fails).status, Status::kNotAvailable) << "failed after the set";
  EXPECT_EQ(core::GammaSize(fails), 0u);
  EXPECT_EQ(write(fails).status, Status::kNotAvailable);
  EXPECT_EQ(compositor_.Events("gamma").size(), 1u) << "no retry after failed";
  // The good output is unaffected.
  EXPECT_TRUE(write(Named("GOOD")).ok());
}

TEST_F(Compositor, ACancelledOrFailedConfigurationIsRefusedAndChangesNothing) {
  Start("three.json");
  const uint32_t id = Named("TEST-B");
  std::vector<ModeDescription> modes;
  ASSERT_TRUE(core::Modes(id, &modes));
  ModeDescription before;
  ASSERT_TRUE(core::CurrentMode(id, &before));
  for (const std::string fault : {"cancel", "fail"}) {
    SCOPED_TRACE(fault);
    compositor_.Command(fault + " on");
    ASSERT_TRUE(compositor_.WaitFor([&](const json& l) { return l.value("line", "") == fault + " on"; }, 5000));
    const size_t count = Configurations().size();
    EXPECT_EQ(core::SwitchMode(id, modes[2].key).status, Status::kRefused);
    ModeDescription now;
    ASSERT_TRUE(core::CurrentMode(id, &now));
    EXPECT_EQ(now, before);
    const std::vector<json> configurations = Configurations();
    ASSERT_EQ(configurations.size(), count + 1) << "no apply after a refused test";
    EXPECT_EQ(configurations.back()["outcome"], fault == "cancel" ? "cancelled" : "failed");
    compositor_.Command(fault + " off");
    ASSERT_TRUE(compositor_.WaitFor([&](const json& l) { return l.value("line", "") == fault + " off"; }, 5000));
  }
  EXPECT_TRUE(core::SwitchMode(id, modes[2].key).ok());
}

// An output that goes away in the middle of a fade: its screen is gone, a
// set on it fails, and the other outputs go on.
TEST_F(Compositor, AnOutputRemovedMidFadeIsGoneAndTheOthersGoOn) {
  Start("three.json");
  const uint32_t gone = Named("TEST-A"), stays = Named("TEST-B");
  GammaRamp ramp = IdentityRamp(256);
  auto write = [&](uint32_t id, float level) {
    for (uint32_t k = 0; k < 256; ++k) ramp.red[k] = ramp.green[k] = ramp.blue[k] = k / 255.0f * level;
    return core::WriteGamma(id, 256, ramp.red.data(), ramp.green.data(), ramp.blue.data());
  };
  for (float level : {1.0f, 0.8f, 0.6f}) {
    ASSERT_TRUE(write(gone, level).ok());
    ASSERT_TRUE(write(stays, level).ok());
  }
  compositor_.Command("remove TEST-A");
  ASSERT_TRUE(compositor_.WaitFor([](const json& l) { return l.value("event", "") == "removed"; }, 5000));
  Result result = Status::kOk;
  for (int i = 0; i < 200 && result.ok(); ++i) result = write(gone, 0.4f);
  EXPECT_EQ(result.status, Status::kUnknownDisplay);
  EXPECT_TRUE(write(stays, 0.4f).ok());
  std::vector<DisplayEntry> displays;
  core::Displays(&displays);
  EXPECT_EQ(displays.size(), 2u);
  for (const DisplayEntry& display : displays) EXPECT_NE(display.id, gone);
  // The switch of a remaining output names only the heads still there.
  std::vector<ModeDescription> modes;
  ASSERT_TRUE(core::Modes(stays, &modes));
  ASSERT_TRUE(core::SwitchMode(stays, modes[1].key).ok());
  EXPECT_EQ(Configurations().back()["heads"].size(), 2u);
}

// The compositor killed: every call answers at once, nothing waits.
TEST_F(Compositor, ALostCompositorEndsEveryAnswerAtOnce) {
  Start("three.json");
  const uint32_t id = Named("TEST-B");
  std::vector<ModeDescription> modes;
  ASSERT_TRUE(core::Modes(id, &modes));
  const GammaRamp identity = IdentityRamp(256);
  ASSERT_TRUE(core::WriteGamma(id, 256, identity.red.data(), identity.green.data(), identity.blue.data()).ok());
  compositor_.Kill(SIGKILL);
  Result result = Status::kOk;
  for (int i = 0; i < 100 && result.ok(); ++i)
    result = core::WriteGamma(id, 256, identity.red.data(), identity.green.data(), identity.blue.data());
  EXPECT_FALSE(result.ok());
  // Refused before it reaches the backend (nothing can be read to put back)
  // or answered by it: either way at once, and not done.
  const Status switched = core::SwitchMode(id, modes[1].key).status;
  EXPECT_TRUE(switched == Status::kLostConnection || switched == Status::kRefused) << static_cast<int>(switched);
  std::vector<DisplayEntry> displays;
  core::Displays(&displays);
  for (const DisplayEntry& display : displays) EXPECT_FALSE(display.active);
  EXPECT_EQ(core::LookupStatus(id).status, Status::kLostConnection);
}

}  // namespace
