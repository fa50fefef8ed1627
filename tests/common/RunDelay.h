// How long the calling thread has waited to run: the time it was ready but
// the processors were busy with others, as the kernel's scheduler counts it
// (the second figure of /proc/thread-self/schedstat). Timing tests take it
// off what they measure, so that a loaded machine's delays are not taken for
// the code's.
#pragma once

#include <cstdint>
#include <cstdio>

namespace qjv::probe {

// Nanoseconds waited to run so far; 0 where the kernel does not count it
// (a test then measures the delays as its own).
inline uint64_t RunDelayNanoseconds() {
  std::FILE* file = std::fopen("/proc/thread-self/schedstat", "re");
  if (file == nullptr) return 0;
  unsigned long long running = 0, waiting = 0;
  const bool read = std::fscanf(file, "%llu %llu", &running, &waiting) == 2;
  std::fclose(file);
  return read ? static_cast<uint64_t>(waiting) : 0;
}

}  // namespace qjv::probe
