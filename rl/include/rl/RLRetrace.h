// Vertical retrace procedures: a client callback run once per frame.
#pragma once

#include "rl/RLTypes.h"

class RLDisplay;

// The handle of an installed retrace procedure. Made by
// RLDisplay::InstallVerticalRetraceProcedure, removed by
// RLDisplay::DisposeVerticalRetraceProcedure.
class RetraceProc {
 public:
  RetraceProc(RLDisplay* owner, void (*procedure)(SInt32), SInt32 refCon);
  // Calls procedure(refCon) when procedure is set.
  virtual void RetraceFunction();
  virtual ~RetraceProc();

  // Blocks from NewPtr; throws kRLOutOfMemory (as a long) when none is given.
  static void* operator new(size_t size);
  static void operator delete(void* block) noexcept;

  RetraceProc(const RetraceProc&) = delete;
  RetraceProc& operator=(const RetraceProc&) = delete;

 protected:
  void (*procedure)(SInt32);
  SInt32 refCon;
  // The display that made the procedure. The timing never reads it;
  // CocoaDisplay finds the display's list of procedures by it when one is
  // disposed on its own, before the display is.
  RLDisplay* owner;
};
