// Gamma transfer tables: reads resampled to 256 entries per channel,
// writes, and platform errors passed through.
#include <cstring>
#include <vector>

#include "SimScreens.h"

namespace rltest {
namespace {

struct Ramp {
  std::vector<float> red, green, blue;
};

// Channels that differ from each other, every value a multiple of 1/128 so
// that interpolated midpoints are exact.
Ramp DistinctRamp(int count) {
  Ramp ramp;
  for (int k = 0; k < count; ++k) {
    ramp.red.push_back(static_cast<float>(k % 128) / 128.0f);
    ramp.green.push_back(static_cast<float>(127 - k % 128) / 128.0f);
    ramp.blue.push_back(static_cast<float>((k * k) % 128) / 128.0f);
  }
  return ramp;
}

void LoadWithGamma(const json& gamma) {
  json screen = Screen(json::array({Mode(1, 640, 480, 60.0, 32)}), 1);
  screen["gamma"] = gamma;
  Load(json::array({screen}));
}

json AsJson(const Ramp& ramp) { return json{{"red", ramp.red}, {"green", ramp.green}, {"blue", ramp.blue}}; }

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
  EXPECT_EQ(memcmp(table.red, ramp.red.data(), 1024), 0);
  EXPECT_EQ(memcmp(table.green, ramp.green.data(), 1024), 0);
  EXPECT_EQ(memcmp(table.blue, ramp.blue.data(), 1024), 0);
}

TEST(GetGamma, HalfTableIsStretchedChannelByChannelWithExactEnds) {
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
    EXPECT_EQ(ch.out[0], ch.in[0]);
    EXPECT_EQ(ch.out[255], ch.in[127]) << "the last entry is the ramp's last";
    // Output i sits at i * 127 / 255 of the ramp, between its neighbours.
    for (int i = 1; i < 255; ++i) {
      const int lo = i * 127 / 255;
      const double f = (i * 127 % 255) / 255.0;
      EXPECT_NEAR(ch.out[i], ch.in[lo] + (ch.in[lo + 1] - ch.in[lo]) * f, 1e-6) << "output " << i;
    }
  }
}

TEST(GetGamma, SmallAndEmptyReads) {
  // One entry: every output is that entry.
  Ramp one{{0.5f}, {0.25f}, {0.75f}};
  LoadWithGamma(AsJson(one));
  {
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
    float expected = static_cast<float>(i) / 255.0f;
    EXPECT_EQ(table.red[i], expected);
    EXPECT_EQ(table.green[i], expected);
    EXPECT_EQ(table.blue[i], expected);
  }
}

TEST(SetGamma, InstallsTheTable) {
  LoadWithGamma(json{{"count", 256}, {"exponent", 1.0}});
  ScreenRef ref;
  ASSERT_NE(ref.get(), nullptr);
  const Ramp ramp = DistinctRamp(256);
  RLGammaTable table;
  memcpy(table.red, ramp.red.data(), 1024);
  memcpy(table.green, ramp.green.data(), 1024);
  memcpy(table.blue, ramp.blue.data(), 1024);
  ASSERT_EQ(SetGamma(ref.get(), &table), 0);

  json state = ScreenState();
  EXPECT_EQ(state["counters"]["gamma_sets"], 1);
  EXPECT_EQ(state["gamma"]["red"].get<std::vector<float>>(), ramp.red);
  EXPECT_EQ(state["gamma"]["green"].get<std::vector<float>>(), ramp.green);
  EXPECT_EQ(state["gamma"]["blue"].get<std::vector<float>>(), ramp.blue);

  RLGammaTable back = Filled(-1.0f);
  ASSERT_EQ(GetGamma(ref.get(), &back), 0);
  EXPECT_EQ(memcmp(&back, &table, sizeof(table)), 0);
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
