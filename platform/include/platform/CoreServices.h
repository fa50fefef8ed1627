// A subset of Core Services: the Memory Manager, the tick count, absolute
// time, Multiprocessing Services tasks and delays, and the folder manager.
#pragma once

#include "platform/CoreFoundation.h"
#include "platform/MacTypes.h"

// What this header declares is the platform library's exported API.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

// Memory Manager. NewPtr gives a non-relocatable block or null; DisposePtr
// and DisposeHandle of null do nothing. A handle is a pointer to a block
// pointer; NewHandle(0) gives a handle to an empty block.
Ptr NewPtr(Size byteCount);
void DisposePtr(Ptr block);
Handle NewHandle(Size byteCount);
void DisposeHandle(Handle handle);
// MemError: the result of the last Memory Manager call (0, or -108 for no memory).
OSErr MemError(void);
enum { memFullErr = -108 };

// Sixtieths of a second since the process started; monotonic.
UInt32 TickCount(void);
// Sleeps until the tick count has advanced by numTicks from its value at the
// call, that is until the start of that tick (Delay(1) ends at the next tick,
// however little of the current one is left). Stores the tick count at the
// end through finalTicks when it is not null.
void Delay(UInt32 numTicks, UInt32* finalTicks);

// Absolute time: nanoseconds of the monotonic clock.
AbsoluteTime UpTime(void);
Nanoseconds AbsoluteToNanoseconds(AbsoluteTime time);
AbsoluteTime NanosecondsToAbsolute(Nanoseconds time);
AbsoluteTime AddAbsoluteToAbsolute(AbsoluteTime left, AbsoluteTime right);

// Multiprocessing Services.
typedef struct OpaqueMPTaskID* MPTaskID;
typedef struct OpaqueMPQueueID* MPQueueID;
typedef UInt32 MPTaskOptions;
typedef OSStatus (*TaskProc)(void* parameter);
enum { kMPTimeoutErr = -29296, kMPTaskAbortedErr = -29297, kMPInsufficientResourcesErr = -29298 };

// Sleeps the calling thread until the absolute deadline. A task that is
// being terminated is woken at once (the call then returns kMPTaskAbortedErr).
OSStatus MPDelayUntil(AbsoluteTime* deadline);
// Starts a preemptive thread running entry(parameter) with the stack size
// asked for; stores its identifier through task before the thread starts.
OSStatus MPCreateTask(TaskProc entry, void* parameter, ByteCount stackSize, MPQueueID notifyQueue,
                      void* terminationParameter1, void* terminationParameter2, MPTaskOptions options,
                      MPTaskID* task);
// Asks the task to stop, wakes it from MPDelayUntil and waits until its
// thread has ended. Called from the task itself it only marks it, and the
// task's thread is let go of when its entry returns. Returns 0, or
// kMPInsufficientResourcesErr for an unknown task.
OSStatus MPTerminateTask(MPTaskID task, OSStatus terminationStatus);
// True when the calling task has been asked to stop.
Boolean MPTaskIsTerminating(void);

// Folder manager: the frameworks folder ('fram') of a domain.
enum { kOnAppropriateDisk = -32767, kFrameworksFolderType = 0x6672616D, fnfErr = -43 };
OSErr FSFindFolder(SInt16 vRefNum, OSType folderType, Boolean createFolder, struct FSRef* foundRef);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
