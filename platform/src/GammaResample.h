// The one gamma resampler of the platform: every table that goes between a
// client's size and a display's own ramp size goes through it, in both
// directions.
#pragma once

#include <cstdint>

#include "Backend.h"

namespace qjv::platform {

// Fills `to` entries of `out` from the `from` entries of `in`, which span the
// same range of input levels: output j sits at position j × (from − 1) /
// (to − 1) of the input, linear between the two entries around it. The first
// and last entries are kept exactly, and a size equal to the input's copies
// it. One input entry fills every output entry; `from` 0 fills nothing.
// `in` and `out` must not overlap.
void ResampleChannel(const float* in, uint32_t from, float* out, uint32_t to);

// The three channels of a ramp, each by itself.
void ResampleRamp(const GammaRamp& in, uint32_t to, GammaRamp* out);

// The identity ramp of `count` entries: entry k is k / (count − 1).
GammaRamp IdentityRamp(uint32_t count);

}  // namespace qjv::platform
