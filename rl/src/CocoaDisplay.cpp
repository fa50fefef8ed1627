// CocoaDisplay: mode listing, the current setting, depth and mode switching
// under a temporary capture, and gamma transfer tables.
#include "CocoaDisplay.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/CoreServices.h"
#include "platform/Lifetime.h"
#include "rl/RLModeDictionary.h"
#include "CocoaRetrace.h"

namespace {

constexpr UInt32 kGammaEntries = 256;

// Modes match by size and refresh rate; depth, flags and number are ignored.
bool SameSizeAndRate(const RLInfo& a, const RLInfo& b) {
  return a.height == b.height && a.width == b.width && a.refreshRate == b.refreshRate;
}

CFDictionaryRef ModeAt(CFArrayRef modes, CFIndex index) {
  return static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(modes, index));
}

// A 32-bit float coordinate truncated toward zero into a 16-bit field.
SInt16 ToCoordinate(float value) { return static_cast<SInt16>(static_cast<SInt32>(value)); }

// The identity ramp: entry i is i / 255.
void FillIdentity(float* channel) {
  for (UInt32 i = 0; i < kGammaEntries; ++i) channel[i] = static_cast<float>(i) / 255.0f;
}

// Stretches the first `count` entries (1 to 255) of a channel to 256 in
// place: output i is read at position i × count / 256 of the entries, linear
// between the two around it, so with 128 entries output 2k is entry k. The
// neighbour past the last entry is the last entry itself. The outputs are
// made in a scratch array and copied over the channel in one move, so no
// entry is read after it has been replaced.
void StretchChannel(float* channel, UInt32 count) {
  float scratch[kGammaEntries];
  const float size = static_cast<float>(count);
  for (UInt32 i = 0; i < kGammaEntries; ++i) {
    const float p = static_cast<float>(i) * size / 256.0f;
    const auto lo = static_cast<SInt32>(std::floor(static_cast<double>(p)));
    auto hi = static_cast<SInt32>(std::ceil(static_cast<double>(p)));
    if (hi >= static_cast<SInt32>(count)) hi = static_cast<SInt32>(count) - 1;
    const float f = p - static_cast<float>(lo);
    scratch[i] = (channel[hi] - channel[lo]) * f + channel[lo];
  }
  BlockMoveData(scratch, channel, sizeof(scratch));
}

// The inverse of the stretch: entry k of a `count`-entry ramp (1 to 255) is
// the 256-entry channel read at position k × 256 / count, where the stretch
// put it (output 2k for 128 entries), linear between the outputs around it.
void SqueezeChannel(const float* channel, float* entries, UInt32 count) {
  for (UInt32 k = 0; k < count; ++k) {
    const UInt32 at = k * kGammaEntries;
    const UInt32 lo = at / count;
    const UInt32 rest = at % count;
    if (rest == 0 || lo + 1 >= kGammaEntries) {
      entries[k] = channel[lo];
      continue;
    }
    const double f = static_cast<double>(rest) / static_cast<double>(count);
    const double a = channel[lo], b = channel[lo + 1];
    entries[k] = static_cast<float>(a + (b - a) * f);
  }
}

}  // namespace

template <typename Predicate>
CFDictionaryRef CocoaDisplay::FindMode(CFArrayRef modes, Predicate matches) const {
  if (modeCache.Load(modes)) {
    for (CFIndex i = 0; i < modeCache.Count(); ++i)
      if (modeCache.Result(i) == 0 && matches(modeCache.Record(i))) return ModeAt(modes, i);
    return nullptr;
  }
  CFIndex count = CFArrayGetCount(modes);
  for (CFIndex i = 0; i < count; ++i) {
    CFDictionaryRef mode = ModeAt(modes, i);
    RLInfo info;
    if (ExtractModeDictionaryInfo(mode, &info) != 0) continue;
    if (matches(info)) return mode;
  }
  return nullptr;
}

CocoaDisplay::CocoaDisplay(const Rect* bounds) : RLDisplay(bounds), displayID(0) {
  CGRect lookup;
  if (bounds == nullptr) {
    // The display at the origin of the global screen space.
    lookup.origin.x = 0.0f;
    lookup.origin.y = 0.0f;
    lookup.size.width = 1.0f;
    lookup.size.height = 1.0f;
  } else {
    SInt32 left = bounds->left, top = bounds->top;
    SInt32 width = static_cast<SInt32>(bounds->right) - left;
    SInt32 height = static_cast<SInt32>(bounds->bottom) - top;
    lookup.origin.x = static_cast<float>(left);
    lookup.origin.y = static_cast<float>(top);
    lookup.size.width = static_cast<float>(width);
    lookup.size.height = static_cast<float>(height);
  }

  CGDisplayCount found = 0;
  if (CGGetDisplaysWithRect(lookup, 1, &displayID, &found) != kCGErrorSuccess) throw static_cast<long>(kRLDisplayNotFound);
  // A rectangle that meets no display leaves the identifier 0; the mode
  // query below decides what that means.
  if (CGDisplayAvailableModes(displayID) == nullptr) throw static_cast<long>(kRLNoModeInfo);

  // Yields the processor once, with the current time as the deadline.
  AbsoluteTime now = UpTime();
  MPDelayUntil(&now);
}

