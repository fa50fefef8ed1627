// The main of the test programs that use the X server under test
// (QJV_X11_TEST_DISPLAY, from run-xorg.sh): the backend and xrandr both
// speak to it.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* display = std::getenv("QJV_X11_TEST_DISPLAY")) {
    setenv("DISPLAY", display, 1);
    setenv("QJV_DISPLAYS", "x11", 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
