// Gamma fades, the NativeGamma block, and the restore when a faded display
// goes away.
#include <cmath>
#include <cstring>
#include <vector>

#include "ClassesTest.h"
#include "host/HostServices.h"
#include "platform/CoreServices.h"

namespace classtest {
namespace {

const int kRed = 0xFF0000;

class GammaTest : public ClassesTest {
 protected:
  // A screen whose native ramp is not the identity, so restores show.
  void SetUp() override {
    json screen = Screen(ExampleModes(), 10);
    screen["gamma"] = {{"count", 256}, {"exponent", 2.0}};
    Start(json::array({screen}));
  }
  static int GammaSets() { return ScreenState()["counters"]["gamma_sets"].get<int>(); }
  // The table the screen shows now, read through a NativeGamma block.
  static RLGammaTable Showing(REALobject d) {
    RLGammaTable table;
    REALmemoryBlock block = GetNativeGamma(d);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(fakehost::BlockSize(block), 3072);
    std::memcpy(&table, fakehost::BlockBytes(block), sizeof table);
    fakehost::Release(block);
    return table;
  }
  static bool Same(const RLGammaTable& a, const RLGammaTable& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
  // A table of the program's own, unlike any fade: the identity reversed.
  static RLGammaTable Reversed() {
    RLGammaTable table;
    for (int i = 0; i < 256; ++i) table.red[i] = table.green[i] = table.blue[i] = 1.0f - i / 255.0f;
    return table;
  }
  // Sets NativeGamma from a block of `size` bytes that starts with `table`
  // (the bytes after it 0x7F).
  static void SetFromBlock(REALobject d, const RLGammaTable& table, int32_t size = 3072) {
    REALmemoryBlock block = fakehost::NewBlock(size);
    std::memset(fakehost::BlockBytes(block), 0x7F, static_cast<size_t>(size));
    std::memcpy(fakehost::BlockBytes(block), &table, sizeof table);
    SetNativeGamma(d, block);
    fakehost::Release(block);
  }
};

// What a fade to `intensity` (0 to 1) toward `color` makes of `saved`.
RLGammaTable Blend(const RLGammaTable& saved, double intensity, int color) {
  const double level[3] = {(color >> 16) / 255.0, ((color >> 8) & 255) / 255.0, (color & 255) / 255.0};
  RLGammaTable t;
  float* out[3] = {t.red, t.green, t.blue};
  const float* in[3] = {saved.red, saved.green, saved.blue};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) out[c][i] = static_cast<float>(in[c][i] * intensity + level[c] * (1.0 - intensity));
  return t;
}

TEST_F(GammaTest, FadeAtOnce) {
  Held d = GetDisplay(0);
  const RLGammaTable saved = DisplayOf(d)->savedGamma;
  EXPECT_TRUE(Same(Showing(d), saved));
  EXPECT_FLOAT_EQ(saved.red[128], (128.0f / 255.0f) * (128.0f / 255.0f));

  struct Case {
    int intensity, color;
    double applied;
    int32_t shownIntensity, shownColor;
  } cases[] = {
      {0, kRed, 0.0, 0, kRed},
      {500, 0, 0.5, 500, 0},
      {250, 0x0000FF, 0.25, 250, 0x0000FF},
      {-5, 0x00FF00, 0.0, 0, 0x00FF00},  // clamped to 0
      {2000, kRed, 1.0, 1000, 0},        // clamped to 1000: unfaded
      {1000, 0x123456, 1.0, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intensity);
    FadeGamma(d, c.intensity, c.color);
    const RLGammaTable shown = Showing(d);
    EXPECT_TRUE(Same(shown, Blend(saved, c.applied, c.color)));
    EXPECT_EQ(d["GammaIntensity"], c.shownIntensity);
    EXPECT_EQ(d["GammaColor"], c.shownColor);
  }

  // The plain cases, spelled out.
  FadeGamma(d, 0, kRed);
  RLGammaTable red = Showing(d);
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(red.red[i] == 1.0f && red.green[i] == 0.0f && red.blue[i] == 0.0f) << i;
  FadeGamma(d, 500, 0);
  EXPECT_EQ(Showing(d).blue[200], static_cast<float>(saved.blue[200] * 0.5));
  FadeGamma(d, 1000, kRed);
  EXPECT_TRUE(Same(Showing(d), saved));
  EXPECT_EQ(fakehost::TheHost().yields, 0);
}

// No duration, or one shorter than a tick: one step at once. Only a timed
// fade hides the cursor.
TEST_F(GammaTest, ShortFadesTakeOneStep) {
  Held d = GetDisplay(0);
  const RLGammaTable target = Blend(DisplayOf(d)->savedGamma, 0.0, kRed);
  struct Case {
    int ms, hides;
  } cases[] = {{0, 0}, {-1, 0}, {10, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    FadeGamma(d, 1000, 0);
    const int sets = GammaSets();
    const int hides = CursorState()["hides"].get<int>();
    FadeGammaTo(d, 0, kRed, c.ms);
    EXPECT_EQ(GammaSets(), sets + 1);
    EXPECT_EQ(fakehost::TheHost().yields, 0);
    EXPECT_EQ(CursorState()["hides"].get<int>(), hides + c.hides);
    EXPECT_EQ(CursorState()["hidden"].get<int>(), 0);
    EXPECT_TRUE(Same(Showing(d), target));
    EXPECT_EQ(d["GammaColor"], kRed);
  }
  FadeGamma(d, 1000, 0);
}

// A one-second fade: 60 ticks with the cursor hidden, every step on a whole
// tick of the way from black at full intensity toward the target, and the
// exact target at the end.
TEST_F(GammaTest, TimedFadeStepsByTheTick) {
  Held d = GetDisplay(0);
  Display* display = DisplayOf(d);
  const RLGammaTable target = Blend(display->savedGamma, 0.0, 0x80FF40);
  struct Step {
    double intensity;
    int color;
  };
  std::vector<Step> steps;
  int hiddenAtFirstStep = -1;
  fakehost::TheHost().onYield = [&] {
    if (steps.empty()) hiddenAtFirstStep = CursorState()["hidden"].get<int>();
    steps.push_back({display->gammaIntensity, display->gammaColor});
  };
  const SInt32 start = static_cast<SInt32>(TickCount());
  FadeGammaTo(d, 0, 0x80FF40, 1000);
  const SInt32 elapsed = static_cast<SInt32>(TickCount()) - start;
  fakehost::TheHost().onYield = nullptr;

  EXPECT_GE(elapsed, 60);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(hiddenAtFirstStep, 1);
  double lastTick = -1;
  for (const Step& s : steps) {
    const double t = 1.0 - s.intensity;  // the way done, 0 up to below 1
    const double tick = t * 60;
    ASSERT_NEAR(tick, std::round(tick), 1e-6);
    ASSERT_GE(tick, lastTick);
    ASSERT_LT(std::round(tick), 60);
    lastTick = tick;
    const int red = s.color >> 16, green = (s.color >> 8) & 255, blue = s.color & 255;
    EXPECT_EQ(s.color, red * 65536 + green * 256 + blue);
    EXPECT_NEAR(red, 0x80 * t, 1.0);
    EXPECT_NEAR(green, 0xFF * t, 1.0);
    EXPECT_NEAR(blue, 0x40 * t, 1.0);
  }
  EXPECT_TRUE(Same(Showing(d), target));
  EXPECT_EQ(d["GammaIntensity"], 0);
  EXPECT_EQ(d["GammaColor"], 0x80FF40);
  const json cursor = CursorState();
  EXPECT_EQ(cursor["hidden"], 0);
  EXPECT_EQ(cursor["hides"], 1);
  EXPECT_EQ(cursor["shows"], 1);

  fakehost::TheHost().yields = 0;
  FadeGamma(d, 1000, 0);
}

TEST_F(GammaTest, NativeGammaReadAndSet) {
  Held d = GetDisplay(0);
  const RLGammaTable saved = DisplayOf(d)->savedGamma;

  // The block shows the table in use, fade included.
  FadeGamma(d, 500, 0);
  EXPECT_TRUE(Same(Showing(d), Blend(saved, 0.5, 0)));

  // A table of its own: installed, the fade state left as it was.
  const RLGammaTable mine = Reversed();
  SetFromBlock(d, mine);
  EXPECT_TRUE(Same(Showing(d), mine));
  EXPECT_EQ(d["GammaIntensity"], 500);

  // A longer block gives its first 3072 bytes.
  SetFromBlock(d, saved, 4096);
  EXPECT_TRUE(Same(Showing(d), saved));

  // Nil and a block shorter than a table change nothing.
  const int sets = GammaSets();
  SetNativeGamma(d, nullptr);
  REALmemoryBlock block = fakehost::NewBlock(3071);
  SetNativeGamma(d, block);
  fakehost::Release(block);
  EXPECT_EQ(GammaSets(), sets);

  // The next fade starts from the table saved at construction.
  SetNativeGamma(d, nullptr);
  FadeGamma(d, 1000, 0);
  EXPECT_TRUE(Same(Showing(d), saved));
}

// A host with only the standard service names cannot tell a block's size:
// every block then installs its first 3072 bytes.
TEST_F(GammaTest, NativeGammaWithoutTheSizeService) {
  Held d = GetDisplay(0);
  const RLGammaTable saved = DisplayOf(d)->savedGamma;
  fakehost::TheHost().refused.insert("memoryBlockGetSize");
  ResetHostServicesForTesting();

  const RLGammaTable mine = Reversed();
  SetFromBlock(d, mine);
  EXPECT_TRUE(Same(Showing(d), mine));

  // Nil still changes nothing.
  const int sets = GammaSets();
  SetNativeGamma(d, nullptr);
  EXPECT_EQ(GammaSets(), sets);

  fakehost::TheHost().refused.clear();
  ResetHostServicesForTesting();
  FadeGamma(d, 1000, 0);
  EXPECT_TRUE(Same(Showing(d), saved));
}

TEST_F(GammaTest, NativeGammaIsNilWhenTheTableCannotBeRead) {
  Held d = GetDisplay(0);
  qjv::sim::SetFault(1, "gamma_get", -1);
  EXPECT_EQ(GetNativeGamma(d), nullptr);
  qjv::sim::SetFault(1, "gamma_get", 0);
  fakehost::TheHost().refused.insert("newMemoryBlock");
  EXPECT_EQ(GetNativeGamma(d), nullptr);
  fakehost::TheHost().refused.clear();
}

// A table that cannot be read at construction is saved as the identity ramp,
// so a fade back installs that rather than an undefined table.
TEST_F(GammaTest, UnreadableTableIsSavedAsIdentity) {
  qjv::sim::SetFault(1, "gamma_get", -1);
  Held d = GetDisplay(0);
  qjv::sim::SetFault(1, "gamma_get", 0);
  FadeGamma(d, 1000, 0);
  const RLGammaTable shown = Showing(d);
  for (int i = 0; i < 256; ++i) ASSERT_FLOAT_EQ(shown.green[i], i / 255.0f) << i;
}

// Letting go of a faded display fades it back to the saved table over
// (1 - intensity) seconds; an unfaded one goes at once.
TEST_F(GammaTest, DestroyingAFadedDisplayRestoresTheSavedTable) {
  struct Case {
    int intensity;
    SInt32 minTicks;
  } cases[] = {{0, 60}, {500, 30}, {1000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intensity);
    Held d = GetDisplay(0);
    const RLGammaTable saved = DisplayOf(d)->savedGamma;
    FadeGamma(d, c.intensity, kRed);
    const int sets = GammaSets();
    fakehost::TheHost().yields = 0;
    const SInt32 start = static_cast<SInt32>(TickCount());
    d.reset();
    const SInt32 elapsed = static_cast<SInt32>(TickCount()) - start;
    EXPECT_EQ(fakehost::LiveInstances("DisplayQJV"), 0);
    EXPECT_GE(elapsed, c.minTicks);
    if (c.minTicks == 0) {
      EXPECT_EQ(GammaSets(), sets);
      EXPECT_EQ(fakehost::TheHost().yields, 0);
    } else {
      EXPECT_GT(fakehost::TheHost().yields, 0);
    }
    const json state = ScreenState();
    for (int i = 0; i < 256; i += 51) {
      EXPECT_FLOAT_EQ(Channel(state, "red")[i], saved.red[i]) << i;
      EXPECT_FLOAT_EQ(Channel(state, "blue")[i], saved.blue[i]) << i;
    }
    EXPECT_EQ(CursorState()["hidden"], 0);
  }
}

}  // namespace
}  // namespace classtest