namespace {

// Guards every display's list of procedures and their owners: a procedure
// may be disposed from its own task while its display goes on another
// thread. Never held while a task is waited for.
// Never destroyed (tasks may outlive statics), and made in static storage:
// a display's destructor may be the first to take it, and may not fail.
std::mutex& ProceduresLock() {
  alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
  static auto* lock = new (storage) std::mutex;
  return *lock;
}

}  // namespace

CocoaDisplay::~CocoaDisplay() {
  // The procedures still installed stop calling back; their handles stay
  // valid, without an owner, until each is disposed. Each is stopped (and
  // waited for, unless this runs on its own task) outside the lock, so a
  // callback that disposes its procedure meanwhile does not wait on it.
  for (;;) {
    MPTaskID task = nullptr;
    {
      std::lock_guard<std::mutex> guard(ProceduresLock());
      CocoaRetraceProc* procedure = retraceProcs;
      if (procedure == nullptr) break;
      retraceProcs = procedure->nextOfOwner;
      procedure->Orphan();
      task = procedure->TakeTask();
    }
    CocoaRetraceProc::EndTask(task);
  }
}

void CocoaDisplay::Unlink(CocoaRetraceProc* procedure) {
  std::lock_guard<std::mutex> guard(ProceduresLock());
  auto* display = dynamic_cast<CocoaDisplay*>(procedure->Owner());
  if (display == nullptr) return;
  for (CocoaRetraceProc** link = &display->retraceProcs; *link != nullptr; link = &(*link)->nextOfOwner) {
    if (*link == procedure) {
      *link = procedure->nextOfOwner;
      procedure->Orphan();
      return;
    }
  }
}

SInt32 CocoaDisplay::GetCurrentDrawingInfo(RLDrawInfo* info) const {
  ClearMemory(info, sizeof(RLDrawInfo));
  CGRect bounds = CGDisplayBounds(displayID);
  float x = static_cast<float>(bounds.origin.x);
  float y = static_cast<float>(bounds.origin.y);
  float width = static_cast<float>(bounds.size.width);
  float height = static_cast<float>(bounds.size.height);
  info->top = ToCoordinate(y);
  info->left = ToCoordinate(x);
  info->bottom = ToCoordinate(y + height);
  info->right = ToCoordinate(x + width);
  return 0;
}

SInt32 CocoaDisplay::GetCurrentScreenSetting(RLInfo* info) const {
  if (info == nullptr || info->reserved != 0) return kRLBadParameter;

  CFDictionaryRef current = CGDisplayCurrentMode(displayID);
  if (current == nullptr) return kRLNoModeInfo;
  CFArrayRef modes = CGDisplayAvailableModes(displayID);
  SInt32 result = 0;
  if (modes != nullptr && modeCache.FindCurrent(current, modes, info, &result)) return result;

  result = ExtractModeDictionaryInfo(current, info);
  if (result != 0) return result;
  if (modes == nullptr) return kRLNoModeInfo;

  // The mode number reported is that of the first platform mode of the same
  // size and rate, whatever its depth: the number that mode switches and
  // resolution objects look up. Everything else stays the current mode's.
  // Without a match the result is that of the last mode looked at.
  if (modeCache.Load(modes)) {
    for (CFIndex i = 0; i < modeCache.Count(); ++i) {
      result = modeCache.Result(i);
      if (result == 0 && SameSizeAndRate(modeCache.Record(i), *info)) {
        info->modeID = modeCache.Record(i).modeID;
        break;
      }
    }
    modeCache.KeepCurrent(current, modes, *info, result);
    return result;
  }
  CFIndex count = CFArrayGetCount(modes);
  for (CFIndex i = 0; i < count; ++i) {
    RLInfo candidate;
    result = ExtractModeDictionaryInfo(ModeAt(modes, i), &candidate);
    if (result == 0 && SameSizeAndRate(candidate, *info)) {
      info->modeID = candidate.modeID;
      break;
    }
  }
  return result;
}

