// Mode dictionaries of the platform and their translation into RLInfo,
// with the small memory and text helpers of the library.
#pragma once

#include "platform/CoreFoundation.h"
#include "rl/RLTypes.h"

extern const CFStringRef kRLDisplayMode;
extern const CFStringRef kRLDisplayRefreshRate;
extern const CFStringRef kRLDisplayHeight;
extern const CFStringRef kRLDisplayWidth;
extern const CFStringRef kRLDisplayBitsPerPixel;
extern const CFStringRef kRLDisplayIOFlags;

// 0 for a usable mode, -1 (kRLStretchedMode) for a stretched one.
SInt32 ExtractModeDictionaryInfo(CFDictionaryRef mode, RLInfo* info);

void ClearMemory(void* buffer, UInt32 length);
void BlockMoveData(const void* source, void* destination, SInt32 length);
char* CSAddString(char* position, const char* text);
char* CSAddInteger(char* position, SInt32 value);
