// The screen-device services, through the framework as clients load it.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "platform/CoreGraphics.h"
#include "platform/Quickdraw.h"
#include "SimScreens.h"

namespace {

using namespace platformtest;

// The framework's five services, found by name as a client finds them.
struct Services {
  Services() {
    // RTLD_LOCAL keeps the framework's symbols out of the global scope, so they are found through
    // this handle. It is never closed, which keeps the function pointers below valid.
    void* framework = dlopen(QJV_FRAMEWORKS "/ApplicationServices.framework/ApplicationServices", RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(framework, nullptr) << dlerror();
    first = reinterpret_cast<DMGetFirstScreenDeviceProc>(dlsym(framework, "DMGetFirstScreenDevice"));
    next = reinterpret_cast<DMGetNextScreenDeviceProc>(dlsym(framework, "DMGetNextScreenDevice"));
    main = reinterpret_cast<GetMainDeviceProc>(dlsym(framework, "GetMainDevice"));
    hide = reinterpret_cast<HideCursorProc>(dlsym(framework, "HideCursor"));
    show = reinterpret_cast<ShowCursorProc>(dlsym(framework, "ShowCursor"));
  }
  std::vector<GDHandle> Walk(Boolean activeOnly) const {
    std::vector<GDHandle> devices;
    for (GDHandle device = first(activeOnly); device != nullptr; device = next(device, activeOnly)) {
      devices.push_back(device);
      // A list that never reaches null stops at 17 devices and then fails the size checks instead
      // of hanging the test.
      if (devices.size() > 16) break;
    }
    return devices;
  }
  DMGetFirstScreenDeviceProc first;
  DMGetNextScreenDeviceProc next;
  GetMainDeviceProc main;
  HideCursorProc hide;
  ShowCursorProc show;
};

const Services& Framework() {
  // Built on the first call and shared by all tests here, so a failed load is reported in
  // whichever test runs first.
  static Services services;
  return services;
}

// Goes through both pointers on each call, so a kept handle gives the rectangle as it is now.
Rect RectOf(GDHandle device) { return (*device)->gdRect; }

TEST(ScreenDevices, TheWalkVisitsScreensInOrderEndsWithNullAndHoldsTheMainDevice) {
  const Services& s = Framework();
  // The main screen is third, and the second is inactive.
  Load(json::array({
      {{"modes", {Mode(1, 640, 480, 60, 32)}}},
      {{"origin", {640, 0}}, {"active", false}, {"modes", {Mode(1, 800, 600, 60, 32)}}},
      {{"origin", {-1024, 0}}, {"main", true}, {"modes", {Mode(1, 1024, 768, 60, 32)}}},
  }));
  // Of the three screens the inactive second is passed over, leaving the ones at 0 and at -1024.
  // The order is that of the configuration, not of position or of being main.
  const std::vector<GDHandle> active = s.Walk(true);
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(RectOf(active[0]).right, 640);
  EXPECT_EQ(RectOf(active[1]).left, -1024);
  EXPECT_EQ(RectOf(active[1]).bottom, 768);
  EXPECT_EQ(s.main(), active[1]);
  EXPECT_EQ(s.next(active[1], true), nullptr);
  EXPECT_EQ(s.Walk(false).size(), 3u);
  EXPECT_EQ(s.Walk(true), active) << "the same handles each walk";
  // Null in gives null out, so walking on past the end does no harm.
  EXPECT_EQ(s.next(nullptr, true), nullptr);
}

TEST(ScreenDevices, TheRectangleFollowsASwitchAndRemovedScreensLeaveTheWalk) {
  const Services& s = Framework();
  Load(json::array({{{"modes", {Mode(1, 640, 480, 60, 32), Mode(2, 1280, 1024, 60, 32)}}},
                    {{"origin", {640, 0}}, {"modes", {Mode(1, 800, 600, 60, 32)}}}}));
  GDHandle first = s.first(true);
  // Indexes count from 0, so this picks the second mode, 1280x1024, on the screen with the default
  // identifier 1.
  ASSERT_EQ(CGDisplaySwitchToMode(1, ModeAt(1, 1)), kCGErrorSuccess);
  // Read through the handle kept from before, without a new walk.
  EXPECT_EQ(RectOf(first).right, 1280);
  EXPECT_EQ(RectOf(first).bottom, 1024);
  EXPECT_EQ(s.first(true), first);

  // Taken before the removal, to show that the remaining screen keeps its handle.
  GDHandle second = s.next(first, true);
  qjv::sim::RemoveScreen(1);
  EXPECT_EQ(s.next(first, true), nullptr) << "a device no longer listed";
  EXPECT_EQ(s.first(true), second);
  EXPECT_EQ(s.main(), second) << "the first remaining screen becomes the main one";

  Load(json::array());
  EXPECT_EQ(s.first(true), nullptr);
  EXPECT_EQ(s.main(), nullptr);
}

TEST(ScreenDevices, TheRectangleSitsAtByte34OnThe32BitBuild) {
#if !defined(__LP64__)
  // The offset of 34 depends on 4-byte pointers, so it is checked only in that build.
  static_assert(sizeof(void*) == 4);
  EXPECT_EQ(offsetof(GDevice, gdRect), 34u);
#endif
  Load(json::array({{{"origin", {10, 20}}, {"modes", {Mode(1, 640, 480, 60, 32)}}}}));
  const Rect rect = RectOf(Framework().first(true));
  const auto* bytes = reinterpret_cast<const unsigned char*>(*Framework().first(true));
  Rect raw;
  // Reads the rectangle from the raw bytes, as a client with its own idea of the layout would.
  // Origin (10, 20) and a 640x480 mode give left 10, top 20, right 650 and bottom 500.
  std::memcpy(&raw, bytes + offsetof(GDevice, gdRect), sizeof raw);
  EXPECT_EQ(raw.top, 20);
  EXPECT_EQ(raw.left, 10);
  EXPECT_EQ(rect.bottom, 500);
  EXPECT_EQ(rect.right, 650);
}

TEST(ScreenDevices, CursorHidesAndShowsAreCounted) {
  const Services& s = Framework();
  Load(json::array({json::object()}));
  s.hide();
  s.hide();
  s.show();
  // Two hides less one show leave the cursor hidden once.
  EXPECT_EQ(State()["cursor"], json({{"hides", 2}, {"shows", 1}, {"hidden", 1}}));
  s.show();
  // The show before this one brought the level to 0; this extra one must not take it to -1.
  s.show();
  EXPECT_EQ(State()["cursor"]["hidden"], 0) << "never below shown";
}

}  // namespace
