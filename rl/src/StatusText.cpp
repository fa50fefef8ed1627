// Texts for the library's status codes and the platform codes that pass
// through it.
#include "rl/RLDisplay.h"

// Turns a status code into a fixed English text with one switch: the library's own constants
// first, then the platform codes, then a general answer for the rest. The texts are string
// literals, so the caller must not free them, they stay valid while the program runs, and the
// result is never null.
const char* RLStatusText(SInt32 code) {
  switch (code) {
    case 0: return "no error";
    case kRLStretchedMode: return "the mode is a stretched mode, which the library does not use";
    case kRLBadParameter: return "bad parameter: a required pointer is null or a record's reserved byte is not 0";
    case kRLDisplayNotFound: return "no display was found for the rectangle";
    case kRLNoModeInfo: return "the display gives no mode information (no current mode or no mode list)";
    case kRLDepthNotAvailable: return "no mode of this size and refresh rate offers the requested depth";
    case kRLModeNotFound: return "no usable mode has the requested mode number";
    case kRLOutOfMemory: return "out of memory";
    case kRLNoScreenRef: return "no screen reference (null)";
    case kRLNoRefreshRate: return "the current mode has no refresh rate, so retrace timing cannot be computed";
    // Platform codes a switch, a gamma call or a retrace task may pass on.
    case -108: return "platform: not enough memory (memFullErr)";
    // These labels are plain numbers with the platform's name in the text. A library constant with
    // the same value would be a duplicate case and would not compile.
    case -29298: return "platform: not enough resources for a task (kMPInsufficientResourcesErr)";
    case 1000: return "platform: the display server refused the request (kCGErrorFailure)";
    case 1001: return "platform: illegal argument (kCGErrorIllegalArgument)";
    case 1002: return "platform: no connection to the display server (kCGErrorInvalidConnection)";
    case 1007: return "platform: value out of range (kCGErrorRangeCheck)";
    case 1011: return "platform: the display is not available (kCGErrorNoneAvailable)";
    default: return "unknown status code";
  }
}
