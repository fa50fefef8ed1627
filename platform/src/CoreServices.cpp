// Core Services: the Memory Manager, the tick count and absolute time.
#include "platform/CoreServices.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "Clock.h"
#include "Memory.h"

namespace qjv::platform {

namespace {

// NewPtr calls that may still succeed; negative: no limit.
std::atomic<int32_t> allocationsLeft{-1};
std::atomic<void (*)()> beforeFirstAllocation{nullptr};
thread_local OSErr lastMemoryError = noErr;

// Takes one allocation from the countdown; false when it has run out.
bool TakeAllocation() {
  int32_t left = allocationsLeft.load();
  while (left >= 0) {
    if (left == 0) return false;
    if (allocationsLeft.compare_exchange_weak(left, left - 1)) return true;
  }
  return true;
}

// A handle's master pointer sits in a block of its own.
struct HandleBlock {
  char* master;
};

}  // namespace

void SetAllocFailAfter(int32_t n) { allocationsLeft.store(n < 0 ? -1 : n); }

void SetBeforeFirstAllocation(void (*hook)()) { beforeFirstAllocation.store(hook); }

}  // namespace qjv::platform

using qjv::platform::lastMemoryError;

extern "C" {

Ptr NewPtr(Size byteCount) {
  static std::once_flag first;
  std::call_once(first, [] {
    if (auto hook = qjv::platform::beforeFirstAllocation.load()) hook();
  });
  if (byteCount < 0 || !qjv::platform::TakeAllocation()) {
    lastMemoryError = memFullErr;
    return nullptr;
  }
  // A block of 0 bytes is still a distinct block.
  Ptr block = static_cast<Ptr>(std::malloc(byteCount > 0 ? static_cast<size_t>(byteCount) : 1));
  lastMemoryError = block != nullptr ? OSErr{noErr} : OSErr{memFullErr};
  return block;
}

void DisposePtr(Ptr block) {
  std::free(block);
  lastMemoryError = noErr;
}

Handle NewHandle(Size byteCount) {
  if (byteCount < 0) {
    lastMemoryError = memFullErr;
    return nullptr;
  }
  auto* holder = static_cast<qjv::platform::HandleBlock*>(std::malloc(sizeof(qjv::platform::HandleBlock)));
  if (holder == nullptr) {
    lastMemoryError = memFullErr;
    return nullptr;
  }
  holder->master = static_cast<char*>(std::malloc(byteCount > 0 ? static_cast<size_t>(byteCount) : 1));
  if (holder->master == nullptr) {
    std::free(holder);
    lastMemoryError = memFullErr;
    return nullptr;
  }
  lastMemoryError = noErr;
  return &holder->master;
}

void DisposeHandle(Handle handle) {
  lastMemoryError = noErr;
  if (handle == nullptr) return;
  std::free(*handle);
  std::free(reinterpret_cast<qjv::platform::HandleBlock*>(handle));
}

OSErr MemError(void) { return lastMemoryError; }

UInt32 TickCount(void) {
  const uint64_t elapsed = qjv::platform::NowNanoseconds() - qjv::platform::ProcessStartNanoseconds();
  return static_cast<UInt32>(elapsed * 60u / 1000000000u);
}

void Delay(UInt32 numTicks, UInt32* finalTicks) {
  const uint64_t start = qjv::platform::ProcessStartNanoseconds();
  const uint64_t tick = (qjv::platform::NowNanoseconds() - start) * 60u / 1000000000u + numTicks;
  // The first nanosecond at which TickCount reads `tick`.
  const uint64_t deadline = start + (tick * 1000000000u + 59u) / 60u;
  struct timespec when;
  when.tv_sec = static_cast<time_t>(deadline / 1000000000u);
  when.tv_nsec = static_cast<long>(deadline % 1000000000u);
  // A signal cuts the sleep short; the rest of it is slept.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
  }
  if (finalTicks != nullptr) *finalTicks = TickCount();
}

static AbsoluteTime FromNanoseconds(uint64_t nanoseconds) {
  return AbsoluteTime{static_cast<UInt32>(nanoseconds & 0xFFFFFFFFu), static_cast<UInt32>(nanoseconds >> 32)};
}

static uint64_t ToNanoseconds(UnsignedWide time) { return (static_cast<uint64_t>(time.hi) << 32) | time.lo; }

AbsoluteTime UpTime(void) { return FromNanoseconds(qjv::platform::NowNanoseconds()); }

Nanoseconds AbsoluteToNanoseconds(AbsoluteTime time) { return time; }

AbsoluteTime NanosecondsToAbsolute(Nanoseconds time) { return time; }

AbsoluteTime AddAbsoluteToAbsolute(AbsoluteTime left, AbsoluteTime right) {
  return FromNanoseconds(ToNanoseconds(left) + ToNanoseconds(right));
}

}  // extern "C"
