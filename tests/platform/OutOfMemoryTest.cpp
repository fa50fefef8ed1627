// Out of memory inside the platform's C entry points: each answers a
// failure (or nothing) and no exception reaches its caller. Every global
// allocation of this program can be made to fail, one at a time, so it runs
// as a program of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/CoreFoundation.h"
#include "platform/CoreGraphics.h"
#include "platform/CoreServices.h"
#include "platform/SimControl.h"

namespace {

// The allocation to fail, counted from 0; -1: none.
std::atomic<int> failAllocation{-1};

bool FailThisOne() {
  int left = failAllocation.load();
  while (left >= 0) {
    if (failAllocation.compare_exchange_weak(left, left - 1)) return left == 0;
  }
  return false;
}

}  // namespace

// The replacements below are one family: what they take, they give back.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (FailThisOne()) throw std::bad_alloc();
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

// What a client does on a screen it has not looked at before: find it, list
// its modes, read the current one, switch, read and set gamma, make
// dictionaries and arrays of its own.
// Answers whether the capture it took was let go.
bool UseTheScreens() {
  CGDirectDisplayID id = 0;
  CGDisplayCount found = 0;
  CGGetDisplaysWithRect(CGRect{{0, 0}, {1, 1}}, 1, &id, &found);
  CFArrayRef modes = CGDisplayAvailableModes(id);
  CGDisplayCurrentMode(id);
  CGDisplayBounds(id);
  if (modes != nullptr && CFArrayGetCount(modes) > 1)
    CGDisplaySwitchToMode(id, static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(modes, 1)));
  float red[256], green[256], blue[256];
  UInt32 count = 0;
  if (CGGetDisplayTransferByTable(id, 256, red, green, blue, &count) == kCGErrorSuccess && count != 0)
    CGSetDisplayTransferByTable(id, count, red, green, blue);
  const bool captured = CGDisplayCapture(id) == kCGErrorSuccess;
  const bool released = CGDisplayRelease(id) == kCGErrorSuccess;
  CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, nullptr);
  CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, nullptr, nullptr);
  const SInt32 value = 7;
  CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
  if (dictionary != nullptr && number != nullptr) CFDictionarySetValue(dictionary, CFSTR("Mode"), number);
  if (array != nullptr && number != nullptr) CFArrayAppendValue(array, number);
  if (number != nullptr) CFRelease(number);
  if (dictionary != nullptr) CFRelease(dictionary);
  if (array != nullptr) CFRelease(array);
  return !captured || released;
}

TEST(OutOfMemory, NoExceptionLeavesTheEntryPoints) {
  int failed = 0;
  for (int n = 0; n < 5000; ++n) {
    qjv::sim::LoadDefault();
    failAllocation = n;
    bool threw = false;
    bool letGo = true;
    try {
      letGo = UseTheScreens();
    } catch (...) {
      threw = true;
    }
    const bool reached = failAllocation.exchange(-1) < 0;
    EXPECT_FALSE(threw) << "allocation " << n;
    // A capture answered as let go is.
    if (letGo) {
      EXPECT_FALSE(CGDisplayIsCaptured(1)) << "allocation " << n;
    }
    if (!reached) break;  // every allocation of the calls has been failed once
    ++failed;
  }
  EXPECT_GT(failed, 10);
  // And the screens still answer afterwards.
  qjv::sim::LoadDefault();
  EXPECT_NE(CGDisplayAvailableModes(1), nullptr);
}

}  // namespace
