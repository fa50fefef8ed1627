// A display's platform modes, extracted once per mode array.
#pragma once

#include "platform/CoreFoundation.h"
#include "rl/RLTypes.h"

// The platform hands out a new mode array whenever a display's modes change
// and never frees one it has handed out, and the dictionaries in an array
// never change. So the records extracted from an array, the mode list built
// from them and the current setting worked out for a current-mode dictionary
// hold for as long as the platform answers with the same objects, and a fade
// step, which reads the list and the setting again, extracts nothing.
//
// Used on the thread of the screen reference's caller, like the reference.
class ModeCache {
 public:
  ModeCache() = default;
  ~ModeCache();
  ModeCache(const ModeCache&) = delete;
  ModeCache& operator=(const ModeCache&) = delete;

  // Makes the records those of `modes`, extracting only when the array is
  // not the one they were taken from. False when there is no memory for
  // them; the caller then extracts for itself.
  bool Load(CFArrayRef modes);

  // The loaded array's modes: each one's record and extraction result.
  CFIndex Count() const { return count_; }
  const RLInfo& Record(CFIndex index) const { return records_[index]; }
  SInt32 Result(CFIndex index) const { return results_[index]; }

  // The mode list of the loaded array: one entry per distinct size, rate
  // and flags, in order of first appearance, with the depths of them all.
  const RLInfo* List() const { return list_; }
  UInt32 ListCount() const { return listCount_; }

  // The current setting last worked out for this current-mode dictionary and
  // mode array, if it was these two.
  bool FindCurrent(CFDictionaryRef current, CFArrayRef modes, RLInfo* info, SInt32* result) const;
  void KeepCurrent(CFDictionaryRef current, CFArrayRef modes, const RLInfo& info, SInt32 result);

 private:
  void Clear();

  CFArrayRef modes_ = nullptr;  // the array the records are of
  CFIndex count_ = 0;
  RLInfo* records_ = nullptr;  // count_ records, then count_ list entries, then count_ results
  RLInfo* list_ = nullptr;
  SInt32* results_ = nullptr;
  UInt32 listCount_ = 0;

  CFDictionaryRef current_ = nullptr;
  CFArrayRef currentModes_ = nullptr;
  RLInfo currentInfo_{};
  SInt32 currentResult_ = 0;
};
