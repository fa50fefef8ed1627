// Arithmetic of the X11 backend that needs no X server.
#include "x11_calc.h"

#include <algorithm>
#include <cmath>

namespace qjv::x11 {

double RefreshRate(uint64_t dotClock, uint32_t hTotal, uint32_t vTotal, bool doubleScan, bool interlace) {
  double lines = static_cast<double>(vTotal);
  // Double scan draws every line twice; interlace splits a frame into two
  // fields, and the field rate is the one monitors report.
  if (doubleScan) lines *= 2;
  if (interlace) lines /= 2;
  if (hTotal == 0 || lines == 0) return 0.0;
  return static_cast<double>(dotClock) / (static_cast<double>(hTotal) * lines);
}

int32_t BitsPerPixel(int depth, int formatBitsPerPixel) {
  if (depth == 24) return 32;
  if (formatBitsPerPixel > 0) return formatBitsPerPixel;
  return depth;
}

}  // namespace qjv::x11
