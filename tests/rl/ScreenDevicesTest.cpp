// The screen-device and cursor services loaded at run time from the
// framework. Each test needs a process of its own: a framework once loaded
// stays loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/SimControl.h"
#include "rl/ScreenDevices.h"

namespace {

using nlohmann::json;

json ScreenAt(int x, bool main, bool active) {
  json mode = {{"Mode", 1}, {"Width", 640}, {"Height", 480}, {"RefreshRate", 60.0}, {"BitsPerPixel", 32}, {"IOFlags", 2}};
  return json{{"origin", {x, 0}}, {"main", main}, {"active", active}, {"modes", {mode}}, {"current", 1}};
}

// Three screens: the main one second, the third not active.
void LoadThreeScreens() {
  qjv::sim::LoadConfig(
      json{{"screens", {ScreenAt(0, false, true), ScreenAt(640, true, true), ScreenAt(1280, false, false)}}}.dump());
}

std::vector<GDHandle> Walk() {
  std::vector<GDHandle> devices;
  for (GDHandle d = DMGetFirstScreenDevice(true); d != nullptr && devices.size() < 16;
       d = DMGetNextScreenDevice(d, true))
    devices.push_back(d);
  return devices;
}

json Cursor() { return json::parse(qjv::sim::StateJson())["cursor"]; }

const char* FrameworksDir() {
  const char* dir = getenv("QJV_FRAMEWORKS_DIR");
  return dir != nullptr ? dir : "";
}

TEST(ScreenDevices, MissingFrameworkFindsNothingAndIsRetried) {
  const std::string real = FrameworksDir();
  ASSERT_FALSE(real.empty()) << "QJV_FRAMEWORKS_DIR names the built frameworks";
  LoadThreeScreens();

  ASSERT_EQ(setenv("QJV_FRAMEWORKS_DIR", QJV_TEST_EMPTY_FRAMEWORKS_DIR, 1), 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(DMGetFirstScreenDevice(true), nullptr);
    EXPECT_EQ(DMGetNextScreenDevice(nullptr, true), nullptr);
    EXPECT_EQ(GetMainDevice(), nullptr);
    HideCursor();
    ShowCursor();
  }
  EXPECT_EQ(Cursor()["hides"], 0);
  EXPECT_EQ(Cursor()["shows"], 0);

  // Once the framework can be found, the next call of every service uses it.
  ASSERT_EQ(setenv("QJV_FRAMEWORKS_DIR", real.c_str(), 1), 0);
  EXPECT_EQ(Walk().size(), 2u);
  EXPECT_NE(GetMainDevice(), nullptr);
  HideCursor();
  ShowCursor();
  EXPECT_EQ(Cursor()["hides"], 1);
  EXPECT_EQ(Cursor()["shows"], 1);
}

TEST(ScreenDevices, WalkVisitsActiveScreensOnceAndHoldsTheMain) {
  LoadThreeScreens();
  const std::vector<GDHandle> devices = Walk();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_NE(devices[0], devices[1]);
  EXPECT_EQ(DMGetNextScreenDevice(devices.back(), true), nullptr);

  // The same order on a second walk, and each device's rectangle.
  EXPECT_EQ(Walk(), devices);
  EXPECT_EQ((*devices[0])->gdRect.left, 0);
  EXPECT_EQ((*devices[1])->gdRect.left, 640);
  EXPECT_EQ((*devices[1])->gdRect.right, 1280);
  EXPECT_EQ((*devices[1])->gdRect.bottom, 480);

  GDHandle main = GetMainDevice();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main, devices[1]);
}

}  // namespace
