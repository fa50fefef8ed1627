#include "StackCheck.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace qjv::basic {

namespace {

// The lowest address of this thread's stack; 0 when it cannot be known.
uintptr_t AskStackLow() {
  uintptr_t result = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) result = reinterpret_cast<uintptr_t>(addr);
    pthread_attr_destroy(&attr);
  }
  return result;
}

#if defined(QJV_SANITIZE_THREAD)
// ThreadSanitizer keeps its own stack of the calls in progress and cannot
// record one more than 65536 deep (it stops the process with a failed check
// the first time it takes a stack that deep, at a lock or an allocation).
// Nesting reaches that count long before it runs out of bytes, so under it
// a thread's stack ends at most this far below its first check: a frame of
// a call takes at least 16 bytes, so that is at most 49152 frames, with
// room above for the frames that led to the interpreter.
constexpr uintptr_t kSanitizerStackBytes = 768 * 1024;
#endif

// Stack used above a thread's first check before it: the frames that lead
// to the interpreter.
constexpr uintptr_t kFramesAbove = 256 * 1024;

// Where the thread's stack ends, asked for only when needed. For the main
// thread the C library finds it by reading the process's memory map, which
// costs a short program more than its run. The main thread's stack grows to
// the stack limit, and the arguments and environment above it take at most a
// quarter of that, so until half the limit is used below the first check a
// quarter of it (less the frames above that check) is still free.
struct StackBound {
  uintptr_t unaskedAbove = UINTPTR_MAX;  // frames above this are known to have room
  uintptr_t room = 0;                    // the room known to be left there
  bool asked = false;
  uintptr_t low = 0;
};

StackBound Start(uintptr_t first) {
  StackBound bound;
#if defined(QJV_SANITIZE_THREAD)
  // The bound of UsableLow is nearer than any the limit gives.
  (void)first;
#else
  struct rlimit limit;
  if (getpid() == gettid() && getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const uintptr_t size = static_cast<uintptr_t>(limit.rlim_cur);
    if (size / 4 > kFramesAbove && first > size / 2) {
      bound.unaskedAbove = first - size / 2;
      bound.room = size / 4 - kFramesAbove;
    }
  }
#endif
  return bound;
}

// The lowest address a frame may use, for a thread whose first check was at
// `first`; 0 when it cannot be known.
uintptr_t UsableLow(uintptr_t low, uintptr_t first) {
#if defined(QJV_SANITIZE_THREAD)
  if (first > kSanitizerStackBytes) low = std::max(low, first - kSanitizerStackBytes);
#else
  (void)first;
#endif
  return low;
}

}  // namespace

uintptr_t LowestSafeFrame(uintptr_t here, size_t margin) {
  thread_local const uintptr_t first = here;
  thread_local StackBound bound = Start(here);
  if (here > bound.unaskedAbove && margin <= bound.room) return bound.unaskedAbove;
  if (!bound.asked) {
    bound.low = UsableLow(AskStackLow(), first);
    bound.asked = true;
  }
  if (bound.low == 0) return 0;
  return bound.low + margin;
}

constinit thread_local StackRoom stackRoom{UINTPTR_MAX, 0};

bool StackNearlyFullAt(uintptr_t here, size_t margin) {
  const uintptr_t floor = LowestSafeFrame(here, margin);
  stackRoom = {floor, margin};
  return here < floor;
}

}  // namespace qjv::basic
