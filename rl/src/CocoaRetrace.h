// Vertical retrace timing of a CocoaDisplay: the wait for the next retrace
// and retrace procedures whose task calls a client function once per frame.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/CoreGraphics.h"
#include "platform/CoreServices.h"
#include "rl/RLDisplay.h"
#include "rl/RLRetrace.h"

// The three retrace operations of a CocoaDisplay.
SInt32 CocoaWaitForVerticalRetrace(CGDirectDisplayID displayID);
// Null on any failure; the code of the failure goes nowhere.
RetraceProc* CocoaInstallVerticalRetraceProcedure(RLDisplay* owner, CGDirectDisplayID displayID,
                                                  void (*procedure)(SInt32), SInt32 refCon);
// Always 0. When it returns, the client's function is never called again,
// and (called from any other thread than the procedure's own) is not
// running. From inside the client's function, the procedure's block goes
// back once that call has returned and the task has ended.
// `lock` is the one that guards the owners' lists of procedures.
SInt32 CocoaDisposeVerticalRetraceProcedure(RetraceProc* procedure, std::mutex& lock);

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

  // The owner is going: no owner from now on. The handle stays valid until
  // it is disposed.
  void Orphan() {
    owner = nullptr;
    nextOfOwner = nullptr;
  }
  // Ends the task: from any other thread, waits until it has stopped (no
  // call of the procedure in progress or to come); from the task's own
  // thread, only marks it, and it ends when the current call returns. Only
  // the first call does anything. TakeTask and EndTask are its two halves,
  // for a caller that must not touch the procedure once the wait begins.
  void StopTask() { EndTask(TakeTask()); }
  MPTaskID TakeTask();
  static void EndTask(MPTaskID task);
  // Whether the calling thread is this procedure's task.
  bool OnOwnTask() const;
  // Disposal from the task's own thread: no further call, and the task
  // gives the block back when it ends. `lock` guards the task's handle
  // against an owner that ends the task meanwhile.
  void DisposeWhenEnded(std::mutex& lock);

 private:
  CGDirectDisplayID displayID;
  // 0 while the loop may run; else the result of the task's mode read.
  std::atomic<SInt32> status;
  // The running task; cleared by the task when it ends by itself.
  std::atomic<MPTaskID> taskID;
  // The task as created, kept on the owner's side: a task that ended by
  // itself still has a thread to be waited for.
  // Exchanged to null by the one StopTask that ends it.
  std::atomic<MPTaskID> createdTask{nullptr};
  // Set on the task's own thread: the task deletes the procedure when its
  // loop ends.
  bool deleteWhenEnded = false;
};

// The stack of a retrace task.
constexpr ByteCount kRetraceTaskStackSize = 16384;

// Task creation for retrace procedures, replaceable so that tests can refuse
// or delay it. Returns the previous function; null restores MPCreateTask.
using RetraceTaskCreator = OSStatus (*)(TaskProc entry, void* parameter, ByteCount stackSize, MPQueueID notifyQueue,
                                        void* terminationParameter1, void* terminationParameter2,
                                        MPTaskOptions options, MPTaskID* task);
RetraceTaskCreator SetRetraceTaskCreator(RetraceTaskCreator creator);
