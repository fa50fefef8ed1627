// The modelled beam: one frame of the mode's lines per refresh period.
#include "BeamModel.h"

#include <algorithm>
#include <cmath>


namespace qjv::platform {

// Reduces a mode to its rate and line counts, then turns elapsed time into a scan line by keeping
// only the fraction of the frame in progress.
BeamTiming TimingOf(const ModeDescription& mode) {
  BeamTiming timing;
  timing.rate = mode.refreshRate.AsDouble();
  const double height = mode.height.AsDouble();
  // Converting NaN or an out-of-range double to uint32_t is undefined, and clamp lets NaN through,
  // hence both guards.
  timing.visibleLines = std::isfinite(height) ? static_cast<uint32_t>(std::clamp(height, 0.0, 4294967295.0)) : 0;
  timing.totalLines = mode.totalLines != 0 ? mode.totalLines : timing.visibleLines;
  return timing;
}

uint32_t ModelBeamLine(const BeamTiming& timing, uint64_t elapsedNanoseconds) {
  const uint64_t lines = std::max(timing.totalLines, timing.visibleLines);
  // The negated comparison also catches a NaN rate.
  if (!(timing.rate > 0) || !std::isfinite(timing.rate) || lines == 0) return 0;
  const double frames = static_cast<double>(elapsedNanoseconds) * 1e-9 * timing.rate;
  const double phase = frames - std::floor(frames);
  const auto line = static_cast<uint64_t>(phase * static_cast<double>(lines));
  return static_cast<uint32_t>(std::min<uint64_t>(line, lines - 1));
}

}  // namespace qjv::platform
