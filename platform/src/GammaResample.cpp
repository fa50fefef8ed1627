// Linear resampling of gamma ramps with exact ends.
#include "GammaResample.h"

#include <algorithm>

namespace qjv::platform {

void ResampleChannel(const float* in, uint32_t from, float* out, uint32_t to) {
  if (from == 0 || to == 0) return;
  if (from == to) {
    std::copy(in, in + from, out);
    return;
  }
  if (from == 1 || to == 1) {
    // A single entry spans nothing: it is the whole ramp, or its start.
    std::fill(out, out + to, in[0]);
    return;
  }
  // Positions in whole steps of (to - 1): entry j sits at j * (from - 1) /
  // (to - 1), so the arithmetic is exact wherever the position is, and the
  // last output lands exactly on the last input.
  const uint64_t span = to - 1;
  for (uint32_t j = 0; j < to; ++j) {
    const uint64_t at = static_cast<uint64_t>(j) * (from - 1);
    const auto lo = static_cast<uint32_t>(at / span);
    const uint64_t rest = at % span;
    if (rest == 0) {
      out[j] = in[lo];
      continue;
    }
    const double f = static_cast<double>(rest) / static_cast<double>(span);
    const double a = in[lo], b = in[lo + 1];
    out[j] = static_cast<float>(a + (b - a) * f);
  }
}

void ResampleRamp(const GammaRamp& in, uint32_t to, GammaRamp* out) {
  const uint32_t from = in.count();
  out->resize(from == 0 ? 0 : to);
  ResampleChannel(in.red.data(), from, out->red.data(), to);
  ResampleChannel(in.green.data(), from, out->green.data(), to);
  ResampleChannel(in.blue.data(), from, out->blue.data(), to);
}

GammaRamp IdentityRamp(uint32_t count) {
  GammaRamp ramp;
  ramp.resize(count);
  const double last = count > 1 ? static_cast<double>(count - 1) : 1.0;
  for (uint32_t k = 0; k < count; ++k) {
    const auto level = static_cast<float>(static_cast<double>(k) / last);
    ramp.red[k] = ramp.green[k] = ramp.blue[k] = level;
  }
  return ramp;
}

}  // namespace qjv::platform
