// The one place where the core's statuses and mode flags become the
// CoreGraphics error codes and the IOFlags bits of a mode dictionary.
#pragma once

#include <cstdint>

#include "Backend.h"

namespace qjv::platform {

// The CoreGraphics error of a result: the simulated fault's own error when
// it carries one, else the status's code (0 for ok).
int32_t CGErrorOf(const Result& result);

// The IOFlags value of a mode's flags, and back (bits other than the four
// flags are not kept).
int64_t IOFlagsOf(const ModeFlags& flags);
ModeFlags ModeFlagsOfIOFlags(int64_t ioFlags);

}  // namespace qjv::platform
