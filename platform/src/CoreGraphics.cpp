// The CoreGraphics display services on the display server. Mode
// descriptions become CoreFoundation dictionaries here; the arrays and
// dictionaries handed out are kept until the process ends, so a client
// holding one (the retrace task reads the current mode on its own thread)
// never sees it freed, and an array stays the same object for as long as the
// display's modes do not change.
#include "platform/CoreGraphics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "Blanks.h"
#include "CoreGraphicsCodes.h"
#include "DisplayCore.h"
#include "NoThrow.h"

namespace qjv::platform {

namespace {

struct DisplayModes {
  bool known = false;
  uint64_t generation = 0;
  bool available = false;  // the server offered a list
  std::vector<ModeDescription> descriptions;
  CFMutableArrayRef array = nullptr;  // the list's array, when available
  size_t lastCurrent = 0;             // where the current mode was found last
  // Every array and dictionary ever handed out for this display.
  std::vector<CFArrayRef> arrays;
  std::vector<std::pair<ModeDescription, CFDictionaryRef>> dictionaries;
};

std::mutex& CacheLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
// By display identifier; never freed (see above).
std::map<uint32_t, DisplayModes>& Cache() {
  static auto* cache = new std::map<uint32_t, DisplayModes>;
  return *cache;
}

// The keys of a mode dictionary, made once: CFSTR finds a text's constant
// string under a lock, and a listing builds six keys per mode.
struct ModeKeys {
  CFStringRef mode = CFSTR("Mode");
  CFStringRef width = CFSTR("Width");
  CFStringRef height = CFSTR("Height");
  CFStringRef refreshRate = CFSTR("RefreshRate");
  CFStringRef bitsPerPixel = CFSTR("BitsPerPixel");
  CFStringRef ioFlags = CFSTR("IOFlags");
};

const ModeKeys& Keys() {
  static const ModeKeys keys;
  return keys;
}

void SetNumber(CFMutableDictionaryRef dictionary, CFStringRef key, const ModeValue& value) {
  if (!value.present()) return;
  CFNumberRef number;
  if (value.kind == ModeValue::kFloat) {
    number = CFNumberCreate(kCFAllocatorSystemDefault, kCFNumberFloat64Type, &value.real);
  } else {
    number = CFNumberCreate(kCFAllocatorSystemDefault, kCFNumberSInt64Type, &value.integer);
  }
  CFDictionarySetValue(dictionary, key, number);
  CFRelease(number);
}

// A new dictionary of the description's keys.
CFDictionaryRef MakeDictionary(const ModeDescription& mode) {
  CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(kCFAllocatorSystemDefault, 6, nullptr, nullptr);
  const ModeKeys& keys = Keys();
  SetNumber(dictionary, keys.mode, mode.mode);
  SetNumber(dictionary, keys.width, mode.width);
  SetNumber(dictionary, keys.height, mode.height);
  SetNumber(dictionary, keys.refreshRate, mode.refreshRate);
  SetNumber(dictionary, keys.bitsPerPixel, mode.bitsPerPixel);
  SetNumber(dictionary, keys.ioFlags, ModeValue::Integer(IOFlagsOf(mode.flags)));
  return dictionary;
}

// The kept dictionary for a description, made on first use.
CFDictionaryRef DictionaryFor(DisplayModes& entry, const ModeDescription& mode) {
  for (const auto& [description, dictionary] : entry.dictionaries)
    if (description == mode) return dictionary;
  CFDictionaryRef dictionary = MakeDictionary(mode);
  entry.dictionaries.emplace_back(mode, dictionary);
  return dictionary;
}

// The display's modes as the server gives them now; the array is rebuilt
// only when the list differs from the one it was built from.
DisplayModes& Refresh(uint32_t display) {
  DisplayModes& entry = Cache()[display];
  const uint64_t generation = core::Observe();
  if (entry.known && entry.generation == generation) return entry;
  std::vector<ModeDescription> descriptions;
  const bool available = core::Modes(display, &descriptions);
  entry.known = true;
  entry.generation = generation;
  entry.available = available;
  if (!available) return entry;
  if (entry.array != nullptr && descriptions == entry.descriptions) return entry;
  CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorSystemDefault, 0, nullptr);
  for (const ModeDescription& mode : descriptions) {
    // A fresh dictionary per list entry: two equal entries stay two objects.
    CFDictionaryRef dictionary = MakeDictionary(mode);
    CFArrayAppendValue(array, dictionary);
    CFRelease(dictionary);
  }
  entry.descriptions = std::move(descriptions);
  entry.array = array;
  entry.lastCurrent = 0;
  entry.arrays.push_back(array);
  return entry;
}

// Reads a dictionary's number for a key.
ModeValue ReadValue(CFDictionaryRef dictionary, CFStringRef key) {
  auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(dictionary, key));
  if (number == nullptr) return {};
  if (CFNumberIsFloatType(number)) {
    double real = 0;
    CFNumberGetValue(number, kCFNumberFloat64Type, &real);
    return ModeValue::Float(real);
  }
  int64_t integer = 0;
  CFNumberGetValue(number, kCFNumberSInt64Type, &integer);
  return ModeValue::Integer(integer);
}

