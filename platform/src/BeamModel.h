// The beam of a display whose backend cannot say where it is: modelled from
// the current mode's timing on the monotonic clock.
#pragma once

#include <cstdint>

#include "Backend.h"

namespace qjv::platform {

// What the model needs of a mode.
struct BeamTiming {
  double rate = 0.0;           // frames per second
  uint32_t visibleLines = 0;   // the mode's height
  uint32_t totalLines = 0;     // visible lines plus the vertical blank
};

// The timing of a mode description: its refresh rate, its height, and its
// total lines (the height when the backend gave none).
BeamTiming TimingOf(const ModeDescription& mode);

// The scan line drawn `elapsedNanoseconds` after the beam was at the top of
// a frame: a frame of max(total, visible) lines takes one period of `rate`.
// 0 without a usable rate or without lines.
uint32_t ModelBeamLine(const BeamTiming& timing, uint64_t elapsedNanoseconds);

}  // namespace qjv::platform