UInt32 CocoaDisplay::GetColorDepthsAtThisResolution() const {
  RLInfo current;
  ClearMemory(&current, sizeof(current));
  if (GetCurrentScreenSetting(&current) != 0) return 0;

  CFArrayRef modes = CGDisplayAvailableModes(displayID);
  if (modes == nullptr) return 0;

  UInt32 depths = 0;
  FindMode(modes, [&](const RLInfo& mode) {
    if (SameSizeAndRate(mode, current)) depths |= mode.depths;
    return false;
  });
  return depths;
}

RLInfo* CocoaDisplay::GetResolutionList(UInt32* count) const {
  CFArrayRef modes = CGDisplayAvailableModes(displayID);
  if (modes == nullptr) {
    if (count != nullptr) *count = 0;
    return nullptr;
  }

  CFIndex n = CFArrayGetCount(modes);
  RLInfo* list = reinterpret_cast<RLInfo*>(NewPtr(static_cast<Size>(n) * static_cast<Size>(sizeof(RLInfo))));
  if (list == nullptr) {
    if (count != nullptr) *count = 0;
    return nullptr;
  }

  if (modeCache.Load(modes)) {
    BlockMoveData(modeCache.List(), list, static_cast<SInt32>(modeCache.ListCount() * sizeof(RLInfo)));
    if (count != nullptr) *count = modeCache.ListCount();
    return list;
  }

  // One entry per distinct size, rate and flags, in order of first
  // appearance; the entry collects the depths of all its platform modes.
  UInt32 used = 0;
  FindMode(modes, [&](const RLInfo& mode) {
    for (UInt32 j = 0; j < used; ++j) {
      RLInfo& entry = list[j];
      if (entry.height == mode.height && entry.width == mode.width && entry.refreshRate == mode.refreshRate &&
          entry.modeFlags == mode.modeFlags) {
        entry.depths |= mode.depths;
        return false;
      }
    }
    list[used++] = mode;
    return false;
  });

  if (count != nullptr) *count = used;
  return list;
}

void CocoaDisplay::DisposeResolutionList(RLInfo* list) const {
  if (list != nullptr) DisposePtr(reinterpret_cast<Ptr>(list));
}

// Icon positions are not kept on this platform: an empty handle stands in.
// The plug-in never calls these two; they stay because they are operations
// of RLDisplay, which clients of the library's header call in pairs around a
// switch, so a handle Save gives is one Restore takes.
SInt32 CocoaDisplay::SaveIconPositions(char*** saved) const {
  if (saved == nullptr) return kRLBadParameter;
  *saved = NewHandle(0);
  return 0;
}

SInt32 CocoaDisplay::RestoreIconPositions(char** saved) const {
  if (saved == nullptr) return kRLBadParameter;
  DisposeHandle(saved);
  return 0;
}

SInt32 CocoaDisplay::SetColorDepth(UInt32 depth) {
  CFArrayRef modes = CGDisplayAvailableModes(displayID);
  if (modes == nullptr) return kRLNoModeInfo;

  RLInfo current;
  ClearMemory(&current, sizeof(current));
  SInt32 result = GetCurrentScreenSetting(&current);
  if (result != 0) return result;
  if (current.depths == depth) return 0;

  CFDictionaryRef target =
      FindMode(modes, [&](const RLInfo& mode) { return SameSizeAndRate(mode, current) && mode.depths == depth; });
  if (target == nullptr) return kRLDepthNotAvailable;
  return SwitchMode(target);
}

// The plug-in never calls this one either; clients of RLDisplay's header use
// it to change the size and keep the depth.
SInt32 CocoaDisplay::SetResolution(SInt32 mode) {
  RLInfo current;
  ClearMemory(&current, sizeof(current));
  if (GetCurrentScreenSetting(&current) != 0) return kRLNoModeInfo;
  return SetResolutionAndColorDepth(mode, current.depths);
}

SInt32 CocoaDisplay::SetResolutionAndColorDepth(SInt32 mode, UInt32 depth) {
  CFArrayRef modes = CGDisplayAvailableModes(displayID);
  if (modes == nullptr) return kRLNoModeInfo;

  // The numbered mode supplies only the size and rate; the switch goes to
  // the first mode of that size and rate in the wanted depth.
  RLInfo wanted;
  ClearMemory(&wanted, sizeof(wanted));
  CFDictionaryRef numbered = FindMode(modes, [&](const RLInfo& info) {
    if (info.modeID != mode) return false;
    wanted = info;
    return true;
  });
  if (numbered == nullptr) return kRLModeNotFound;

  CFDictionaryRef target =
      FindMode(modes, [&](const RLInfo& info) { return SameSizeAndRate(info, wanted) && info.depths == depth; });
  if (target == nullptr) return kRLDepthNotAvailable;
  return SwitchMode(target);
}

