// The monotonic clock behind the tick count, absolute time and the beam.
#include "Clock.h"

#include <time.h>

namespace qjv::platform {

uint64_t NowNanoseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t ProcessStartNanoseconds() {
  static const uint64_t start = NowNanoseconds();
  return start;
}

namespace {

// Fixes the process start when the library is loaded, before any caller asks.
__attribute__((constructor)) void NoteProcessStart() { ProcessStartNanoseconds(); }

}  // namespace

}  // namespace qjv::platform