// Whether a dictionary has exactly the keys a description gives it.
bool HasKeysOf(CFDictionaryRef dictionary, const ModeDescription& mode) {
  const ModeKeys& keys = Keys();
  return ReadValue(dictionary, keys.mode) == mode.mode && ReadValue(dictionary, keys.width) == mode.width &&
         ReadValue(dictionary, keys.height) == mode.height &&
         ReadValue(dictionary, keys.refreshRate) == mode.refreshRate &&
         ReadValue(dictionary, keys.bitsPerPixel) == mode.bitsPerPixel &&
         ReadValue(dictionary, keys.ioFlags) == ModeValue::Integer(IOFlagsOf(mode.flags));
}

// Half-open intervals meet when they overlap; an empty one (a point) meets
// an interval that contains it.
bool Meets(double start, double length, double otherStart, double otherLength) {
  if (length < 0) {
    start += length;
    length = -length;
  }
  if (length == 0) return otherStart <= start && start < otherStart + otherLength;
  return start < otherStart + otherLength && otherStart < start + length;
}

// Whether the rectangle is exactly the display's bounds (a negative length
// counting back, as for meeting).
bool IsExactly(const CGRect& rect, const DisplayBounds& bounds) {
  auto same = [](double start, double length, double otherStart, double otherLength) {
    if (length < 0) {
      start += length;
      length = -length;
    }
    return start == otherStart && length == otherLength;
  };
  return same(rect.origin.x, rect.size.width, bounds.x, bounds.width) &&
         same(rect.origin.y, rect.size.height, bounds.y, bounds.height);
}

}  // namespace
}  // namespace qjv::platform

using namespace qjv::platform;

