// The X11 backend's own arithmetic: bits per pixel.
#include <gtest/gtest.h>

#include "x11_calc.h"

namespace {

using namespace qjv::x11;

TEST(X11Calc, BitsPerPixelOfTheRootDepth) {
  EXPECT_EQ(BitsPerPixel(24, 32), 32);
  EXPECT_EQ(BitsPerPixel(24, 0), 32);
  EXPECT_EQ(BitsPerPixel(16, 16), 16);
  EXPECT_EQ(BitsPerPixel(8, 8), 8);
  EXPECT_EQ(BitsPerPixel(30, 32), 32);
}

}  // namespace
