// Mach thread policies mapped onto Linux scheduling. A fixed (not
// time-shared) thread gets SCHED_FIFO where the process may use it, else the
// strongest nice value it may take; the importance sets the real-time
// priority or the nice value. Nothing changes when a call fails.
#include "platform/MachPolicy.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

// Only threads of this process may be changed: a port naming any other
// thread of the system is refused.
bool IsOwnThread(pid_t thread) {
  if (thread <= 0) return false;
  struct stat info;
  return ::stat(("/proc/self/task/" + std::to_string(thread)).c_str(), &info) == 0;
}

// The real-time priority for an importance: 1 plus the importance, within
// the policy's range.
int FifoPriority(SInt32 importance) {
  const int low = ::sched_get_priority_min(SCHED_FIFO);
  const int high = ::sched_get_priority_max(SCHED_FIFO);
  return std::clamp(1 + importance, low, high);
}

// The nice value for an importance: 0 for none, -1 per 3 steps up to -20;
// a negative importance lowers the thread down to 19.
int NiceFor(SInt32 importance) {
  if (importance >= 0) return -std::min(20, importance / 3 + (importance > 0 ? 1 : 0));
  return std::min(19, -importance);
}

int CurrentNice(pid_t thread) {
  errno = 0;
  int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  return errno == 0 ? nice : 0;
}

// Gives the thread the strongest nice value from -20 up to `weakest` that
// is permitted; false when none is.
bool StrongestNice(pid_t thread, int weakest) {
  for (int nice = -20; nice <= weakest; ++nice)
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) == 0) return true;
  return false;
}

kern_return_t SetExtended(pid_t thread, SInt32 timeshare) {
  const int policy = ::sched_getscheduler(thread);
  if (policy < 0) return KERN_INVALID_ARGUMENT;
  if (timeshare != 0) {
    if (policy == SCHED_OTHER || policy == SCHED_BATCH || policy == SCHED_IDLE) return KERN_SUCCESS;
    struct sched_param param{};
    param.sched_priority = 0;
    return ::sched_setscheduler(thread, SCHED_OTHER, &param) == 0 ? KERN_SUCCESS : KERN_FAILURE;
  }
  if (policy == SCHED_FIFO || policy == SCHED_RR) return KERN_SUCCESS;
  struct sched_param param{};
  // The lowest real-time priority; the precedence policy sets the importance.
  param.sched_priority = FifoPriority(0);
  if (::sched_setscheduler(thread, SCHED_FIFO, &param) == 0) return KERN_SUCCESS;
  // No real-time scheduling here: the nearest is the strongest nice value
  // permitted, if that is stronger than what the thread has.
  const int now = CurrentNice(thread);
  if (now > -20 && StrongestNice(thread, now - 1)) return KERN_SUCCESS;
  return KERN_FAILURE;
}

kern_return_t SetPrecedence(pid_t thread, SInt32 importance) {
  const int policy = ::sched_getscheduler(thread);
  if (policy < 0) return KERN_INVALID_ARGUMENT;
  if (policy == SCHED_FIFO || policy == SCHED_RR) {
    struct sched_param param{};
    param.sched_priority = FifoPriority(importance);
    return ::sched_setparam(thread, &param) == 0 ? KERN_SUCCESS : KERN_FAILURE;
  }
  const int wanted = NiceFor(importance);
  const int now = CurrentNice(thread);
  if (wanted == now) return KERN_SUCCESS;
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), wanted) == 0) return KERN_SUCCESS;
  // A stronger value than permitted: take the strongest permitted between
  // the wanted one and the present one, if any.
  if (wanted < now && StrongestNice(thread, now - 1)) return KERN_SUCCESS;
  return KERN_FAILURE;
}

}  // namespace

extern "C" {

thread_act_t mach_thread_self(void) { return static_cast<thread_act_t>(::syscall(SYS_gettid)); }

kern_return_t thread_policy_set(thread_act_t thread, thread_policy_flavor_t flavor, thread_policy_t policy_info,
                                mach_msg_type_number_t count) {
  if (policy_info == nullptr || count < 1) return KERN_INVALID_ARGUMENT;
  const pid_t tid = static_cast<pid_t>(thread);
  if (!IsOwnThread(tid)) return KERN_INVALID_ARGUMENT;
  switch (flavor) {
    case THREAD_EXTENDED_POLICY: return SetExtended(tid, policy_info[0]);
    case THREAD_PRECEDENCE_POLICY: return SetPrecedence(tid, policy_info[0]);
    default: return KERN_INVALID_ARGUMENT;
  }
}

}  // extern "C"
