// How much of the running thread's stack is left, so that deep recursion in
// a program becomes an error of the program rather than a crash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qjv::basic {

// The lowest frame address of this thread at which at least `margin` bytes
// of stack are known to remain, for a frame at `here`; 0 when the stack's
// end cannot be known (nothing is then ever too deep).
uintptr_t LowestSafeFrame(uintptr_t here, size_t margin);

// What the last look at the bounds found for this thread: frames above
// `safeAbove` have at least `margin` bytes left.
struct StackRoom {
  uintptr_t safeAbove;
  size_t margin;
};
extern constinit thread_local StackRoom stackRoom __attribute__((tls_model("initial-exec")));

// Looks at the bounds again, for a frame below the known safe one.
bool StackNearlyFullAt(uintptr_t here, size_t margin);

// True when fewer than `margin` bytes of the thread's stack remain. The
// evaluator asks on every step, so the usual answer costs a comparison.
inline bool StackNearlyFull(size_t margin) {
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (here > stackRoom.safeAbove && margin <= stackRoom.margin) [[likely]]
    return false;
  return StackNearlyFullAt(here, margin);
}

}  // namespace qjv::basic
