// Arithmetic that every backend shares and that needs no server: a mode's
// refresh rate from its timings, and a ramp entry between the fractions the
// core keeps and the 16-bit entries display servers take.
#pragma once

#include <cstdint>

namespace qjv::platform {

// Refresh rate in hertz of a mode: dot clock / (horizontal total × vertical
// total), the vertical total doubled for double scan and halved for
// interlace; 0 when either total is 0. Not rounded: 59.94 stays 59.94.
double RefreshRate(uint64_t dotClock, uint32_t hTotal, uint32_t vTotal, bool doubleScan, bool interlace);

// A fraction of full scale as a 16-bit ramp entry, clamped, rounded half
// away from zero; NaN is 0.
inline uint16_t RampEntry(float fraction) {
  if (!(fraction > 0.0f)) return 0;  // also NaN
  if (fraction >= 1.0f) return 65535;
  // A float times 65535 is exact in a double (24 + 16 significant bits), and
  // so is that product plus one half below 65536: truncating the sum rounds
  // half away from zero, as lround does, without the library call.
  return static_cast<uint16_t>(static_cast<double>(fraction) * 65535.0 + 0.5);
}

// A 16-bit ramp entry as a fraction of full scale; RampEntry gives the
// entry back exactly.
inline float EntryFraction(uint16_t entry) { return static_cast<float>(entry / 65535.0); }

}  // namespace qjv::platform
