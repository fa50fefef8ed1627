// Vertical retrace timing of a CocoaDisplay: the wait for the next retrace
// and retrace procedures whose task calls a client function once per frame.
#pragma once

#include <atomic>

#include "platform/CoreGraphics.h"
#include "platform/CoreServices.h"
#include "rl/RLDisplay.h"
#include "rl/RLRetrace.h"

// The three retrace operations of a CocoaDisplay.
SInt32 CocoaWaitForVerticalRetrace(CGDirectDisplayID displayID);
// Null on any failure; the code of the failure goes nowhere.
RetraceProc* CocoaInstallVerticalRetraceProcedure(RLDisplay* owner, CGDirectDisplayID displayID,
                                                  void (*procedure)(SInt32), SInt32 refCon);
// Always 0. When it returns, the client's function is not running and is
// never called again. Must not be called from inside that function.
SInt32 CocoaDisposeVerticalRetraceProcedure(RetraceProc* procedure);

// A retrace procedure on a display: owns one task that runs the timing loop
// at raised priority and calls RetraceFunction once per frame.
class CocoaRetraceProc : public RetraceProc {
 public:
  // Throws a status code as a long: kRLNoRefreshRate when the display's
  // refresh rate is missing or reads as 0, the platform's code when the task
  // cannot be created, or the task's own mode-read result when that has
  // already failed. Nothing is left running when it throws.
  CocoaRetraceProc(RLDisplay* owner, CGDirectDisplayID displayID, void (*procedure)(SInt32), SInt32 refCon);
  // Stops the task and waits for its thread to end.
  ~CocoaRetraceProc() override;

  // The task's entry; the parameter is the CocoaRetraceProc.
  static OSStatus MPTaskProcedure(void* parameter);

  RLDisplay* Owner() const { return owner; }
  // The next procedure of the same owner (kept by the owner's CocoaDisplay).
  CocoaRetraceProc* nextOfOwner = nullptr;

 private:
  CGDirectDisplayID displayID;
  // 0 while the loop may run; else the result of the task's mode read.
  std::atomic<SInt32> status;
  // The running task; cleared by the task when it ends by itself.
  std::atomic<MPTaskID> taskID;
  // The task as created, kept on the owner's side: a task that ended by
  // itself still has a thread to be waited for.
  MPTaskID createdTask = nullptr;
};

// The stack of a retrace task.
constexpr ByteCount kRetraceTaskStackSize = 16384;

// Task creation for retrace procedures, replaceable so that tests can refuse
// or delay it. Returns the previous function; null restores MPCreateTask.
using RetraceTaskCreator = OSStatus (*)(TaskProc entry, void* parameter, ByteCount stackSize, MPQueueID notifyQueue,
                                        void* terminationParameter1, void* terminationParameter2,
                                        MPTaskOptions options, MPTaskID* task);
RetraceTaskCreator SetRetraceTaskCreator(RetraceTaskCreator creator);
