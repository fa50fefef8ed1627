// How much of the running thread's stack is left, so that deep recursion in
// a program becomes an error of the program rather than a crash.
#pragma once

#include <cstddef>

namespace qjv::basic {

// True when fewer than `margin` bytes of the thread's stack remain.
bool StackNearlyFull(size_t margin);

}  // namespace qjv::basic
