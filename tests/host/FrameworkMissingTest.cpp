// The screen-device services without their framework: nothing is counted,
// and every later call tries the load again. A process of its own, since a
// framework once loaded stays loaded.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "host/PluginShell.h"
#include "platform/SimControl.h"
#include "rl/ScreenDevices.h"
#include "ScreenConfigs.h"
#include "TestResolver.h"

namespace {

int CursorHides() { return nlohmann::json::parse(qjv::sim::StateJson())["cursor"]["hides"].get<int>(); }

TEST(FrameworkMissing, RecountFindsNoScreenAndTheLoadIsTriedAgain) {
  namespace fs = std::filesystem;
  fs::path empty = fs::temp_directory_path() / ("qjv-no-frameworks-" + std::to_string(getpid()));
  fs::create_directories(empty);
  ASSERT_EQ(setenv("QJV_FRAMEWORKS_DIR", empty.c_str(), 1), 0);

  qjv::sim::LoadConfig(hosttest::ScreensSideBySide(2));
  hosttest::ResetHost();
  REALPluginMain(&hosttest::Resolve);

  EXPECT_EQ(DisplayCount(), 0);
  EXPECT_TRUE(isRezLibFound());
  EXPECT_EQ(hosttest::TheHost().Calls("PluginRegisterClass").size(), 2u);
  EXPECT_EQ(hosttest::TheHost().Calls("PluginRegisterMethod").size(), 4u);
  EXPECT_EQ(DMGetFirstScreenDevice(true), nullptr);
  EXPECT_EQ(GetMainDevice(), nullptr);
  HideCursor();
  ShowCursor();
  EXPECT_EQ(CursorHides(), 0);

  ASSERT_EQ(setenv("QJV_FRAMEWORKS_DIR", QJV_TEST_FRAMEWORKS_DIR, 1), 0);
  UpdateDisplays();
  EXPECT_EQ(DisplayCount(), 2);
  EXPECT_NE(GetMainDevice(), nullptr);
  HideCursor();
  ShowCursor();
  EXPECT_EQ(CursorHides(), 1);

  std::error_code ignored;
  fs::remove_all(empty, ignored);
}

}  // namespace
