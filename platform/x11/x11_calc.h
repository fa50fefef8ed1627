// Arithmetic of the X11 backend that needs no X server: refresh rates from
// mode timings, bits per pixel, and the server's 16-bit ramp entries.
#pragma once

#include <cstdint>

namespace qjv::x11 {

// Refresh rate in hertz of a mode: dot clock / (horizontal total × vertical
// total), the vertical total doubled for double scan and halved for
// interlace; 0 when either total is 0. Not rounded.
double RefreshRate(uint64_t dotClock, uint32_t hTotal, uint32_t vTotal, bool doubleScan, bool interlace);

// The bits per pixel reported for the X screen's depth, given the pixmap
// format's bits per pixel for that depth (0 when unknown): 24-bit colour is
// stored in 32-bit pixels.
int32_t BitsPerPixel(int depth, int formatBitsPerPixel);

// A fraction of full scale as a 16-bit ramp entry, clamped, rounded.
inline uint16_t RampEntry(float fraction) {
  if (!(fraction > 0.0f)) return 0;  // also NaN
  if (fraction >= 1.0f) return 65535;
  // A float times 65535 is exact in a double (24 + 16 significant bits), and
  // so is that product plus one half below 65536: truncating the sum rounds
  // half away from zero, as lround does, without the library call.
  return static_cast<uint16_t>(static_cast<double>(fraction) * 65535.0 + 0.5);
}

}  // namespace qjv::x11
