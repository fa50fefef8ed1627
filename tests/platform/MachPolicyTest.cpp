// Mach thread policies on Linux scheduling: a refused call changes nothing.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "platform/MachPolicy.h"

namespace {

struct Scheduling {
  int policy;
  int priority;
  int nice;
  bool operator==(const Scheduling&) const = default;
};

Scheduling Now() {
  struct sched_param param{};
  sched_getparam(0, &param);
  return Scheduling{sched_getscheduler(0), param.sched_priority, getpriority(PRIO_PROCESS, 0)};
}

TEST(MachPolicy, RefusesBadArgumentsAndOtherProcessesThreads) {
  SInt32 word = 0;
  const thread_act_t self = mach_thread_self();
  EXPECT_EQ(self, static_cast<thread_act_t>(gettid()));
  EXPECT_EQ(thread_policy_set(self, THREAD_EXTENDED_POLICY, nullptr, 1), KERN_INVALID_ARGUMENT);
  EXPECT_EQ(thread_policy_set(self, THREAD_EXTENDED_POLICY, &word, 0), KERN_INVALID_ARGUMENT);
  EXPECT_EQ(thread_policy_set(self, 2, &word, 1), KERN_INVALID_ARGUMENT);
  // Thread 1 is init's, never one of ours.
  EXPECT_EQ(thread_policy_set(1, THREAD_EXTENDED_POLICY, &word, 1), KERN_INVALID_ARGUMENT);
  EXPECT_EQ(thread_policy_set(0, THREAD_PRECEDENCE_POLICY, &word, 1), KERN_INVALID_ARGUMENT);
}

// The retrace task's request: fixed scheduling, then importance 20. Either
// it is granted (a real-time policy or a stronger nice value) or it fails
// and the thread is as it was.
TEST(MachPolicy, FixedSchedulingIsGrantedOrLeavesTheThreadAlone) {
  std::thread worker([] {
    const Scheduling before = Now();
    SInt32 timeshare = 0, importance = 20;
    const kern_return_t extended = thread_policy_set(mach_thread_self(), THREAD_EXTENDED_POLICY, &timeshare, 1);
    const Scheduling after = Now();
    if (extended != KERN_SUCCESS) {
      EXPECT_EQ(after, before);
      return;
    }
    EXPECT_TRUE(after.policy == SCHED_FIFO || after.nice < before.nice);
    const kern_return_t precedence =
        thread_policy_set(mach_thread_self(), THREAD_PRECEDENCE_POLICY, &importance, 1);
    if (precedence == KERN_SUCCESS && after.policy == SCHED_FIFO) {
      EXPECT_EQ(Now().priority, 21);
    }
    if (precedence != KERN_SUCCESS) {
      EXPECT_EQ(Now(), after);
    }
    // Back to time sharing is always permitted.
    timeshare = 1;
    EXPECT_EQ(thread_policy_set(mach_thread_self(), THREAD_EXTENDED_POLICY, &timeshare, 1), KERN_SUCCESS);
    EXPECT_EQ(Now().policy, SCHED_OTHER);
  });
  worker.join();
}

TEST(MachPolicy, ANegativeImportanceLowersATimeSharedThread) {
  std::thread worker([] {
    if (getpriority(PRIO_PROCESS, 0) != 0) GTEST_SKIP() << "the tests run with a nice value already";
    SInt32 importance = -5;
    ASSERT_EQ(thread_policy_set(mach_thread_self(), THREAD_PRECEDENCE_POLICY, &importance, 1), KERN_SUCCESS);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 5);
  });
  worker.join();
}

}  // namespace
