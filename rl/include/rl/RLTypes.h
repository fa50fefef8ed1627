// The records and status codes of the display access library.
#pragma once

#include <stddef.h>

#include "platform/MacTypes.h"

// A display mode: 56 bytes, the same on every build.
struct RLInfo {
  SInt32 modeID;        // the platform's mode number
  UInt32 refreshRate;   // hertz, 16.16 fixed point; 0 when unknown
  UInt32 height;        // pixels
  UInt32 width;         // pixels
  UInt32 depths;        // bits per pixel, or a set of them (8 | 16 | 32)
  UInt16 modeFlags;     // kRLModeStretched | kRLModeRequiresPanning | kRLModeInterlaced
  UInt8 isSafe;         // 1 when the platform marks the mode safe
  UInt8 reserved;       // always 0
  unsigned char name[32];  // length byte, then up to 31 characters
};
static_assert(sizeof(RLInfo) == 56, "RLInfo is 56 bytes");
static_assert(offsetof(RLInfo, modeFlags) == 20 && offsetof(RLInfo, isSafe) == 22 &&
                  offsetof(RLInfo, reserved) == 23 && offsetof(RLInfo, name) == 24,
              "RLInfo field offsets");

enum {
  kRLModeStretched = 1,
  kRLModeRequiresPanning = 2,
  kRLModeInterlaced = 4,
};

// A gamma transfer table: 256 red, 256 green, then 256 blue entries, each a
// fraction of full scale. Also the byte layout of the NativeGamma block.
struct RLGammaTable {
  float red[256];
  float green[256];
  float blue[256];
};
static_assert(sizeof(RLGammaTable) == 3072, "RLGammaTable is 3072 bytes");
static_assert(offsetof(RLGammaTable, green) == 1024 && offsetof(RLGammaTable, blue) == 2048,
              "RLGammaTable channel offsets");

// A screen's bounds in global coordinates.
struct RLDrawInfo {
  SInt16 top;
  SInt16 left;
  SInt16 bottom;
  SInt16 right;
  UInt8 unused[4];  // set to 0, read by nobody
};
static_assert(sizeof(RLDrawInfo) == 12, "RLDrawInfo is 12 bytes");

// Status codes. 0 is success; platform errors pass through unchanged.
enum {
  kRLStretchedMode = -1,
  kRLBadParameter = -50,
  kRLDisplayNotFound = 4,
  kRLNoModeInfo = 5,
  kRLDepthNotAvailable = 6,
  kRLModeNotFound = 7,
  kRLOutOfMemory = 8,
  kRLNoScreenRef = 9,
  kRLNoRefreshRate = 11,
};
