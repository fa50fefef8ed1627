// The DisplayQJV functions the host calls. Each method checks that the
// library is usable and the instance attached, and answers 0, false or nil
// otherwise; Integer arguments that select resolutions keep their low 16 bits.
#include "classes/Display.h"
#include "classes/Resolution.h"
#include "Wrappers.h"
#include "host/PluginShell.h"

namespace {

// Hands a new ResolutionQJV to the host with its one reference; nil when
// the host makes no instance.
REALobject NewResolution(Display* display, RLInfo* info, SInt16 num, SInt16 depth) {
  Resolution* resolution = new Resolution(display, info, num, depth);
  if (resolution->instance == nullptr) {
    delete resolution;
    return nullptr;
  }
  return resolution->instance;
}

// The shape of the six methods that answer a ResolutionQJV: the guard, one
// lookup into a record and a number, nil when it finds nothing (a negative
// depth), else a new object for the record at the depth found.
template <typename Lookup>
REALobject ResolutionFromLookup(REALobject instance, Lookup lookup) {
  Display* display = AttachedDisplay(instance);
  if (display == nullptr) return nullptr;
  RLInfo info{};
  SInt16 num = -1;
  SInt16 depth = lookup(display, &info, &num);
  if (depth < 0) return nullptr;
  return NewResolution(display, &info, num, depth);
}

}  // namespace

void WrapDisConstructor(REALobject instance) {
  if (!RezLibFound) return;
  if (DisplayData* data = DisplayDataOf(instance)) data->valid = 0;
}

void WrapDisDestructor(REALobject instance) {
  if (!RezLibFound) return;
  DisplayData* data = DisplayDataOf(instance);
  if (data == nullptr || data->valid == 0) return;
  // After a recount the entry may hold a newer object for the same number.
  const SInt32 num = data->displayNum;
  if (displays != nullptr && num >= 0 && num < displayCount && displays[num] == instance)
    displays[num] = nullptr;
  delete data->display;
}

void WrapUpdateData(REALobject instance) {
  if (Display* display = AttachedDisplay(instance)) display->UpdateData();
}

int32_t WrapDisResolutionCountA(REALobject instance, unsigned char safe) {
  Display* display = AttachedDisplay(instance);
  return display ? display->ResolutionCount(safe != 0) : 0;
}

int32_t WrapDisResolutionCountB(REALobject instance, int depth, unsigned char safe) {
  Display* display = AttachedDisplay(instance);
  return display ? display->ResolutionCount(Low16(depth), safe != 0) : 0;
}

REALobject WrapDisGetResolution(REALobject instance, int num) {
  return ResolutionFromLookup(instance, [num](Display* display, RLInfo* info, SInt16* found) {
    // The object carries the number asked for; the lookup reports none.
    *found = Low16(num);
    return display->GetResolutionSwitchInfo(Low16(num), info);
  });
}

REALobject WrapDisGetCurrentResolution(REALobject instance) {
  return ResolutionFromLookup(instance, [](Display* display, RLInfo* info, SInt16* found) {
    return display->GetCurrentResolutionSwitchInfo(info, found);
  });
}

REALobject WrapDisGetBestResolutionA(REALobject instance, int width, int height, int depth, unsigned char safe) {
  return ResolutionFromLookup(instance, [=](Display* display, RLInfo* info, SInt16* found) {
    return display->GetBestResolutionSwitchInfo(Low16(width), Low16(height), Low16(depth), safe != 0, info, found);
  });
}

REALobject WrapDisGetBestResolutionB(REALobject instance, int width, int height, unsigned char safe) {
  return ResolutionFromLookup(instance, [=](Display* display, RLInfo* info, SInt16* found) {
    return display->GetBestResolutionSwitchInfo(Low16(width), Low16(height), safe != 0, info, found);
  });
}

REALobject WrapDisGetLargestResolutionA(REALobject instance, int depth, unsigned char safe) {
  return ResolutionFromLookup(instance, [=](Display* display, RLInfo* info, SInt16* found) {
    return display->GetLargestResolutionSwitchInfo(Low16(depth), safe != 0, info, found);
  });
}

REALobject WrapDisGetLargestResolutionB(REALobject instance, unsigned char safe) {
  return ResolutionFromLookup(instance, [=](Display* display, RLInfo* info, SInt16* found) {
    return display->GetLargestResolutionSwitchInfo(safe != 0, info, found);
  });
}

bool WrapDisSwitchTo(REALobject instance, int width, int height, int depth, unsigned char safe) {
  Display* display = AttachedDisplay(instance);
  if (display == nullptr) return false;
  RLInfo info{};
  SInt16 num = -1;
  if (display->GetBestResolutionSwitchInfo(Low16(width), Low16(height), Low16(depth), safe != 0, &info, &num) < 0)
    return false;
  // The switch takes the depth with all the bits BASIC passed.
  if (SetResolutionAndColorDepth(display->screenRef, info.modeID, static_cast<UInt32>(depth)) != 0) return false;
  display->UpdateData();
  return true;
}

bool WrapDisHasDepth(REALobject instance, int depth) {
  Display* display = AttachedDisplay(instance);
  if (display == nullptr) return false;
  return (GetColorDepthsAtThisResolution(display->screenRef) & static_cast<UInt32>(depth)) != 0;
}

// Leaves the properties as they are until Update: the mode list holds every
// depth whatever the current one.
bool WrapDisSetDepth(REALobject instance, int depth) {
  Display* display = AttachedDisplay(instance);
  if (display == nullptr) return false;
  if ((GetColorDepthsAtThisResolution(display->screenRef) & static_cast<UInt32>(depth)) == 0) return false;
  return SetColorDepth(display->screenRef, static_cast<UInt32>(depth)) == 0;
}

void WrapDisFadeGamma(REALobject instance, int intensity, int col) {
  if (Display* display = AttachedDisplay(instance)) display->FadeGamma(intensity / 1000.0, col);
}

void WrapDisFadeGammaTo(REALobject instance, int intensity, int col, int ticks) {
  Display* display = AttachedDisplay(instance);
  if (display == nullptr) return;
  if (ticks > 0)
    display->FadeGammaTo(intensity / 1000.0, col, ticks / 1000.0);
  else
    display->FadeGamma(intensity / 1000.0, col);
}

REALmemoryBlock WrapGetNativeGamma(REALobject instance) {
  Display* display = AttachedDisplay(instance);
  return display ? display->GetNativeGamma() : nullptr;
}

void WrapSetNativeGamma(REALobject instance, REALmemoryBlock block) {
  Display* display = AttachedDisplay(instance);
  if (display == nullptr || block == nullptr) return;
  display->SetNativeGamma(block);
}
