// What the process changed on its screens goes back when it ends. Each case
// runs in a child process of its own: putting the screens back closes them
// to further changes for the rest of the process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "platform/Lifetime.h"
#include "platform/Quickdraw.h"
#include "SimScreens.h"

namespace {

using namespace platformtest;

void TwoScreens() {
  Load(json::array({
      {{"id", 1}, {"modes", {Mode(1, 640, 480, 60, 32), Mode(2, 800, 600, 60, 32)}}, {"current", 1}},
      {{"id", 2},
       {"origin", {640, 0}},
       {"modes", {Mode(5, 1024, 768, 60, 32), Mode(6, 1280, 1024, 60, 32)}},
       {"current", 5},
       {"gamma", {{"count", 1024}, {"exponent", 2.2}}}},
  }));
}

void SwitchTo(CGDirectDisplayID display, CFIndex index) {
  CFArrayRef modes = CGDisplayAvailableModes(display);
  CGDisplaySwitchToMode(display, static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(modes, index)));
}

void Dim(CGDirectDisplayID display) {
  float table[256];
  for (int k = 0; k < 256; ++k) table[k] = static_cast<float>(k) / 510.0f;
  CGSetDisplayTransferByTable(display, 256, table, table, table);
}

// Fails the child with a message on stderr, which the death test shows.
#define CHILD_EXPECT(condition)                                   \
  do {                                                            \
    if (!(condition)) {                                           \
      std::fprintf(stderr, "child: failed: %s\n", #condition);    \
      std::_Exit(2);                                              \
    }                                                             \
  } while (0)

void AFailedSwitchBackIsNamedAndTheOtherScreensStillGoBack() {
  TwoScreens();
  const json before = State();
  SwitchTo(1, 1);
  SwitchTo(2, 1);
  Dim(1);
  Dim(2);
  qjv::sim::SetFault(1, "switch", kCGErrorFailure);
  CHILD_EXPECT(qjv::platform::RestoreProgramChanges() == 1);
  const json after = State();
  CHILD_EXPECT(after["screens"][0]["current"] == 2);  // refused: still switched
  CHILD_EXPECT(after["screens"][0]["gamma"] == before["screens"][0]["gamma"]);
  CHILD_EXPECT(after["screens"][1]["current"] == 5);
  // The 1024-entry ramp comes back entry for entry.
  CHILD_EXPECT(after["screens"][1]["gamma"] == before["screens"][1]["gamma"]);
  std::_Exit(0);
}

TEST(LifetimeDeathTest, AFailedSwitchBackIsNamedAndTheOtherScreensStillGoBack) { EXPECT_EXIT(AFailedSwitchBackIsNamedAndTheOtherScreensStillGoBack(), ::testing::ExitedWithCode(0), "could not put back display 1: the switch back to 640x480 failed \\(error 1000\\)"); }

void AfterTheRestoreChangesAreRefusedAndASecondRestoreDoesNothing() {
  TwoScreens();
  SwitchTo(1, 1);
  CHILD_EXPECT(qjv::platform::RestoreProgramChanges() == 0);
  const json restored = State();
  CHILD_EXPECT(restored["screens"][0]["current"] == 1);
  CHILD_EXPECT(restored["screens"][0]["counters"]["switches"] == 2);
  CFArrayRef modes = CGDisplayAvailableModes(1);
  CHILD_EXPECT(CGDisplaySwitchToMode(1, static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(modes, 1))) ==
               kCGErrorCannotComplete);
  float table[2] = {0.0f, 0.5f};
  CHILD_EXPECT(CGSetDisplayTransferByTable(1, 2, table, table, table) == kCGErrorCannotComplete);
  CHILD_EXPECT(CGDisplayCapture(1) == kCGErrorCannotComplete);
  CHILD_EXPECT(qjv::platform::RestoreProgramChanges() == 0);
  CHILD_EXPECT(State()["screens"][0]["counters"] == restored["screens"][0]["counters"]);
  std::_Exit(0);
}

TEST(LifetimeDeathTest, AfterTheRestoreChangesAreRefusedAndASecondRestoreDoesNothing) { EXPECT_EXIT(AfterTheRestoreChangesAreRefusedAndASecondRestoreDoesNothing(), ::testing::ExitedWithCode(0), ""); }

void ScreensLeftAsTheyWereGetNoCall() {
  TwoScreens();
  SwitchTo(1, 1);
  SwitchTo(1, 0);  // the program switched back itself
  CHILD_EXPECT(CGDisplayCapture(2) == kCGErrorSuccess);
  CHILD_EXPECT(qjv::platform::RestoreProgramChanges() == 0);
  const json after = State();
  CHILD_EXPECT(after["screens"][0]["counters"]["switches"] == 2);
  CHILD_EXPECT(after["screens"][0]["counters"]["gamma_sets"] == 0);
  CHILD_EXPECT(after["screens"][1]["counters"]["switches"] == 0);
  CHILD_EXPECT(after["screens"][1]["captured"] == false);  // the capture is let go
  std::_Exit(0);
}

TEST(LifetimeDeathTest, ScreensLeftAsTheyWereGetNoCall) { EXPECT_EXIT(ScreensLeftAsTheyWereGetNoCall(), ::testing::ExitedWithCode(0), ""); }

// A cursor the program hid more than once (and never showed) is shown at
// the end: the restore shows it until nothing holds it hidden.
void ACursorHiddenTwiceIsShownAtTheEnd() {
  TwoScreens();
  void* framework = dlopen(QJV_FRAMEWORKS "/ApplicationServices.framework/ApplicationServices", RTLD_NOW | RTLD_LOCAL);
  CHILD_EXPECT(framework != nullptr);
  auto hide = reinterpret_cast<HideCursorProc>(dlsym(framework, "HideCursor"));
  CHILD_EXPECT(hide != nullptr);
  hide();
  hide();
  CHILD_EXPECT(State()["cursor"]["hidden"] == 2);
  CHILD_EXPECT(qjv::platform::RestoreProgramChanges() == 0);
  CHILD_EXPECT(State()["cursor"]["hidden"] == 0);
  std::_Exit(0);
}

TEST(LifetimeDeathTest, ACursorHiddenTwiceIsShownAtTheEnd) {
  EXPECT_EXIT(ACursorHiddenTwiceIsShownAtTheEnd(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