extern "C" {

CGError CGGetDisplaysWithRect(CGRect rect, CGDisplayCount maxDisplays, CGDirectDisplayID* displays,
                              CGDisplayCount* matchingDisplayCount) {
  return NoThrow<CGError>(kCGErrorFailure, [&]() -> CGError {
    if (matchingDisplayCount != nullptr) *matchingDisplayCount = 0;
    if (!core::Connected()) return kCGErrorInvalidConnection;
    if (std::isnan(rect.origin.x) || std::isnan(rect.origin.y) || std::isnan(rect.size.width) ||
        std::isnan(rect.size.height))
      return kCGErrorIllegalArgument;
    std::vector<DisplayEntry> list;
    core::Displays(&list);
    // Displays whose bounds are exactly the rectangle come first, the others
    // meeting it after them, each group in device-list order. Overlapping or
    // mirrored outputs meet each other's rectangles, and a caller asking for
    // one display with a screen's own rectangle must get that screen, not
    // whichever overlapping one is listed first.
    std::vector<CGDirectDisplayID> exact, meeting;
    for (const DisplayEntry& display : list) {
      DisplayBounds bounds;
      if (!core::Bounds(display.id, &bounds)) continue;
      if (!Meets(rect.origin.x, rect.size.width, bounds.x, bounds.width) ||
          !Meets(rect.origin.y, rect.size.height, bounds.y, bounds.height))
        continue;
      const Result status = core::LookupStatus(display.id);
      if (!status.ok()) return CGErrorOf(status);
      (IsExactly(rect, bounds) ? exact : meeting).push_back(display.id);
    }
    exact.insert(exact.end(), meeting.begin(), meeting.end());
    const auto found = static_cast<CGDisplayCount>(exact.size());
    if (displays != nullptr) std::copy_n(exact.begin(), std::min(found, maxDisplays), displays);
    // The count is of the displays stored, as the caller's array holds them.
    if (matchingDisplayCount != nullptr)
      *matchingDisplayCount = displays != nullptr ? std::min(found, maxDisplays) : found;
    return kCGErrorSuccess;
  });
}

CFArrayRef CGDisplayAvailableModes(CGDirectDisplayID display) {
  return NoThrow<CFArrayRef>(nullptr, [&]() -> CFArrayRef {
    std::lock_guard<std::mutex> guard(CacheLock());
    DisplayModes& entry = Refresh(display);
    return entry.available ? entry.array : nullptr;
  });
}

CFDictionaryRef CGDisplayCurrentMode(CGDirectDisplayID display) {
  return NoThrow<CFDictionaryRef>(nullptr, [&]() -> CFDictionaryRef {
    ModeDescription current;
    if (!core::CurrentMode(display, &current)) return nullptr;
    std::lock_guard<std::mutex> guard(CacheLock());
    DisplayModes& entry = Refresh(display);
    // The listed dictionary when the current mode is one of the list. It is
    // looked for where it was found last first, as a fade step asks for the
    // current mode again and again: that index is the first one equal to its
    // description (it is reset with the list), so the answer is the same.
    if (entry.available) {
      auto at = [&](size_t i) {
        return static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(entry.array, static_cast<CFIndex>(i)));
      };
      const size_t count = entry.descriptions.size();
      if (entry.lastCurrent < count && entry.descriptions[entry.lastCurrent] == current) return at(entry.lastCurrent);
      for (size_t i = 0; i < count; ++i) {
        if (!(entry.descriptions[i] == current)) continue;
        entry.lastCurrent = i;
        return at(i);
      }
    }
    return DictionaryFor(entry, current);
  });
}

CGRect CGDisplayBounds(CGDirectDisplayID display) {
  return NoThrow<CGRect>(CGRect{{0, 0}, {0, 0}}, [&]() -> CGRect {
    DisplayBounds bounds;
    if (!core::Bounds(display, &bounds)) return CGRect{{0, 0}, {0, 0}};
    return CGRect{{static_cast<CGFloat>(bounds.x), static_cast<CGFloat>(bounds.y)},
                  {static_cast<CGFloat>(bounds.width), static_cast<CGFloat>(bounds.height)}};
  });
}

boolean_t CGDisplayIsCaptured(CGDirectDisplayID display) {
  return NoThrow<boolean_t>(0, [&]() -> boolean_t { return core::IsCaptured(display) ? 1 : 0; });
}

CGError CGDisplayCapture(CGDirectDisplayID display) {
  return NoThrow<CGError>(kCGErrorFailure, [&]() -> CGError { return CGErrorOf(core::Capture(display)); });
}

CGError CGDisplayRelease(CGDirectDisplayID display) {
  return NoThrow<CGError>(kCGErrorFailure, [&]() -> CGError { return CGErrorOf(core::Release(display)); });
}

