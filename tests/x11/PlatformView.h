// The platform's side of what the X11 tests compare with xrandr's view: the
// display at an output's origin and the numbers of a mode dictionary. Only
// for tests that link the platform.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "XrandrReport.h"
#include "platform/CoreGraphics.h"

namespace qjv::x11test {

// The display whose bounds start at the point.
inline CGDirectDisplayID DisplayAt(CGFloat x, CGFloat y) {
  const CGRect point{{x, y}, {1, 1}};
  CGDirectDisplayID id = 0;
  CGDisplayCount count = 0;
  EXPECT_EQ(CGGetDisplaysWithRect(point, 1, &id, &count), kCGErrorSuccess);
  EXPECT_EQ(count, 1u) << "no display at " << x << "," << y;
  return id;
}

// The display whose bounds start at the output's origin.
inline CGDirectDisplayID DisplayOf(const XrandrOutput& output) {
  SCOPED_TRACE(output.name);
  return DisplayAt(static_cast<CGFloat>(output.x), static_cast<CGFloat>(output.y));
}

// A number of a mode dictionary; NaN when the key is missing.
inline double Number(CFDictionaryRef mode, const char* key) {
  auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(mode, CFSTR(key)));
  if (number == nullptr) return std::nan("");
  double value = 0;
  CFNumberGetValue(number, kCFNumberFloat64Type, &value);
  return value;
}

}  // namespace qjv::x11test
