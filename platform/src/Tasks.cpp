// Multiprocessing Services: preemptive tasks on POSIX threads, and delays
// until an absolute deadline on the monotonic clock.
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/CoreServices.h"

#include "NoThrow.h"

using qjv::platform::NoThrow;

struct OpaqueMPTaskID {
  TaskProc entry = nullptr;
  void* parameter = nullptr;
  pthread_t thread{};
  // Wakes the task from MPDelayUntil when it is asked to stop.
  std::mutex lock;
  std::condition_variable wake;
  std::atomic<bool> stopping{false};
  // Set on the task's own thread once it has been told it is aborted.
  bool told = false;
  // Terminated from its own thread: nobody waits for it, so the thread lets
  // go of itself and of this record when its entry returns.
  bool detached = false;
};

namespace {

thread_local OpaqueMPTaskID* currentTask = nullptr;

// Tasks not yet terminated. Never freed: tasks may outlive every static.
std::mutex& TasksLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::set<OpaqueMPTaskID*>& Tasks() {
  static auto* tasks = new std::set<OpaqueMPTaskID*>;
  return *tasks;
}

// Sanitizer runtimes take far more stack per frame than plain code; a stack
// sized for plain code would overflow under them.
#if defined(QJV_SANITIZE_ADDRESS) || defined(QJV_SANITIZE_THREAD)
constexpr size_t kSanitizerStackMargin = 1u << 20;
#else
constexpr size_t kSanitizerStackMargin = 0;
#endif

void* TaskStart(void* argument) {
  auto* task = static_cast<OpaqueMPTaskID*>(argument);
  currentTask = task;
  task->entry(task->parameter);
  currentTask = nullptr;
  if (task->detached) {
    ::pthread_detach(::pthread_self());
    delete task;
  }
  return nullptr;
}

uint64_t ToNanoseconds(const AbsoluteTime& time) { return (static_cast<uint64_t>(time.hi) << 32) | time.lo; }

// Sleeps a thread that is not a task until the deadline.
void SleepUntil(uint64_t deadline) {
  struct timespec when;
  when.tv_sec = static_cast<time_t>(deadline / 1000000000u);
  when.tv_nsec = static_cast<long>(deadline % 1000000000u);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
  }
}

// A terminated task is told once that its delay was cut short. One that
// keeps delaying after that has ignored the request, and its thread ends
// there, so that MPTerminateTask's wait always ends.
OSStatus Aborted(OpaqueMPTaskID* task) {
  if (task->told) ::pthread_exit(nullptr);
  task->told = true;
  return kMPTaskAbortedErr;
}

}  // namespace

extern "C" {

OSStatus MPDelayUntil(AbsoluteTime* deadline) {
  if (deadline == nullptr) return -50;  // paramErr
  const uint64_t until = ToNanoseconds(*deadline);
  OpaqueMPTaskID* task = currentTask;
  if (task == nullptr) {
    SleepUntil(until);
    return noErr;
  }
  // steady_clock is CLOCK_MONOTONIC, the clock of UpTime.
  const std::chrono::steady_clock::time_point wakeAt{std::chrono::nanoseconds(until)};
  std::unique_lock<std::mutex> guard(task->lock);
  task->wake.wait_until(guard, wakeAt, [task] { return task->stopping.load(); });
  if (task->stopping.load()) {
    guard.unlock();
    return Aborted(task);
  }
  return noErr;
}

OSStatus MPCreateTask(TaskProc entry, void* parameter, ByteCount stackSize, MPQueueID, void*, void*, MPTaskOptions,
                      MPTaskID* task) {
  return NoThrow<OSStatus>(OSStatus{kMPInsufficientResourcesErr}, [&]() -> OSStatus {
    if (entry == nullptr || task == nullptr) return -50;  // paramErr
    auto* created = new OpaqueMPTaskID;
    created->entry = entry;
    created->parameter = parameter;

    // The stack asked for, raised to the system's minimum when smaller.
    size_t size = std::max(static_cast<size_t>(stackSize), static_cast<size_t>(PTHREAD_STACK_MIN));
    size += kSanitizerStackMargin;

    {
      std::lock_guard<std::mutex> guard(TasksLock());
      Tasks().insert(created);
    }
    *task = created;  // known to the caller before the thread runs

    int error = EINVAL;
    for (int attempt = 0; attempt < 2 && error == EINVAL; ++attempt) {
      pthread_attr_t attributes;
      ::pthread_attr_init(&attributes);
      error = ::pthread_attr_setstacksize(&attributes, size);
      if (error == 0) error = ::pthread_create(&created->thread, &attributes, TaskStart, created);
      ::pthread_attr_destroy(&attributes);
      // The C library keeps thread-local storage on the stack too; a size that
      // leaves no room for it is refused, so retry once with room for it.
      size += 64 * 1024;
    }
    if (error != 0) {
      {
        std::lock_guard<std::mutex> guard(TasksLock());
        Tasks().erase(created);
      }
      *task = nullptr;
      delete created;
      return kMPInsufficientResourcesErr;
    }
    return noErr;
  });
}

OSStatus MPTerminateTask(MPTaskID task, OSStatus) {
  if (task == nullptr) return kMPInsufficientResourcesErr;
  if (task == currentTask) {
    // From the task itself: only the mark; its thread ends when it returns.
    // Unless another caller has claimed it already (and waits for it), the
    // task is claimed here and lets go of itself at its end.
    std::lock_guard<std::mutex> guard(TasksLock());
    if (Tasks().erase(task) != 0) task->detached = true;
    task->stopping.store(true);
    return noErr;
  }
  {
    // Claim the task, so that only one caller waits for it.
    std::lock_guard<std::mutex> guard(TasksLock());
    if (Tasks().erase(task) == 0) return kMPInsufficientResourcesErr;
  }
  {
    std::lock_guard<std::mutex> guard(task->lock);
    task->stopping.store(true);
  }
  task->wake.notify_all();
  ::pthread_join(task->thread, nullptr);
  delete task;
  return noErr;
}

Boolean MPTaskIsTerminating(void) { return currentTask != nullptr && currentTask->stopping.load(); }

}  // extern "C"
