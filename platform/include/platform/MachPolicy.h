// Mach thread scheduling policy, mapped onto the host's scheduler.
#pragma once

#include "platform/MacTypes.h"

// What this header declares is the platform library's exported API.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

typedef UInt32 mach_port_t;
typedef mach_port_t thread_act_t;
typedef SInt32 kern_return_t;
typedef UInt32 thread_policy_flavor_t;
typedef SInt32* thread_policy_t;
typedef UInt32 mach_msg_type_number_t;

enum {
  KERN_SUCCESS = 0,
  KERN_INVALID_ARGUMENT = 4,
  KERN_FAILURE = 5,
  THREAD_EXTENDED_POLICY = 1,
  THREAD_PRECEDENCE_POLICY = 3,
};

// The calling thread's port (its kernel thread id).
thread_act_t mach_thread_self(void);
// Extended policy: one word, the time-sharing flag (0 asks for fixed,
// real-time-like scheduling). Precedence policy: one word, the importance.
// Maps onto SCHED_FIFO/SCHED_RR where permitted, else the nearest nice
// value; on failure returns nonzero and changes nothing.
kern_return_t thread_policy_set(thread_act_t thread, thread_policy_flavor_t flavor, thread_policy_t policy_info,
                                mach_msg_type_number_t count);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
