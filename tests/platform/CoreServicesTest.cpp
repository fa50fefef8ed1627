// Core Services: the Memory Manager with its allocation fault, the clocks,
// delays to absolute deadlines and tasks.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/CoreServices.h"
#include "platform/SimControl.h"

namespace {

uint64_t Ns(UnsignedWide time) { return (static_cast<uint64_t>(time.hi) << 32) | time.lo; }
// The first cast keeps the low 32 bits and the shift supplies the high ones, so 2^32 becomes lo 0
// and hi 1. Ns reverses this.
AbsoluteTime Abs(uint64_t ns) { return NanosecondsToAbsolute(UnsignedWide{static_cast<UInt32>(ns), static_cast<UInt32>(ns >> 32)}); }

TEST(MemoryManager, AllocFailAfterCountsSuccessfulNewPtrCalls) {
  // Two calls may succeed: a uses the first and b the second, so the next NewPtr fails. The handle
  // made in between takes none.
  qjv::sim::SetAllocFailAfter(2);
  Ptr a = NewPtr(16);
  Ptr b = NewPtr(0);  // an empty block still counts and is a block
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(MemError(), noErr);
  // Handles are not counted.
  Handle h = NewHandle(0);
  ASSERT_NE(h, nullptr);
  // Even an empty handle points to a master pointer that is not null.
  EXPECT_NE(*h, nullptr);
  EXPECT_EQ(NewPtr(16), nullptr);
  EXPECT_EQ(MemError(), memFullErr);
  EXPECT_EQ(NewPtr(1), nullptr) << "it keeps failing until reset";
  // A negative count switches the fault off; without this the later allocations would go on
  // failing.
  qjv::sim::SetAllocFailAfter(-1);
  Ptr c = NewPtr(8);
  EXPECT_NE(c, nullptr);
  // A negative size is refused by itself, with the fault switched off.
  EXPECT_EQ(NewPtr(-1), nullptr);
  DisposePtr(a);
  DisposePtr(b);
  DisposePtr(c);
  DisposePtr(nullptr);
  DisposeHandle(h);
  DisposeHandle(nullptr);
}

TEST(MemoryManager, LoadingAConfigurationSetsTheCountdown) {
  qjv::sim::LoadConfig(R"({"screens": [], "alloc_fail_after": 0})");
  EXPECT_EQ(NewPtr(4), nullptr);
  // A configuration that leaves the count out clears the earlier one, so the fault does not carry
  // over to later tests.
  qjv::sim::LoadConfig(R"({"screens": []})");
  Ptr block = NewPtr(4);
  EXPECT_NE(block, nullptr);
  DisposePtr(block);
}

TEST(Clocks, TickCountAndUpTimeAreMonotonicAndAgree) {
  const UInt32 ticks = TickCount();
  const uint64_t start = Ns(UpTime());
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const uint64_t end = Ns(UpTime());
  EXPECT_GE(end - start, 60'000'000u);
  // 60 ms is 3.6 ticks, so at least 3 tick boundaries pass wherever in a tick the sleep began.
  EXPECT_GE(TickCount() - ticks, 3u) << "60 ms is at least 3 sixtieths";
  // 60 * 3600 is 216000 ticks, one hour. A count taken from the machine's start would usually be
  // larger.
  EXPECT_LT(TickCount(), 60u * 3600u) << "counted from the process start";
}

// Delay sleeps to the start of a later tick and reports the count there.
TEST(Clocks, DelayWaitsForTheTickCountToAdvance) {
  for (UInt32 ticks : {0u, 1u, 3u}) {
    SCOPED_TRACE(ticks);
    const UInt32 before = TickCount();
    UInt32 final = 0;
    Delay(ticks, &final);
    // Unsigned subtraction gives the ticks that passed. A delay of 0 may return within the same
    // tick.
    EXPECT_GE(final - before, ticks);
    EXPECT_GE(TickCount(), final);
  }
  // The caller may pass null when the final count is not wanted.
  Delay(1, nullptr);
}

TEST(Clocks, AbsoluteTimeIsNanosecondsAndAddsWithCarry) {
  // The low half is full, so adding 1 must carry: lo returns to 0 and hi becomes 1.
  const AbsoluteTime a = Abs(0xFFFFFFFFull);
  const AbsoluteTime sum = AddAbsoluteToAbsolute(a, Abs(1));
  EXPECT_EQ(sum.lo, 0u);
  EXPECT_EQ(sum.hi, 1u);
  EXPECT_EQ(Ns(AbsoluteToNanoseconds(Abs(123456789012ull))), 123456789012ull);
}

TEST(MPDelayUntil, SleepsToTheAbsoluteDeadline) {
  const uint64_t start = Ns(UpTime());
  AbsoluteTime deadline = Abs(start + 30'000'000);
  EXPECT_EQ(MPDelayUntil(&deadline), noErr);
  EXPECT_GE(Ns(UpTime()), start + 30'000'000);
  // A deadline in the past returns at once; a null one is refused.
  AbsoluteTime past = Abs(start);
  EXPECT_EQ(MPDelayUntil(&past), noErr);
  EXPECT_NE(MPDelayUntil(nullptr), noErr);
}

// Filled in by the task and read by the test's thread, hence the atomics. It lives on the test's
// stack, so the task must have ended before the test returns.
struct TaskProbe {
  std::atomic<int> started{0};
  std::atomic<OSStatus> delayResult{1};
  std::atomic<size_t> stackSize{0};
  std::atomic<bool> sawTaskID{false};
  MPTaskID id = nullptr;
  std::atomic<bool> terminating{false};
};

// Records its stack size and then sleeps for an hour.
OSStatus SleepingTask(void* parameter) {
  auto* probe = static_cast<TaskProbe*>(parameter);
  pthread_attr_t attributes;
  // Reads the attributes of the running thread, which gives the real stack size and not just the
  // one requested. They must be destroyed after use.
  pthread_getattr_np(pthread_self(), &attributes);
  size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  probe->stackSize = size;
  // Set after the stack size, so whoever sees it also sees the size.
  probe->started = 1;
  AbsoluteTime deadline = AddAbsoluteToAbsolute(UpTime(), Abs(3600ull * 1'000'000'000ull));
  // The hour is far longer than the test, so in practice this returns only because termination
  // wakes it.
  probe->delayResult = MPDelayUntil(&deadline);
  probe->terminating = MPTaskIsTerminating();
  return 0;
}

TEST(MPTask, TerminateWakesASleepingTaskAndWaitsForIt) {
  TaskProbe probe;
  MPTaskID task = nullptr;
  ASSERT_EQ(MPCreateTask(SleepingTask, &probe, 16384, nullptr, nullptr, nullptr, 0, &task), noErr);
  ASSERT_NE(task, nullptr);
  while (probe.started.load() == 0) std::this_thread::yield();
  EXPECT_EQ(MPTerminateTask(task, 0), noErr);
  // The thread has ended: its results are all in.
  EXPECT_EQ(probe.delayResult.load(), kMPTaskAbortedErr);
  EXPECT_TRUE(probe.terminating.load());
#if !defined(QJV_SANITIZE_ADDRESS) && !defined(QJV_SANITIZE_THREAD)
  EXPECT_GE(probe.stackSize.load(), 16384u);
  EXPECT_LT(probe.stackSize.load(), 16384u + 128u * 1024u) << "about the size asked for";
#endif
  EXPECT_EQ(MPTerminateTask(task, 0), kMPInsufficientResourcesErr) << "an ended task is unknown";
  EXPECT_EQ(MPTerminateTask(nullptr, 0), kMPInsufficientResourcesErr);
  EXPECT_FALSE(MPTaskIsTerminating()) << "not a task";
}

// Ignores the abort and keeps delaying, as a loop that checks nothing would.
OSStatus StubbornTask(void* parameter) {
  // The loop has no exit of its own. Once the abort is pending, the task can end only from within
  // the calls it makes.
  auto* calls = static_cast<std::atomic<int>*>(parameter);
  for (;;) {
    AbsoluteTime deadline = AddAbsoluteToAbsolute(UpTime(), Abs(1'000'000));
    MPDelayUntil(&deadline);
    ++*calls;
  }
  return 0;
}

TEST(MPTask, ATaskThatIgnoresTheAbortStillEnds) {
  std::atomic<int> calls{0};
  MPTaskID task = nullptr;
  ASSERT_EQ(MPCreateTask(StubbornTask, &calls, 65536, nullptr, nullptr, nullptr, 0, &task), noErr);
  while (calls.load() < 2) std::this_thread::yield();
  EXPECT_EQ(MPTerminateTask(task, 0), noErr);
  const int after = calls.load();
  // At about 1 ms a round, a task still alive would add several calls in this time.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(calls.load(), after) << "the task runs no further";
}

struct IdProbe {
  MPTaskID* where;
  bool markItself;
  std::atomic<bool> known{false};
  std::atomic<bool> done{false};
};

// Sees its own identifier already stored, then (when asked to) marks itself,
// and returns.
OSStatus SelfEndingTask(void* parameter) {
  auto* probe = static_cast<IdProbe*>(parameter);
  probe->known = *probe->where != nullptr;
  if (probe->markItself) {
    MPTerminateTask(*probe->where, 0);
    probe->known = probe->known && MPTaskIsTerminating();
  }
  probe->done = true;
  return 0;
}

// A task that returns on its own is still joined by a later terminate; one
// that terminated itself has nobody to wait for it, lets go of its own
// thread, and is no longer known.
TEST(MPTask, TheIdentifierIsStoredBeforeTheTaskRunsAndAnEndedTaskCanStillBeJoined) {
  for (bool markItself : {false, true}) {
    SCOPED_TRACE(markItself ? "terminated itself" : "returned");
    MPTaskID task = nullptr;
    IdProbe probe{&task, markItself};
    ASSERT_EQ(MPCreateTask(SelfEndingTask, &probe, 16384, nullptr, nullptr, nullptr, 0, &task), noErr);
    while (!probe.done.load()) std::this_thread::yield();
    EXPECT_TRUE(probe.known.load());
    EXPECT_EQ(MPTerminateTask(task, 0), markItself ? OSStatus{kMPInsufficientResourcesErr} : OSStatus{noErr});
  }
}

TEST(MPTask, BadArgumentsCreateNothing) {
  // A value other than null, so the variable does not look like one already cleared by a failed
  // call.
  MPTaskID task = reinterpret_cast<MPTaskID>(1);
  EXPECT_NE(MPCreateTask(nullptr, nullptr, 16384, nullptr, nullptr, nullptr, 0, &task), noErr);
  EXPECT_NE(MPCreateTask(SleepingTask, nullptr, 16384, nullptr, nullptr, nullptr, 0, nullptr), noErr);
}

}  // namespace
