// The screen reference: RLDisplay's own allocation and the flat functions
// that check the reference and their arguments before dispatching.
#include <new>

#include "platform/CoreServices.h"
#include "rl/RLDisplay.h"

// Offers a flat set of functions over RLDisplay: NewScreenRef makes the object, the functions
// after it forward to its methods, and DisposeScreenRef deletes it. Each of them deals with a null
// reference itself, so no method is called through null. The object's memory comes from the Memory
// Manager through the class's own operator new and delete.
RLDisplay::RLDisplay(const Rect*) {}

RLDisplay::~RLDisplay() {}

// Being noexcept, a null result makes the new expression yield null without running the
// constructor, instead of throwing.
void* RLDisplay::operator new(size_t size) noexcept { return NewPtr(static_cast<Size>(size)); }

void RLDisplay::operator delete(void* block) noexcept {
  if (block != nullptr) DisposePtr(static_cast<Ptr>(block));
}

RLDisplay* NewScreenRef(const Rect* bounds, SInt32* error) {
  RLDisplay* ref = nullptr;
  SInt32 code = 0;
  // Creation can fail by returning null or by throwing a long; both end as a status in code, with
  // ref null.
  try {
    ref = MakeNewRLDisplay(bounds);
    if (ref == nullptr) code = kRLOutOfMemory;
  } catch (long thrown) {
    code = static_cast<SInt32>(thrown);
    ref = nullptr;
  }
  if (error != nullptr) *error = code;
  return ref;
}

void DisposeScreenRef(RLDisplay* ref) { delete ref; }

SInt32 GetCurrentSetting(RLDisplay* ref, RLInfo* info) {
  if (ref == nullptr) return kRLNoScreenRef;
  // The caller's record must arrive with its reserved byte clear.
  if (info == nullptr || info->reserved != 0) return kRLBadParameter;
  return ref->GetCurrentScreenSetting(info);
}

UInt32 GetColorDepthsAtThisResolution(RLDisplay* ref) {
  if (ref == nullptr) return 0;
  return ref->GetColorDepthsAtThisResolution();
}

RLInfo* GetResolutionList(RLDisplay* ref, UInt32* count) {
  if (ref == nullptr) {
    // A zero count lets a caller that loops over the list do nothing.
    if (count != nullptr) *count = 0;
    return nullptr;
  }
  return ref->GetResolutionList(count);
}

void DisposeResolutionList(RLDisplay* ref, RLInfo* list) {
  if (ref != nullptr) ref->DisposeResolutionList(list);
}

SInt32 SetColorDepth(RLDisplay* ref, UInt32 depth) {
  if (ref == nullptr) return 0;
  return ref->SetColorDepth(depth);
}

SInt32 SetResolutionAndColorDepth(RLDisplay* ref, SInt32 mode, UInt32 depth) {
  if (ref == nullptr) return 0;
  return ref->SetResolutionAndColorDepth(mode, depth);
}

SInt32 GetGamma(RLDisplay* ref, RLGammaTable* table) {
  if (ref == nullptr) return kRLNoScreenRef;
  return ref->GetGamma(table);
}

SInt32 SetGamma(RLDisplay* ref, const RLGammaTable* table) {
  if (ref == nullptr) return 0;
  return ref->SetGamma(table);
}