CGError CGDisplaySwitchToMode(CGDirectDisplayID display, CFDictionaryRef mode) {
  return NoThrow<CGError>(kCGErrorFailure, [&]() -> CGError {
    if (mode == nullptr) return kCGErrorIllegalArgument;
    ModeKey key = kNoModeKey;
    {
      std::lock_guard<std::mutex> guard(CacheLock());
      DisplayModes& entry = Refresh(display);
      if (!entry.available) return kCGErrorIllegalArgument;
      // A dictionary of the array, by identity; else one with the same keys.
      const size_t count = entry.descriptions.size();
      size_t at = 0;
      while (at < count && CFArrayGetValueAtIndex(entry.array, static_cast<CFIndex>(at)) != mode) ++at;
      if (at == count) {
        at = 0;
        while (at < count && !HasKeysOf(mode, entry.descriptions[at])) ++at;
        if (at == count) return kCGErrorIllegalArgument;
      }
      // The backend's own key names the mode, so a list that changes after the
      // lock is let go cannot turn the request into another mode.
      key = entry.descriptions[at].key;
    }
    return CGErrorOf(core::SwitchMode(display, key));
  });
}

CGError CGGetDisplayTransferByTable(CGDirectDisplayID display, UInt32 capacity, CGGammaValue* redTable,
                                    CGGammaValue* greenTable, CGGammaValue* blueTable, UInt32* sampleCount) {
  return NoThrow<CGError>(kCGErrorFailure, [&]() -> CGError {
    if (sampleCount != nullptr) *sampleCount = 0;
    if (redTable == nullptr || greenTable == nullptr || blueTable == nullptr || sampleCount == nullptr)
      return kCGErrorIllegalArgument;
    return CGErrorOf(core::ReadGamma(display, capacity, redTable, greenTable, blueTable, sampleCount));
  });
}

CGError CGSetDisplayTransferByTable(CGDirectDisplayID display, UInt32 tableSize, const CGGammaValue* redTable,
                                    const CGGammaValue* greenTable, const CGGammaValue* blueTable) {
  return NoThrow<CGError>(kCGErrorFailure, [&]() -> CGError {
    if (tableSize == 0 || redTable == nullptr || greenTable == nullptr || blueTable == nullptr)
      return kCGErrorIllegalArgument;
    return CGErrorOf(core::WriteGamma(display, tableSize, redTable, greenTable, blueTable));
  });
}

UInt32 CGDisplayGammaTableCapacity(CGDirectDisplayID display) {
  return NoThrow<UInt32>(0u, [&]() -> UInt32 { return core::GammaSize(display); });
}

UInt32 CGDisplayBeamPosition(CGDirectDisplayID display) {
  return NoThrow<UInt32>(0u, [&]() -> UInt32 { return core::BeamPosition(display); });
}

UInt32 CGDisplayVerticalTotal(CGDirectDisplayID display) {
  return NoThrow<UInt32>(0u, [&]() -> UInt32 { return core::VerticalTotal(display); });
}

double CGDisplayBeamUncertainty(CGDirectDisplayID display) {
  return NoThrow<double>(0.0, [&]() -> double { return core::BlankUncertainty(display) * 1e-9; });
}

Boolean CGDisplayAwaitReportedBlank(CGDirectDisplayID display, AbsoluteTime blankTime, AbsoluteTime latest,
                                    AbsoluteTime* reported) {
  const auto ns = [](AbsoluteTime time) { return (static_cast<uint64_t>(time.hi) << 32) | time.lo; };
  return NoThrow<Boolean>(0, [&]() -> Boolean {
    uint64_t at = 0;
    if (!core::AwaitReportedBlank(display, ns(blankTime), ns(latest), &at)) return 0;
    if (reported != nullptr) *reported = AbsoluteTime{static_cast<UInt32>(at & 0xFFFFFFFFu), static_cast<UInt32>(at >> 32)};
    return 1;
  });
}

}  // extern "C"
