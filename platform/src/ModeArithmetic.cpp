// Arithmetic that every backend shares.
#include "ModeArithmetic.h"

namespace qjv::platform {

double RefreshRate(uint64_t dotClock, uint32_t hTotal, uint32_t vTotal, bool doubleScan, bool interlace) {
  double lines = static_cast<double>(vTotal);
  // Double scan draws every line twice; interlace splits a frame into two
  // fields, and the field rate is the one monitors report.
  if (doubleScan) lines *= 2;
  if (interlace) lines /= 2;
  if (hTotal == 0 || lines == 0) return 0.0;
  return static_cast<double>(dotClock) / (static_cast<double>(hTotal) * lines);
}

}  // namespace qjv::platform
