// Vertical retrace timing of a CocoaDisplay on the beam position, absolute
// time and Multiprocessing Services tasks.
#include "CocoaRetrace.h"

#include <algorithm>

#include "rl/RLModeDictionary.h"
#include "RetraceTiming.h"

namespace {

std::atomic<RetraceTaskCreator> taskCreator{&MPCreateTask};

// The margin of a thread's first wait, before it knows how late its sleeps
// end, and the least margin of any (seconds).
constexpr double kFirstWaitMargin = 300e-6;
constexpr double kLeastWaitMargin = 50e-6;
// The longest a wait goes on, after landing on the blank by the beam, for
// the server's report of that blank: an eighth of a frame, at most 2 ms.
constexpr double kReportWaitShare = 0.125;
constexpr double kMostReportWait = 2e-3;

// The procedure whose loop runs on this thread; null elsewhere.
thread_local const CocoaRetraceProc* runningProcedure = nullptr;

// The beam, the clock and the sleep of the platform. A sleep is cut short
// when the task it runs on is being terminated.
struct PlatformRetraceSource {
  CGDirectDisplayID display;

  UInt32 Beam() { return CGDisplayBeamPosition(display); }
  double BeamUncertainty() { return CGDisplayBeamUncertainty(display); }
  AbsoluteTime Now() { return UpTime(); }
  bool SleepUntil(AbsoluteTime when) { return MPDelayUntil(&when) == noErr && !MPTaskIsTerminating(); }
  bool SpinUntil(AbsoluteTime when) {
    const UInt64 until = (static_cast<UInt64>(when.hi) << 32) | when.lo;
    for (;;) {
      const AbsoluteTime now = UpTime();
      if (((static_cast<UInt64>(now.hi) << 32) | now.lo) >= until) return true;
      if (MPTaskIsTerminating()) return false;
    }
  }
};

// The current mode of the display as a record; its extraction result, or
// kRLNoModeInfo when the display has no current mode.
SInt32 ReadCurrentMode(CGDirectDisplayID displayID, RLInfo* mode) {
  ClearMemory(mode, sizeof(RLInfo));
  CFDictionaryRef current = CGDisplayCurrentMode(displayID);
  if (current == nullptr) return kRLNoModeInfo;
  return ExtractModeDictionaryInfo(current, mode);
}

// The current refresh rate read as a whole number; 0 when there is none.
// An inexact read (59.94 Hz reads as 59) still gives a usable rate.
SInt32 ReadRefreshRate(CGDirectDisplayID displayID) {
  CFDictionaryRef current = CGDisplayCurrentMode(displayID);
  if (current == nullptr) return 0;
  const void* value = CFDictionaryGetValue(current, kRLDisplayRefreshRate);
  if (value == nullptr) return 0;
  SInt32 rate = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &rate);
  return rate;
}

}  // namespace

RetraceTaskCreator SetRetraceTaskCreator(RetraceTaskCreator creator) {
  return taskCreator.exchange(creator != nullptr ? creator : &MPCreateTask);
}

SInt32 CocoaWaitForVerticalRetrace(CGDirectDisplayID displayID) {
  RLInfo mode;
  const SInt32 result = ReadCurrentMode(displayID, &mode);
  if (result != 0) return result;
  if (mode.refreshRate == 0) return kRLNoRefreshRate;
  const RetraceTiming timing = RetraceTiming::FromMode(mode, CGDisplayVerticalTotal(displayID));
  PlatformRetraceSource source{displayID};
  // How late this thread's sleeps end, learned over its waits: the margin
  // it wakes before the blank by, to read the beam onto it.
  thread_local LatenessFilter waking;
  const double most = std::min(RetraceSchedule::kMostMargin, timing.period * RetraceSchedule::kMostMarginShare);
  const double margin = waking.count() == 0 ? std::min(kFirstWaitMargin, most)
                                            : std::clamp(waking.Quantile(RetraceSchedule::kMarginQuantile),
                                                         kLeastWaitMargin, most);
  // Where this thread's last wait on this display ended. Between two waits
  // the estimate of the server's blanks may move a little later, so right
  // after a wait ended on a blank the beam can read just above the bottom
  // line again; landing there would give that frame twice. A landing within
  // half a frame of the last end is on the same blank: the wait goes on to
  // the next one.
  thread_local CGDirectDisplayID lastDisplay = 0;
  thread_local double lastEnd = -1.0;
  const UInt32 beam = source.Beam();
  if (LandOnBlank(timing, source, beam, source.Now(), margin, &waking) != Landing::kLanded) return 0;
  if (lastDisplay == displayID && lastEnd >= 0.0 &&
      AbsoluteToSeconds(source.Now()) - lastEnd < timing.period / 2 &&
      LandOnBlank(timing, source, source.Beam(), source.Now(), margin, &waking) != Landing::kLanded)
    return 0;
  // The beam comes from an estimate of the server's blanks, which lies a
  // little before or after the blank the server reports. Where the server
  // reports each blank, the wait ends only once its report of this one has
  // come, as a swap that waits for the blank ends: never before the
  // server's own moment of it. A report that does not come soon (the
  // server is busy, one went missing) does not hold the wait longer.
  const AbsoluteTime landed = source.Now();
  const double bound = std::min(kMostReportWait, timing.period * kReportWaitShare);
  AbsoluteTime reported;
  CGDisplayAwaitReportedBlank(displayID, landed, AddAbsoluteToAbsolute(landed, SecondsToAbsolute(bound)), &reported);
  lastDisplay = displayID;
  lastEnd = AbsoluteToSeconds(source.Now());
  return 0;
}

