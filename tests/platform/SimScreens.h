// Helpers for tests on simulated screens.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "../common/SimConfig.h"
#include "platform/CoreGraphics.h"
#include "platform/SimControl.h"

namespace platformtest {

using nlohmann::json;
using simconfig::Load;
using simconfig::Mode;

inline json State() { return json::parse(qjv::sim::StateJson()); }

// A number of a mode dictionary, read as a 32-bit integer.
inline int32_t Int(CFDictionaryRef mode, const char* key, bool* exact = nullptr) {
  int32_t value = -1;
  Boolean ok = CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(mode, CFSTR(key))),
                                kCFNumberSInt32Type, &value);
  if (exact != nullptr) *exact = ok;
  return value;
}

inline CFDictionaryRef ModeAt(CGDirectDisplayID display, CFIndex index) {
  return static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(CGDisplayAvailableModes(display), index));
}

}  // namespace platformtest
