// The monotonic clock shared by the tick count, absolute time and the
// simulated beam: nanoseconds since an arbitrary origin, and the moment the
// process started (the platform library's load).
#pragma once

#include <cstdint>

namespace qjv::platform {

// Nanoseconds of CLOCK_MONOTONIC.
uint64_t NowNanoseconds();
// CLOCK_MONOTONIC at the platform library's load.
uint64_t ProcessStartNanoseconds();

}  // namespace qjv::platform
