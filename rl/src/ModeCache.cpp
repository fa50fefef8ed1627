/*
 * Extracts every mode of an array in one pass and merges the usable ones into a list, reusing both
 * while the same array pointer comes back. The current setting is remembered separately under its
 * own two pointers, so reloading the modes leaves it in place.
 */
#include "ModeCache.h"

#include "platform/CoreServices.h"
#include "rl/RLModeDictionary.h"

ModeCache::~ModeCache() { Clear(); }

void ModeCache::Clear() {
  // The list and results point into this same block, so one release covers all three.
  if (records_ != nullptr) DisposePtr(reinterpret_cast<Ptr>(records_));
  modes_ = nullptr;
  count_ = 0;
  records_ = list_ = nullptr;
  results_ = nullptr;
  listCount_ = 0;
}

bool ModeCache::Load(CFArrayRef modes) {
  if (modes == modes_ && modes != nullptr) return true;
  Clear();
  if (modes == nullptr) return false;
  const CFIndex count = CFArrayGetCount(modes);
  if (count > 0) {
    // Three modes get 3 records, 3 list slots and 3 results; each mode adds at most one list
    // entry, so the slots suffice.
    const Size bytes = static_cast<Size>(count) * static_cast<Size>(2 * sizeof(RLInfo) + sizeof(SInt32));
    records_ = reinterpret_cast<RLInfo*>(NewPtr(bytes));
    if (records_ == nullptr) return false;
    list_ = records_ + count;
    results_ = reinterpret_cast<SInt32*>(list_ + count);
  }
  for (CFIndex i = 0; i < count; ++i) {
    RLInfo& mode = records_[i];
    results_[i] = ExtractModeDictionaryInfo(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(modes, i)), &mode);
    if (results_[i] != 0) continue;
    UInt32 j = 0;
    while (j < listCount_ && !(list_[j].height == mode.height && list_[j].width == mode.width &&
                               list_[j].refreshRate == mode.refreshRate && list_[j].modeFlags == mode.modeFlags))
      ++j;
    if (j < listCount_) {
      // Depths combine as bits: 16 and 32 give 48.
      list_[j].depths |= mode.depths;
    } else {
      list_[listCount_++] = mode;
    }
  }
  // Set last, so a failed allocation leaves no array marked as loaded.
  modes_ = modes;
  count_ = count;
  return true;
}

bool ModeCache::FindCurrent(CFDictionaryRef current, CFArrayRef modes, RLInfo* info, SInt32* result) const {
  if (current_ == nullptr || current != current_ || modes != currentModes_) return false;
  *info = currentInfo_;
  *result = currentResult_;
  return true;
}

void ModeCache::KeepCurrent(CFDictionaryRef current, CFArrayRef modes, const RLInfo& info, SInt32 result) {
  current_ = current;
  currentModes_ = modes;
  currentInfo_ = info;
  currentResult_ = result;
}
