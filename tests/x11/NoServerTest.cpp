// The X11 backend without an X server: no screens, screen references fail
// with 4, and one message names the display that could not be opened.
//
// Runs without any server. With QJV_X11_TEST_UNSET_DISPLAY set, DISPLAY is
// removed instead of pointing at a display number nobody serves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/CoreGraphics.h"
#include "DisplayServer.h"
#include "ScreenDevices.h"
#include "rl/RLDisplay.h"

namespace {

std::string expectedName;  // how the message names the display

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(X11NoServer, NoScreensAndOneMessageNamingTheDisplay) {
  testing::internal::CaptureStderr();
  const auto& server = qjv::platform::Server();
  EXPECT_FALSE(server.connected);
  EXPECT_EQ(qjv::platform::FirstScreenDevice(true), nullptr);
  EXPECT_EQ(qjv::platform::MainDevice(), nullptr);
  const Rect bounds{0, 0, 480, 640};
  SInt32 error = 0;
  EXPECT_EQ(NewScreenRef(&bounds, &error), nullptr);
  EXPECT_EQ(error, 4);
  EXPECT_EQ(NewScreenRef(nullptr, &error), nullptr);
  EXPECT_EQ(error, 4);
  EXPECT_EQ(CGDisplayAvailableModes(1), nullptr);
  CGDirectDisplayID id = 0;
  CGDisplayCount count = 0;
  EXPECT_NE(CGGetDisplaysWithRect(CGRect{{0, 0}, {1, 1}}, 1, &id, &count), kCGErrorSuccess);
  EXPECT_EQ(count, 0u);
  qjv::platform::HideCursor();
  qjv::platform::ShowCursor();
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Occurrences(messages, "cannot open X display " + expectedName), 1u) << messages;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QJV_DISPLAYS", "x11", 1);
  if (std::getenv("QJV_X11_TEST_UNSET_DISPLAY") != nullptr) {
    unsetenv("DISPLAY");
    expectedName = "(none: DISPLAY is not set)";
  } else {
    // A display number with neither a socket nor a lock file.
    int n = 150;
    while (n < 199 && (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0 ||
                       access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0))
      ++n;
    const std::string name = ":" + std::to_string(n);
    setenv("DISPLAY", name.c_str(), 1);
    expectedName = "\"" + name + "\"";
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
