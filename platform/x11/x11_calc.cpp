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

uint16_t RampEntry(float fraction) {
  if (!(fraction > 0.0f)) return 0;  // also NaN
  if (fraction >= 1.0f) return 65535;
  return static_cast<uint16_t>(std::lround(static_cast<double>(fraction) * 65535.0));
}

namespace {

// The value at position p (0..count-1) of a ramp, linear between entries.
template <typename Entry>
double At(const Entry* ramp, uint32_t count, double p) {
  if (count == 0) return 0.0;
  if (p <= 0) return static_cast<double>(ramp[0]);
  const double last = static_cast<double>(count - 1);
  if (p >= last) return static_cast<double>(ramp[count - 1]);
  const auto lo = static_cast<uint32_t>(p);
  const double f = p - lo;
  const double a = static_cast<double>(ramp[lo]);
  const double b = static_cast<double>(ramp[lo + 1]);
  return a + (b - a) * f;
}

// Position in a ramp of `count` entries of point i of `points` spanning it.
double Position(uint32_t i, uint32_t points, uint32_t count) {
  if (points < 2 || count < 2) return 0.0;
  return static_cast<double>(i) * static_cast<double>(count - 1) / static_cast<double>(points - 1);
}

}  // namespace

std::vector<float> SampleRamp(const uint16_t* ramp, uint32_t count, uint32_t samples) {
  std::vector<float> out(samples, 0.0f);
  if (count == 0) return out;
  for (uint32_t i = 0; i < samples; ++i)
    out[i] = static_cast<float>(At(ramp, count, Position(i, samples, count)) / 65535.0);
  return out;
}

void FillRamp(const float* table, uint32_t size, uint16_t* ramp, uint32_t count) {
  if (count == 0) return;
  if (size == 0) {
    std::fill(ramp, ramp + count, uint16_t{0});
    return;
  }
  // Clamp before interpolating, so an entry far outside 0..1 does not pull
  // its neighbours' interpolated values along.
  std::vector<float> clamped(table, table + size);
  for (float& value : clamped) value = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
  for (uint32_t j = 0; j < count; ++j)
    ramp[j] = RampEntry(static_cast<float>(At(clamped.data(), size, Position(j, count, size))));
}

uint32_t BeamLine(uint64_t elapsedNanoseconds, double rate, uint32_t height, uint32_t vTotal) {
  if (!(rate > 0) || !std::isfinite(rate) || height == 0) return 0;
  const uint64_t lines = std::max(vTotal, height);
  const double frames = static_cast<double>(elapsedNanoseconds) * 1e-9 * rate;
  const double phase = frames - std::floor(frames);
  const auto line = static_cast<uint64_t>(phase * static_cast<double>(lines));
  return static_cast<uint32_t>(std::min<uint64_t>(line, lines - 1));
}

}  // namespace qjv::x11
