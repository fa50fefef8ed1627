// Arithmetic of the X11 backend that needs no X server.
#include "x11_calc.h"

namespace qjv::x11 {

int32_t BitsPerPixel(int depth, int formatBitsPerPixel) {
  if (depth == 24) return 32;
  if (formatBitsPerPixel > 0) return formatBitsPerPixel;
  return depth;
}

}  // namespace qjv::x11