SInt32 CocoaDisplay::SwitchMode(CFDictionaryRef mode) {
  // Leave the capture as it was found: take one only when nobody holds the
  // display, and release only the one taken here.
  bool capturedHere = false;
  if (!CGDisplayIsCaptured(displayID)) capturedHere = CGDisplayCapture(displayID) == kCGErrorSuccess;
  CGError result = CGDisplaySwitchToMode(displayID, mode);
  if (capturedHere) CGDisplayRelease(displayID);
  return result;
}

SInt32 CocoaDisplay::GetGamma(RLGammaTable* table) const {
  if (table == nullptr) return 0;

  UInt32 count = 0;
  CGError result =
      CGGetDisplayTransferByTable(displayID, kGammaEntries, table->red, table->green, table->blue, &count);
  if (result != kCGErrorSuccess) return result;
  gammaRead.count = 0;
  if (count == kGammaEntries) return 0;
  if (count == 0 || count > kGammaEntries) {
    // No entries to stretch: the identity stands in for them.
    for (float* channel : {table->red, table->green, table->blue}) FillIdentity(channel);
    return 0;
  }
  // What the display gave, kept beside the stretched table, so that the
  // table given back unchanged installs these entries exactly.
  gammaRead.count = count;
  BlockMoveData(table, &gammaRead.native, sizeof(RLGammaTable));
  for (float* channel : {table->red, table->green, table->blue}) StretchChannel(channel, count);
  BlockMoveData(table, &gammaRead.table, sizeof(RLGammaTable));
  return 0;
}

const RLGammaTable* CocoaDisplay::DisplayTable(const RLGammaTable* table, RLGammaTable* ramp, UInt32* count) const {
  *count = CGDisplayGammaTableCapacity(displayID);
  if (*count == 0 || *count >= kGammaEntries) {
    *count = kGammaEntries;
    return table;
  }
  // A shorter ramp takes its entries back from where the read put them.
  if (gammaRead.count == *count && std::memcmp(&gammaRead.table, table, sizeof(RLGammaTable)) == 0) {
    BlockMoveData(&gammaRead.native, ramp, sizeof(RLGammaTable));
  } else {
    SqueezeChannel(table->red, ramp->red, *count);
    SqueezeChannel(table->green, ramp->green, *count);
    SqueezeChannel(table->blue, ramp->blue, *count);
  }
  return ramp;
}

SInt32 CocoaDisplay::SetGamma(const RLGammaTable* table) {
  if (table == nullptr) return 0;
  RLGammaTable ramp;
  UInt32 count = 0;
  const RLGammaTable* given = DisplayTable(table, &ramp, &count);
  return CGSetDisplayTransferByTable(displayID, count, given->red, given->green, given->blue);
}

void CocoaDisplay::SetGammaAtKeptEnd(const RLGammaTable* table) {
  if (table == nullptr) {
    qjv::platform::SetGammaAtKeptEnd(displayID, 0, nullptr, nullptr, nullptr);
    return;
  }
  RLGammaTable ramp;
  UInt32 count = 0;
  const RLGammaTable* given = DisplayTable(table, &ramp, &count);
  qjv::platform::SetGammaAtKeptEnd(displayID, count, given->red, given->green, given->blue);
}

SInt32 CocoaDisplay::WaitForVerticalRetrace() { return CocoaWaitForVerticalRetrace(displayID); }

RetraceProc* CocoaDisplay::InstallVerticalRetraceProcedure(void (*procedure)(SInt32), SInt32 refCon) {
  RetraceProc* installed = CocoaInstallVerticalRetraceProcedure(this, displayID, procedure, refCon);
  if (auto* cocoa = static_cast<CocoaRetraceProc*>(installed)) {
    std::lock_guard<std::mutex> guard(ProceduresLock());
    cocoa->nextOfOwner = retraceProcs;
    retraceProcs = cocoa;
  }
  return installed;
}

SInt32 CocoaDisplay::DisposeVerticalRetraceProcedure(RetraceProc* procedure) {
  // Every procedure a CocoaDisplay hands out is a CocoaRetraceProc.
  if (auto* cocoa = dynamic_cast<CocoaRetraceProc*>(procedure)) Unlink(cocoa);
  return CocoaDisposeVerticalRetraceProcedure(procedure, ProceduresLock());
}

RLDisplay* MakeNewCocoaDisplay(const Rect* bounds) {
  void* block = RLDisplay::operator new(sizeof(CocoaDisplay));
  if (block == nullptr) return nullptr;
  try {
    return ::new (block) CocoaDisplay(bounds);
  } catch (long) {
    // The code travels on; the block must not outlive the failed construction.
    RLDisplay::operator delete(block);
    throw;
  }
}
