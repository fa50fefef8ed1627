// The C entry points of the platform answer a failure instead of letting an
// exception (out of memory, mostly) travel into a caller that cannot take
// one: a C client, or the plug-in, whose calls expect status codes.
#pragma once

#include <new>
#include <utility>

#include "platform/Diagnostics.h"

namespace qjv::platform {

// Runs `body` and answers what it answers, or `failed` when it throws. Memory
// that ran out is said (once per process), so that the caller's report of
// the failure that follows has its cause beside it.
template <class Result, class Body>
Result NoThrow(Result failed, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
    return failed;
  } catch (...) {
    return failed;
  }
}

// The same for a body without an answer: an exception is dropped.
template <class Body>
void NoThrow(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
  } catch (...) {
  }
}

}  // namespace qjv::platform