RetraceProc* CocoaInstallVerticalRetraceProcedure(RLDisplay* owner, CGDirectDisplayID displayID,
                                                  void (*procedure)(SInt32), SInt32 refCon) {
  try {
    // A throwing constructor gives the block back through RetraceProc's
    // operator delete before the code arrives here.
    return new CocoaRetraceProc(owner, displayID, procedure, refCon);
  } catch (long) {
    return nullptr;
  }
}

SInt32 CocoaDisposeVerticalRetraceProcedure(RetraceProc* procedure, std::mutex& lock) {
  auto* cocoa = dynamic_cast<CocoaRetraceProc*>(procedure);
  if (cocoa != nullptr && cocoa->OnOwnTask()) {
    // Deleting it here would free what the running loop still reads.
    cocoa->DisposeWhenEnded(lock);
    return 0;
  }
  delete procedure;
  return 0;
}

MPTaskID CocoaRetraceProc::TakeTask() {
  MPTaskID task = createdTask.exchange(nullptr);
  if (task != nullptr) taskID.store(nullptr);
  return task;
}

void CocoaRetraceProc::EndTask(MPTaskID task) {
  if (task != nullptr) MPTerminateTask(task, 0);
}

bool CocoaRetraceProc::OnOwnTask() const { return runningProcedure == this; }

void CocoaRetraceProc::DisposeWhenEnded(std::mutex& lock) {
  procedure = nullptr;
  deleteWhenEnded = true;
  MPTaskID task = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock);
    task = TakeTask();
  }
  EndTask(task);
}

CocoaRetraceProc::CocoaRetraceProc(RLDisplay* owner, CGDirectDisplayID displayID, void (*procedure)(SInt32),
                                   SInt32 refCon)
    : RetraceProc(owner, procedure, refCon), displayID(displayID), status(0), taskID(nullptr) {
  if (ReadRefreshRate(displayID) == 0) throw static_cast<long>(kRLNoRefreshRate);

  MPTaskID created = nullptr;
  const OSStatus result = taskCreator.load()(&CocoaRetraceProc::MPTaskProcedure, this, kRetraceTaskStackSize,
                                             nullptr, nullptr, nullptr, 0, &created);
  if (result != noErr) throw static_cast<long>(result);
  taskID.store(created);
  createdTask.store(created);

  // The task may have found no usable mode already. It then ends by itself;
  // wait for it before the block is given back.
  const SInt32 early = status.load();
  if (early != 0) {
    StopTask();
    throw static_cast<long>(early);
  }
}

CocoaRetraceProc::~CocoaRetraceProc() {
  // Terminating asks the task to stop, wakes it and waits for its thread, so
  // no call of the procedure is in progress or to come when it returns. A
  // task that ended by itself is waited for the same way.
  StopTask();
}

OSStatus CocoaRetraceProc::MPTaskProcedure(void* parameter) {
  if (parameter == nullptr) return 0;
  auto* self = static_cast<CocoaRetraceProc*>(parameter);
  runningProcedure = self;

  RLInfo mode;
  SInt32 result = ReadCurrentMode(self->displayID, &mode);
  // A mode that lost its rate since installation gives no period to keep.
  if (result == 0 && mode.refreshRate == 0) result = kRLNoRefreshRate;
  self->status.store(result);

  if (result == 0) {
    RetraceSchedule schedule(RetraceTiming::FromMode(mode, CGDisplayVerticalTotal(self->displayID)));
    RescheduleStdThread(0, 20, 0);
    PlatformRetraceSource source{self->displayID};
    RunRetraceLoop(schedule, source, self->status, [self] { self->RetraceFunction(); });
  }
  // Ended by itself (not terminated): there is no task any more.
  if (self->status.load() != 0) self->taskID.store(nullptr);
  runningProcedure = nullptr;
  // Disposed from its own callback: nothing runs on it any more.
  if (self->deleteWhenEnded) delete self;
  return 0;
}
