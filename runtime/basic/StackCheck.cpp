#include "StackCheck.h"

#include <pthread.h>

#include <cstdint>

namespace qjv::basic {

namespace {

// The lowest address of this thread's stack; 0 when it cannot be known.
uintptr_t StackLow() {
  thread_local uintptr_t low = [] {
    uintptr_t result = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) result = reinterpret_cast<uintptr_t>(addr);
      pthread_attr_destroy(&attr);
    }
    return result;
  }();
  return low;
}

}  // namespace

bool StackNearlyFull(size_t margin) {
  uintptr_t low = StackLow();
  if (low == 0) return false;
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here < low + margin;
}

}  // namespace qjv::basic
