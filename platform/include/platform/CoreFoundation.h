// A subset of CoreFoundation: reference-counted dictionaries, numbers,
// arrays, strings, URLs and bundles.
#pragma once

#include "platform/MacTypes.h"

// What this header declares is the platform library's exported API.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFNumber* CFNumberRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef struct __CFDictionary* CFMutableDictionaryRef;
typedef const struct __CFArray* CFArrayRef;
typedef struct __CFArray* CFMutableArrayRef;
typedef const struct __CFURL* CFURLRef;
typedef struct __CFBundle* CFBundleRef;
typedef long CFIndex;

// Number kinds accepted by CFNumberCreate and CFNumberGetValue.
typedef CFIndex CFNumberType;
enum {
  kCFNumberSInt8Type = 1,
  kCFNumberSInt16Type = 2,
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat32Type = 5,
  kCFNumberFloat64Type = 6,
};

extern const CFAllocatorRef kCFAllocatorSystemDefault;
extern const CFAllocatorRef kCFAllocatorDefault;

// Reference counting. CFRelease of null does nothing.
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);

// Strings. CFSTR("text") gives a constant string that is never freed;
// equal texts give the same object.
CFStringRef __CFStringMakeConstantString(const char* text);
#define CFSTR(text) __CFStringMakeConstantString(text)
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, UInt32 encoding);
// The string's bytes (UTF-8), valid while the string lives.
const char* CFStringGetCStringPtr(CFStringRef string, UInt32 encoding);
enum { kCFStringEncodingUTF8 = 0x08000100 };

// Numbers. CFNumberGetValue stores the value converted to the asked kind
// and returns true only when the conversion was exact. Narrowing a finite
// floating value to a 32-bit float counts as exact; a fractional value read
// as an integer is inexact (the truncated value is still stored).
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
// True when the number holds a floating value (made from kind 5 or 6).
Boolean CFNumberIsFloatType(CFNumberRef number);
// The kind the number was made from.
CFNumberType CFNumberGetType(CFNumberRef number);

// Dictionaries keyed by strings (keys compare by their text).
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const void* keyCallBacks, const void* valueCallBacks);
// Retains key and value.
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value);
// The value for the key, or null; not retained.
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);

// Arrays of objects (retained).
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity, const void* callBacks);
void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

// Folder references and URLs (file paths).
struct FSRef {
  UInt8 hidden[80];
};
CFURLRef CFURLCreateFromFSRef(CFAllocatorRef allocator, const struct FSRef* folder);
CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef allocator, CFURLRef url, CFStringRef component,
                                               Boolean isDirectory);
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef path, CFIndex style,
                                       Boolean isDirectory);
// The URL's file path, valid while the URL lives.
const char* CFURLGetFileSystemPathPtr(CFURLRef url);

// Bundles. The executable of "X.framework" or "X.bundle" is "X.framework/X";
// a bundle with Contents/Info.plist names it with CFBundleExecutable under
// Contents/MacOS. CFBundleCreate returns null when the folder does not exist.
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);
Boolean CFBundleLoadExecutable(CFBundleRef bundle);
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
