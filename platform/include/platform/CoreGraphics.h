// CoreGraphics display services: displays, their modes, capture, mode
// switching, gamma transfer tables and the beam position.
#pragma once

#include "platform/CoreFoundation.h"
#include "platform/MacTypes.h"

// What this header declares is the platform library's exported API.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__LP64__)
typedef double CGFloat;
#else
typedef float CGFloat;
#endif

struct CGPoint {
  CGFloat x;
  CGFloat y;
};
struct CGSize {
  CGFloat width;
  CGFloat height;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};

typedef UInt32 CGDirectDisplayID;
typedef UInt32 CGDisplayCount;
typedef SInt32 CGError;
typedef SInt32 CGDisplayErr;
typedef float CGGammaValue;
typedef UInt32 CGTableCount;
typedef SInt32 boolean_t;

enum {
  kCGErrorSuccess = 0,
  kCGErrorFailure = 1000,
  kCGErrorIllegalArgument = 1001,
  kCGErrorInvalidConnection = 1002,
  kCGErrorCannotComplete = 1004,
  kCGErrorRangeCheck = 1007,
  kCGErrorNoneAvailable = 1011,
};

// Stores up to maxDisplays identifiers of displays whose bounds meet the
// rectangle, and their number: first those whose bounds are exactly the
// rectangle, then the others, each in device-list order.
CGError CGGetDisplaysWithRect(CGRect rect, CGDisplayCount maxDisplays, CGDirectDisplayID* displays,
                              CGDisplayCount* matchingDisplayCount);
// The display's modes as an array of mode dictionaries, or null. Owned by
// the platform and stable until the display's configuration changes.
CFArrayRef CGDisplayAvailableModes(CGDirectDisplayID display);
// The current mode dictionary, or null. Owned by the platform.
CFDictionaryRef CGDisplayCurrentMode(CGDirectDisplayID display);
CGRect CGDisplayBounds(CGDirectDisplayID display);
boolean_t CGDisplayIsCaptured(CGDirectDisplayID display);
CGError CGDisplayCapture(CGDirectDisplayID display);
CGError CGDisplayRelease(CGDirectDisplayID display);
// Switches to a dictionary from the display's available-modes array.
CGError CGDisplaySwitchToMode(CGDirectDisplayID display, CFDictionaryRef mode);
// Reads the display's gamma ramp and stores the number of entries filled per
// channel: a ramp of at most `capacity` entries as it is, with its own count
// (0 when the display has no ramp); a larger one resampled to `capacity`
// entries (linear, first and last entries exact).
CGError CGGetDisplayTransferByTable(CGDirectDisplayID display, UInt32 capacity, CGGammaValue* redTable,
                                    CGGammaValue* greenTable, CGGammaValue* blueTable,
                                    UInt32* sampleCount);
// Installs a table of `tableSize` entries per channel, resampled to the
// display's own ramp size; the table last read from the display installs the
// ramp it was read from.
CGError CGSetDisplayTransferByTable(CGDirectDisplayID display, UInt32 tableSize, const CGGammaValue* redTable,
                                    const CGGammaValue* greenTable, const CGGammaValue* blueTable);
// Entries per channel of the display's own gamma ramp; 0 when it has none
// (or the display is unknown).
UInt32 CGDisplayGammaTableCapacity(CGDirectDisplayID display);
// The scan line being drawn now, 0 at the top; beyond the height during
// the vertical blank.
UInt32 CGDisplayBeamPosition(CGDirectDisplayID display);
// The lines the beam runs through in one frame of the current mode: the
// visible ones and those of the vertical blank; 0 when the display does not
// say.
UInt32 CGDisplayVerticalTotal(CGDirectDisplayID display);
// How far the beam's moment of the blank may lie from the blank itself, in
// seconds: the standard error of the estimate where the beam follows the
// blanks the display's server reports; 0 where the beam is modelled.
double CGDisplayBeamUncertainty(CGDirectDisplayID display);
// Where the display's server reports its vertical blanks frame by frame,
// waits until the report of the blank at (or just before) `blankTime` has
// been read, at most until `latest` (both on the UpTime clock). True once
// it came (at once when it had), with the newest report's time in
// `*reported`; false at once when no report is due (the beam is modelled,
// or reports come seldom), or at `latest`.
Boolean CGDisplayAwaitReportedBlank(CGDirectDisplayID display, AbsoluteTime blankTime, AbsoluteTime latest,
                                    AbsoluteTime* reported);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
