// A C++ client's screen changes end with it unless it keeps them. Each case
// is a child process of its own that ends with exit(), as a client would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "SimScreens.h"
#include "rl/ResolutionLibrary.h"

namespace {

using namespace rltest;

// Switches to the second mode and halves the table, then ends with exit().
void SwitchAndDim(bool keep) {
  Load(json::array({Screen(json::array({Mode(1, 640, 480, 60, 32), Mode(2, 800, 600, 60, 32)}), 1)}));
  KeepScreenChanges(keep);
  SInt32 error = 0;
  RLDisplay* ref = NewScreenRef(nullptr, &error);
  if (ref == nullptr || SetResolutionAndColorDepth(ref, 2, 32) != 0) std::_Exit(3);
  RLGammaTable table;
  if (GetGamma(ref, &table) != 0) std::_Exit(3);
  for (float* channel : {table.red, table.green, table.blue})
    for (int k = 0; k < 256; ++k) channel[k] *= 0.5f;
  if (SetGamma(ref, &table) != 0) std::_Exit(3);
  std::exit(0);
}

TEST(ScreenChangesDeathTest, EndWithTheClientUnlessKept) {
  const std::string folder = ::testing::TempDir() + "qjv-screen-changes-" + std::to_string(::getpid()) + "-";
  for (bool keep : {false, true}) {
    const std::string state = folder + (keep ? "kept.json" : "undone.json");
    std::remove(state.c_str());
    ::setenv("QJV_SIM_STATE_OUT", state.c_str(), 1);
    EXPECT_EXIT(SwitchAndDim(keep), ::testing::ExitedWithCode(0), "");
    ::unsetenv("QJV_SIM_STATE_OUT");
    std::ifstream file(state);
    ASSERT_TRUE(file) << state;
    const json screen = json::parse(file)["screens"][0];
    EXPECT_EQ(screen["current"], keep ? 2 : 1) << keep;
    EXPECT_FLOAT_EQ(screen["gamma"]["red"][255].get<float>(), keep ? 0.5f : 1.0f) << keep;
  }
}

}  // namespace
