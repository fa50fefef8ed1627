// Placeholder until the retrace timing lands: no timing available.
#include "rl/src/CocoaRetrace.h"

SInt32 CocoaWaitForVerticalRetrace(CGDirectDisplayID) { return kRLNoModeInfo; }

RetraceProc* CocoaInstallVerticalRetraceProcedure(RLDisplay*, CGDirectDisplayID, void (*)(SInt32), SInt32) {
  return nullptr;
}

SInt32 CocoaDisposeVerticalRetraceProcedure(RetraceProc*) { return 0; }
