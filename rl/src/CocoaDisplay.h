// The screen reference on the CoreGraphics display services.
#pragma once

#include "platform/CoreGraphics.h"
#include "rl/RLDisplay.h"
#include "ModeCache.h"

class CocoaRetraceProc;

// Keeps the display's identifier: every operation asks the platform afresh,
// so a mode change made by anybody is seen by the next call. What it keeps
// besides is the extraction of the mode array the platform last answered
// with, which is only used while the platform answers with that array.
class CocoaDisplay : public RLDisplay {
 public:
  // Throws kRLDisplayNotFound or kRLNoModeInfo as a long.
  explicit CocoaDisplay(const Rect* bounds);

  SInt32 GetCurrentDrawingInfo(RLDrawInfo* info) const override;
  SInt32 GetCurrentScreenSetting(RLInfo* info) const override;
  UInt32 GetColorDepthsAtThisResolution() const override;
  SInt32 GetGamma(RLGammaTable* table) const override;
  RLInfo* GetResolutionList(UInt32* count) const override;
  void DisposeResolutionList(RLInfo* list) const override;
  SInt32 SaveIconPositions(char*** saved) const override;
  SInt32 SetColorDepth(UInt32 depth) override;
  SInt32 SetGamma(const RLGammaTable* table) override;
  SInt32 SetResolution(SInt32 mode) override;
  SInt32 SetResolutionAndColorDepth(SInt32 mode, UInt32 depth) override;
  SInt32 RestoreIconPositions(char** saved) const override;
  SInt32 WaitForVerticalRetrace() override;
  RetraceProc* InstallVerticalRetraceProcedure(void (*procedure)(SInt32), SInt32 refCon) override;
  SInt32 DisposeVerticalRetraceProcedure(RetraceProc* procedure) override;
  // Ends the retrace procedures still installed through this display, so
  // that no callback runs once the reference is gone; their handles stay
  // valid until they are disposed.
  ~CocoaDisplay() override;

  // Switches to one dictionary of the available-modes array, capturing the
  // display for the switch only when nobody holds it. Virtual because it is
  // the one call through which SetColorDepth and SetResolutionAndColorDepth
  // change the display: a class built on this one for another display
  // system replaces only it.
  virtual SInt32 SwitchMode(CFDictionaryRef mode);

  // The table the display is to show if the program ends with its changes
  // kept before it lets go of a fade; null forgets it.
  void SetGammaAtKeptEnd(const RLGammaTable* table);

 private:
  // The first usable mode of the array, in platform order, that satisfies
  // the predicate; null when none does. Stretched modes are skipped.
  template <typename Predicate>
  CFDictionaryRef FindMode(CFArrayRef modes, Predicate matches) const;

  // The table as the display takes it: `table` itself for a ramp of 256
  // entries or more (the platform resamples), else its entries for the
  // shorter ramp in `ramp`; `count` receives the entries per channel.
  const RLGammaTable* DisplayTable(const RLGammaTable* table, RLGammaTable* ramp, UInt32* count) const;

  // Takes a procedure off the list of the display that installed it.
  static void Unlink(CocoaRetraceProc* procedure);

  CGDirectDisplayID displayID;
  // The retrace procedures installed through this display and not yet
  // disposed, linked through their nextOfOwner.
  CocoaRetraceProc* retraceProcs = nullptr;
  mutable ModeCache modeCache;
  // The last read of a ramp shorter than a table: the entries the display
  // gave (`count` of them per channel) and the table they were stretched
  // to. Count 0: none kept.
  struct GammaRead {
    UInt32 count = 0;
    RLGammaTable native;
    RLGammaTable table;
  };
  mutable GammaRead gammaRead;
};
