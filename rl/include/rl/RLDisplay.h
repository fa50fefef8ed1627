// A screen reference: the abstract display interface and its flat functions.
#pragma once

#include "rl/RLTypes.h"

class RetraceProc;

// One screen. Created with NewScreenRef, released with DisposeScreenRef.
// Allocated from the Memory Manager by its own operators.
class RLDisplay {
 public:
  explicit RLDisplay(const Rect* bounds);

  virtual SInt32 GetCurrentDrawingInfo(RLDrawInfo* info) const = 0;
  virtual SInt32 GetCurrentScreenSetting(RLInfo* info) const = 0;
  virtual UInt32 GetColorDepthsAtThisResolution() const = 0;
  virtual SInt32 GetGamma(RLGammaTable* table) const = 0;
  virtual RLInfo* GetResolutionList(UInt32* count) const = 0;
  virtual void DisposeResolutionList(RLInfo* list) const = 0;
  virtual SInt32 SaveIconPositions(char*** saved) const = 0;
  virtual SInt32 SetColorDepth(UInt32 depth) = 0;
  virtual SInt32 SetGamma(const RLGammaTable* table) = 0;
  virtual SInt32 SetResolution(SInt32 mode) = 0;
  virtual SInt32 SetResolutionAndColorDepth(SInt32 mode, UInt32 depth) = 0;
  virtual SInt32 RestoreIconPositions(char** saved) const = 0;
  virtual SInt32 WaitForVerticalRetrace() = 0;
  virtual RetraceProc* InstallVerticalRetraceProcedure(void (*procedure)(SInt32), SInt32 refCon) = 0;
  virtual SInt32 DisposeVerticalRetraceProcedure(RetraceProc* procedure) = 0;
  virtual ~RLDisplay();

  // Blocks from NewPtr; a failed allocation yields null (no exception).
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  RLDisplay(const RLDisplay&) = delete;
  RLDisplay& operator=(const RLDisplay&) = delete;
};

// The factory: always a CocoaDisplay. Throws the status code as a long
// when construction fails; returns null when the object cannot be allocated.
RLDisplay* MakeNewRLDisplay(const Rect* bounds);
RLDisplay* MakeNewCocoaDisplay(const Rect* bounds);

// The flat functions. A null reference is accepted by every one of them.
RLDisplay* NewScreenRef(const Rect* bounds, SInt32* error);
// Releases the reference. Retrace procedures still installed through it
// are ended and disposed first: when it returns no callback of theirs is
// running or will run, and their RetraceProc handles are gone (do not
// dispose them again). Must not be called from inside such a callback.
void DisposeScreenRef(RLDisplay* ref);
SInt32 GetCurrentSetting(RLDisplay* ref, RLInfo* info);
UInt32 GetColorDepthsAtThisResolution(RLDisplay* ref);
RLInfo* GetResolutionList(RLDisplay* ref, UInt32* count);
void DisposeResolutionList(RLDisplay* ref, RLInfo* list);
SInt32 SetColorDepth(RLDisplay* ref, UInt32 depth);
SInt32 SetResolutionAndColorDepth(RLDisplay* ref, SInt32 mode, UInt32 depth);
SInt32 GetGamma(RLDisplay* ref, RLGammaTable* table);
SInt32 SetGamma(RLDisplay* ref, const RLGammaTable* table);

// A short English text for a status code of the library ("no mode of this
// size and refresh rate offers the requested depth" for kRLDepthNotAvailable)
// or of the platform errors it passes on; "unknown status code" for others.
// The text is static and never null.
const char* RLStatusText(SInt32 code);
