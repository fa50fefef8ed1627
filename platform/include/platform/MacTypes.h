// Primitive types shared by the platform services and their clients.
// Widths are fixed: the same on the 32-bit and the 64-bit build.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;

typedef unsigned char Boolean;  // one byte, 0 or 1
typedef SInt16 OSErr;
typedef SInt32 OSStatus;
typedef UInt32 OSType;  // four characters, big-endian packed ('fram')
typedef long Size;      // a byte count, as the Memory Manager takes it
typedef unsigned long ByteCount;

typedef char* Ptr;
typedef char** Handle;

enum { noErr = 0 };

// A rectangle in global screen coordinates.
struct Rect {
  SInt16 top;
  SInt16 left;
  SInt16 bottom;
  SInt16 right;
};
static_assert(sizeof(Rect) == 8, "Rect is four 16-bit values");

// A 64-bit time value in two halves, low word first (little-endian order).
struct UnsignedWide {
  UInt32 lo;
  UInt32 hi;
};
typedef UnsignedWide AbsoluteTime;
typedef UnsignedWide Nanoseconds;
static_assert(sizeof(UnsignedWide) == 8, "UnsignedWide is 64 bits");
