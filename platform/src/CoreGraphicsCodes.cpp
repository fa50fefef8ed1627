// The core's statuses and mode flags as CoreGraphics error codes and IOFlags
// bits (CoreGraphicsCodes.h). No state: a backend module may use them too
// (the simulated screens' trace gives each call's error code).
#include "CoreGraphicsCodes.h"

#include "platform/CoreGraphics.h"

namespace qjv::platform {

// IOFlags bits of a mode dictionary.
constexpr int64_t kIOFlagSafe = 0x2;
constexpr int64_t kIOFlagPanning = 0x20;
constexpr int64_t kIOFlagInterlaced = 0x40;
constexpr int64_t kIOFlagStretched = 0x800;

int32_t CGErrorOf(const Result& result) {
  if (result.error != 0) return result.error;
  switch (result.status) {
    case Status::kOk: return kCGErrorSuccess;
    case Status::kUnknownDisplay: return kCGErrorIllegalArgument;
    case Status::kOutOfRange: return kCGErrorRangeCheck;
    case Status::kNotAvailable: return kCGErrorNoneAvailable;
    case Status::kRefused: return kCGErrorFailure;
    case Status::kLostConnection: return kCGErrorInvalidConnection;
  }
  return kCGErrorFailure;
}

int64_t IOFlagsOf(const ModeFlags& flags) {
  return (flags.safe ? kIOFlagSafe : 0) | (flags.panning ? kIOFlagPanning : 0) |
         (flags.interlaced ? kIOFlagInterlaced : 0) | (flags.stretched ? kIOFlagStretched : 0);
}

ModeFlags ModeFlagsOfIOFlags(int64_t ioFlags) {
  ModeFlags flags;
  flags.safe = (ioFlags & kIOFlagSafe) != 0;
  flags.panning = (ioFlags & kIOFlagPanning) != 0;
  flags.interlaced = (ioFlags & kIOFlagInterlaced) != 0;
  flags.stretched = (ioFlags & kIOFlagStretched) != 0;
  return flags;
}

}  // namespace qjv::platform
