// Vertical retrace timing of a CocoaDisplay (its three retrace operations).
#pragma once

#include "platform/CoreGraphics.h"
#include "rl/RLDisplay.h"
#include "rl/RLRetrace.h"

SInt32 CocoaWaitForVerticalRetrace(CGDirectDisplayID displayID);
RetraceProc* CocoaInstallVerticalRetraceProcedure(RLDisplay* owner, CGDirectDisplayID displayID,
                                                  void (*procedure)(SInt32), SInt32 refCon);
SInt32 CocoaDisposeVerticalRetraceProcedure(RetraceProc* procedure);
