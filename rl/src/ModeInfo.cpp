// Translation of the platform's mode dictionaries into RLInfo records, and
// the small memory and text helpers used throughout the library.
#include <charconv>
#include <stdio.h>
#include <string.h>

#include "rl/RLModeDictionary.h"

const CFStringRef kRLDisplayMode = CFSTR("Mode");
const CFStringRef kRLDisplayRefreshRate = CFSTR("RefreshRate");
const CFStringRef kRLDisplayHeight = CFSTR("Height");
const CFStringRef kRLDisplayWidth = CFSTR("Width");
const CFStringRef kRLDisplayBitsPerPixel = CFSTR("BitsPerPixel");
const CFStringRef kRLDisplayIOFlags = CFSTR("IOFlags");

namespace {

// The platform's mode flags that the library looks at.
constexpr SInt32 kIOFlagStretched = 0x800;
constexpr SInt32 kIOFlagPanning = 0x20;
constexpr SInt32 kIOFlagInterlaced = 0x40;
constexpr SInt32 kIOFlagSafe = 0x2;

constexpr int kNameCapacity = 31;

// Reads a signed 32-bit value for the key into *value when the key is
// present. The conversion's exactness is not examined: whatever the
// platform stored is kept.
bool ReadInteger(CFDictionaryRef mode, CFStringRef key, SInt32* value) {
  CFNumberRef number = static_cast<CFNumberRef>(CFDictionaryGetValue(mode, key));
  if (number == nullptr) return false;
  (void)CFNumberGetValue(number, kCFNumberSInt32Type, value);
  return true;
}

// Hertz as 16.16 fixed point, truncated toward zero over the full unsigned
// range. Rates the platform does not produce (negative, not a number, or
// 65536 Hz and up) end at the nearest limit instead of overflowing.
UInt32 ToFixedRate(float hertz) {
  double fixed = static_cast<double>(hertz) * 65536.0;
  if (!(fixed > 0.0)) return 0;
  if (fixed >= 4294967296.0) return 0xFFFFFFFFu;
  return static_cast<UInt32>(fixed);
}

}  // namespace

SInt32 ExtractModeDictionaryInfo(CFDictionaryRef mode, RLInfo* info) {
  ClearMemory(info, sizeof(RLInfo));

  SInt32 value = 0;
  if (ReadInteger(mode, kRLDisplayMode, &value)) info->modeID = value;

  CFNumberRef rate = static_cast<CFNumberRef>(CFDictionaryGetValue(mode, kRLDisplayRefreshRate));
  if (rate != nullptr) {
    float hertz = 0.0f;
    if (CFNumberGetValue(rate, kCFNumberFloat32Type, &hertz)) info->refreshRate = ToFixedRate(hertz);
  }

  value = 0;
  if (ReadInteger(mode, kRLDisplayHeight, &value)) info->height = static_cast<UInt32>(value);
  value = 0;
  if (ReadInteger(mode, kRLDisplayWidth, &value)) info->width = static_cast<UInt32>(value);
  value = 0;
  if (ReadInteger(mode, kRLDisplayBitsPerPixel, &value)) info->depths = static_cast<UInt32>(value);

  SInt32 flags = 0;
  if (ReadInteger(mode, kRLDisplayIOFlags, &flags)) {
    // A stretched mode is never used: report it before anything else is set.
    if (flags & kIOFlagStretched) {
      info->modeFlags |= kRLModeStretched;
      return kRLStretchedMode;
    }
    if (flags & kIOFlagPanning) info->modeFlags |= kRLModeRequiresPanning;
    if (flags & kIOFlagInterlaced) info->modeFlags |= kRLModeInterlaced;
    info->isSafe = (flags & kIOFlagSafe) ? 1 : 0;
  }

  // "W x H" or "W x H, RHz", the rate's integer part only.
  char text[256];
  char* end = CSAddInteger(text, static_cast<SInt32>(info->width));
  end = CSAddString(end, " x ");
  end = CSAddInteger(end, static_cast<SInt32>(info->height));
  if (info->refreshRate != 0) {
    end = CSAddString(end, ", ");
    end = CSAddInteger(end, static_cast<SInt32>(info->refreshRate / 65536));
    end = CSAddString(end, "Hz");
  }

  SInt32 length = static_cast<SInt32>(end - text);
  if (length > kNameCapacity) length = kNameCapacity;
  BlockMoveData(text, &info->name[1], length);
  info->name[0] = static_cast<unsigned char>(length);
  return 0;
}

void ClearMemory(void* buffer, UInt32 length) {
  if (length != 0) memset(buffer, 0, length);
}

void BlockMoveData(const void* source, void* destination, SInt32 length) {
  if (length > 0) memmove(destination, source, static_cast<size_t>(length));
}

char* CSAddString(char* position, const char* text) {
  if (text != nullptr) {
    while (*text != '\0') *position++ = *text++;
  }
  *position = '\0';
  return position;
}

// Decimal digits as "%d" writes them (a leading minus for negative values),
// at most 11 characters and the zero byte. std::to_chars gives the same text
// without the formatter's cost, which every mode-list rebuild pays per mode.
char* CSAddInteger(char* position, SInt32 value) {
  char digits[11];
  std::to_chars_result converted = std::to_chars(digits, digits + sizeof digits, value);
  if (converted.ec != std::errc() || converted.ptr == digits) return position;
  size_t written = static_cast<size_t>(converted.ptr - digits);
  memcpy(position, digits, written);
  position[written] = '\0';
  return position + written;
}
