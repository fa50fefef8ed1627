// Gamma transfer tables: reads stretched to 256 entries per channel,
// writes taken back to the screen's own size, and platform errors passed
// through.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "SimScreens.h"

namespace rltest {
namespace {

// One gamma curve as the simulated screen holds it. The vectors may have any length, unlike the
// 256 entries per channel of RLGammaTable.
struct Ramp {
  std::vector<float> red, green, blue;
};

// Channels that differ from each other, every value a multiple of 1/128 so
// that interpolated midpoints are exact.
Ramp DistinctRamp(int count) {
  // For k = 12 this gives red 12/128, green 115/128 and blue 16/128, since 144 % 128 is 16. The
  // pattern repeats after 128 entries, so values stay below 1 for longer ramps too.
  Ramp ramp;
  for (int k = 0; k < count; ++k) {
    ramp.red.push_back(static_cast<float>(k % 128) / 128.0f);
    ramp.green.push_back(static_cast<float>(127 - k % 128) / 128.0f);
    ramp.blue.push_back(static_cast<float>((k * k) % 128) / 128.0f);
  }
  return ramp;
}

// gamma is either three arrays, as AsJson makes them, or an object with a count and optionally an
// exponent.
void LoadWithGamma(const json& gamma) {
  json screen = Screen(json::array({Mode(1, 640, 480, 60.0, 32)}), 1);
  screen["gamma"] = gamma;
  Load(json::array({screen}));
}

json AsJson(const Ramp& ramp) { return json{{"red", ramp.red}, {"green", ramp.green}, {"blue", ramp.blue}}; }

// Tests that read a table first fill it with -1, a value no expected result contains, so an entry
// that was not written stands out.
RLGammaTable Filled(float value) {
  RLGammaTable table;
  for (int i = 0; i < 256; ++i) table.red[i] = table.green[i] = table.blue[i] = value;
  return table;
}

TEST(GetGamma, FullTableIsReturnedAsIs) {
  const Ramp ramp = DistinctRamp(256);
  LoadWithGamma(AsJson(ramp));
  ScreenRef ref;
  ASSERT_NE(ref.get(), nullptr);
  RLGammaTable table = Filled(-1.0f);
  ASSERT_EQ(GetGamma(ref.get(), &table), 0);
  // 1024 bytes are 256 floats of 4 bytes. Comparing bytes means a table that already has full size
  // must not pick up rounding from resampling.
  EXPECT_EQ(memcmp(table.red, ramp.red.data(), 1024), 0);
  EXPECT_EQ(memcmp(table.green, ramp.green.data(), 1024), 0);
  EXPECT_EQ(memcmp(table.blue, ramp.blue.data(), 1024), 0);
}

TEST(GetGamma, HalfTableIsStretchedChannelByChannel) {
  const Ramp ramp = DistinctRamp(128);
  LoadWithGamma(AsJson(ramp));
  ScreenRef ref;
  ASSERT_NE(ref.get(), nullptr);
  RLGammaTable table = Filled(-1.0f);
  ASSERT_EQ(GetGamma(ref.get(), &table), 0);

  const struct {
    const char* name;
    const float* out;
    const std::vector<float>& in;
  } channels[] = {{"red", table.red, ramp.red}, {"green", table.green, ramp.green}, {"blue", table.blue, ramp.blue}};
  for (const auto& ch : channels) {
    SCOPED_TRACE(ch.name);
    // Output 2k is entry k, output 2k + 1 halfway to the next; the last
    // output has no next entry and repeats the last.
    for (int k = 0; k < 128; ++k) EXPECT_EQ(ch.out[2 * k], ch.in[k]) << "output " << 2 * k;
    for (int k = 0; k < 127; ++k)
      EXPECT_EQ(ch.out[2 * k + 1], (ch.in[k + 1] - ch.in[k]) * 0.5f + ch.in[k]) << "output " << 2 * k + 1;
    EXPECT_EQ(ch.out[255], ch.in[127]);
  }
}

// The stretch of a ramp of any length below 256 fills every output: output i
// is read at i × count / 256 of the entries.
TEST(GetGamma, ShorterRampsFillEveryOutput) {
  for (int count : {2, 3, 100, 128, 200, 255}) {
    SCOPED_TRACE(count);
    json ramp = json::array();
    for (int k = 0; k < count; ++k) ramp.push_back(static_cast<double>(k) / (count - 1));
    LoadWithGamma(json{{"red", ramp}, {"green", ramp}, {"blue", ramp}});
    ScreenRef ref;
    ASSERT_NE(ref.get(), nullptr);
    RLGammaTable table = Filled(-1.0f);
    ASSERT_EQ(GetGamma(ref.get(), &table), 0);
    for (int i = 0; i < 256; ++i) {
      const double p = static_cast<double>(i) * count / 256.0;
      const double expected = std::min(p, count - 1.0) / (count - 1);
      EXPECT_NEAR(table.red[i], expected, 1e-6) << "output " << i;
      EXPECT_EQ(table.green[i], table.red[i]);
    }
    EXPECT_EQ(table.red[0], 0.0f);
  }
  // The identity of 128 entries: output 2 is entry 1, 1/127; output 254 is
  // the last entry, full scale.
  json identity = json::array();
  for (int k = 0; k < 128; ++k) identity.push_back(static_cast<float>(k) / 127.0f);
  LoadWithGamma(json{{"red", identity}, {"green", identity}, {"blue", identity}});
  ScreenRef ref;
  RLGammaTable table = Filled(-1.0f);
  ASSERT_EQ(GetGamma(ref.get(), &table), 0);
  EXPECT_EQ(table.red[2], 1.0f / 127.0f);
  EXPECT_EQ(table.red[254], 1.0f);
  EXPECT_EQ(table.red[255], 1.0f);
}

TEST(GetGamma, SmallAndEmptyReads) {
  // One entry: every output is that entry.
  Ramp one{{0.5f}, {0.25f}, {0.75f}};
  LoadWithGamma(AsJson(one));
  {
    // The block ends this reference before the next screen setup is loaded.
    ScreenRef ref;
    ASSERT_NE(ref.get(), nullptr);
    RLGammaTable table = Filled(-1.0f);
    ASSERT_EQ(GetGamma(ref.get(), &table), 0);
    for (int i = 0; i < 256; ++i) {
      EXPECT_EQ(table.red[i], 0.5f);
      EXPECT_EQ(table.green[i], 0.25f);
      EXPECT_EQ(table.blue[i], 0.75f);
    }
  }
  // A successful read of no entries gives the identity ramp.
  LoadWithGamma(json{{"count", 0}});
  ScreenRef ref;
  ASSERT_NE(ref.get(), nullptr);
  RLGammaTable table = Filled(-1.0f);
  ASSERT_EQ(GetGamma(ref.get(), &table), 0);
  for (int i = 0; i < 256; ++i) {
    // Compared exactly, so the library has to arrive at the same float as this division: 0 at the
    // start and 1 at entry 255.
    float expected = static_cast<float>(i) / 255.0f;
    EXPECT_EQ(table.red[i], expected);
    EXPECT_EQ(table.green[i], expected);
    EXPECT_EQ(table.blue[i], expected);
  }
}

TEST(SetGamma, InstallsTheTable) {
  // Starts from a different curve, so the checks below cannot pass unless the new table really was
  // installed.
  LoadWithGamma(json{{"count", 256}, {"exponent", 1.0}});
  ScreenRef ref;
  ASSERT_NE(ref.get(), nullptr);
  const Ramp ramp = DistinctRamp(256);
  RLGammaTable table;
  memcpy(table.red, ramp.red.data(), 1024);
  memcpy(table.green, ramp.green.data(), 1024);
  memcpy(table.blue, ramp.blue.data(), 1024);
  ASSERT_EQ(SetGamma(ref.get(), &table), 0);

  // Looks at the platform's own state first, then reads back through GetGamma, so that matching
  // mistakes in writing and reading cannot hide each other.
  json state = ScreenState();
  EXPECT_EQ(state["counters"]["gamma_sets"], 1);
  EXPECT_EQ(state["gamma"]["red"].get<std::vector<float>>(), ramp.red);
  EXPECT_EQ(state["gamma"]["green"].get<std::vector<float>>(), ramp.green);
  EXPECT_EQ(state["gamma"]["blue"].get<std::vector<float>>(), ramp.blue);

  RLGammaTable back = Filled(-1.0f);
  ASSERT_EQ(GetGamma(ref.get(), &back), 0);
  EXPECT_EQ(memcmp(&back, &table, sizeof(table)), 0);
}

// A table installed on a shorter ramp takes each entry from where the
// stretch reads it: entry k from output 2k on 128 entries.
TEST(SetGamma, AShorterRampTakesTheInverseOfTheStretch) {
  LoadWithGamma(AsJson(DistinctRamp(128)));
  ScreenRef ref;
  ASSERT_NE(ref.get(), nullptr);
  RLGammaTable table;
  for (int i = 0; i < 256; ++i) {
    table.red[i] = static_cast<float>(i) / 256.0f;
    table.green[i] = 1.0f - static_cast<float>(i) / 256.0f;
    table.blue[i] = (i % 2 == 0) ? 0.25f : 0.75f;
  }
  ASSERT_EQ(SetGamma(ref.get(), &table), 0);
  const json stored = ScreenState()["gamma"];
  ASSERT_EQ(stored["red"].size(), 128u);
  for (int k = 0; k < 128; ++k) {
    EXPECT_EQ(stored["red"][k].get<float>(), table.red[2 * k]) << k;
    EXPECT_EQ(stored["green"][k].get<float>(), table.green[2 * k]) << k;
    EXPECT_EQ(stored["blue"][k].get<float>(), 0.25f) << k;
  }
  // Read back, the stretch gives the even outputs exactly.
  RLGammaTable back = Filled(-1.0f);
  ASSERT_EQ(GetGamma(ref.get(), &back), 0);
  for (int k = 0; k < 128; ++k) EXPECT_EQ(back.red[2 * k], table.red[2 * k]) << k;

  // 200 entries: entry k sits at output k × 256 / 200, between two outputs.
  json ramp = json::array();
  for (int k = 0; k < 200; ++k) ramp.push_back(0.0);
  LoadWithGamma(json{{"red", ramp}, {"green", ramp}, {"blue", ramp}});
  ScreenRef other;
  ASSERT_EQ(SetGamma(other.get(), &table), 0);
  const json wide = ScreenState()["gamma"];
  ASSERT_EQ(wide["red"].size(), 200u);
  for (int k = 0; k < 200; ++k)
    EXPECT_NEAR(wide["red"][k].get<double>(), k * 256.0 / 200.0 / 256.0, 1e-6) << k;
}

// The table last read, given back unchanged, installs the screen's own
// entries bit for bit, whatever their number: a fade down and back leaves
// the screen as it was.
TEST(SetGamma, TheTableReadGivenBackLeavesTheRampAsItWas) {
  for (int count : {255, 128, 100, 3, 1024}) {
    SCOPED_TRACE(count);
    json ramp = json::array();
    for (int k = 0; k < count; ++k) ramp.push_back(std::pow(double(k) / (count - 1), 2.2));
    LoadWithGamma(json{{"red", ramp}, {"green", ramp}, {"blue", ramp}});
    const json before = ScreenState()["gamma"];
    ScreenRef ref;
    RLGammaTable read;
    ASSERT_EQ(GetGamma(ref.get(), &read), 0);
    RLGammaTable dim;
    for (int i = 0; i < 256; ++i) dim.red[i] = dim.green[i] = dim.blue[i] = read.red[i] * 0.5f;
    ASSERT_EQ(SetGamma(ref.get(), &dim), 0);
    EXPECT_NE(ScreenState()["gamma"], before);
    ASSERT_EQ(SetGamma(ref.get(), &read), 0);
    EXPECT_EQ(ScreenState()["gamma"], before);
  }
}

TEST(Gamma, PlatformErrorsPassThroughUnchanged) {
  for (SInt32 code : {1001, 1011, -50}) {
    SCOPED_TRACE(code);
    LoadWithGamma(AsJson(DistinctRamp(128)));
    ScreenRef ref;
    ASSERT_NE(ref.get(), nullptr);
    qjv::sim::SetFault(1, "gamma_get", code);
    qjv::sim::SetFault(1, "gamma_set", code + 1);
    RLGammaTable table = Filled(0.5f);
    EXPECT_EQ(GetGamma(ref.get(), &table), code);
    EXPECT_EQ(ref->GetGamma(&table), code);
    // While the ramp cannot be read, a set is refused before the platform
    // reaches the display: it could never be put back.
    EXPECT_EQ(SetGamma(ref.get(), &table), 1004);  // kCGErrorCannotComplete
    qjv::sim::SetFault(1, "gamma_get", 0);
    EXPECT_EQ(SetGamma(ref.get(), &table), code + 1);
    EXPECT_EQ(ref->SetGamma(&table), code + 1);
  }
}

}  // namespace
}  // namespace rltest
