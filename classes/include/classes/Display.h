// The object behind a DisplayQJV instance: one screen, its mode list and its
// gamma fade state.
#pragma once

#include <stddef.h>

#include "classes/RBObject.h"
#include "host/REALplugin.h"
#include "platform/Quickdraw.h"
#include "rl/RLDisplay.h"
#include "rl/RLTypes.h"

// The class definition of DisplayQJV, and the body of GetDisplayQJV: the
// cached instance for screen `num`, or a new one; nil for a number out of
// range.
extern REALclassDefinition DisplayClass;
REALobject GetDisplay(int32_t num);

class Display : public RBObject {
 public:
  // Makes the host instance and attaches it; displayNum selects the screen
  // (0 is the main screen).
  explicit Display(SInt16 displayNum);
  ~Display() override;

  // Rebuilds the mode list and rewrites every property of the instance.
  void UpdateData() override;
  // After a fade step: rewrites the position and the fade's properties, and
  // does all of UpdateData only when the screen's mode is no longer the one
  // the last UpdateData found (a fade changes no mode; another program may
  // have).
  void UpdateFadeData();

  // Resolution counts (all numbers, or entries offering `depth`).
  virtual SInt32 ResolutionCount(bool safe);
  virtual SInt32 ResolutionCount(SInt16 depth, bool safe);

  // The screen's current gamma table as a new host block, and its setter.
  virtual REALmemoryBlock GetNativeGamma();
  virtual void SetNativeGamma(REALmemoryBlock block);

  // Lookups over the mode list; each returns a depth or -1.
  virtual SInt16 GetResolutionSwitchInfo(SInt16 num, RLInfo* info);
  virtual SInt16 GetCurrentResolutionSwitchInfo(RLInfo* info, SInt16* num);
  virtual SInt16 GetBestResolutionSwitchInfo(SInt16 width, SInt16 height, SInt16 depth, bool safe,
                                             RLInfo* info, SInt16* num);
  virtual SInt16 GetBestResolutionSwitchInfo(SInt16 width, SInt16 height, bool safe, RLInfo* info,
                                             SInt16* num);
  virtual SInt16 GetLargestResolutionSwitchInfo(SInt16 depth, bool safe, RLInfo* info, SInt16* num);
  virtual SInt16 GetLargestResolutionSwitchInfo(bool safe, RLInfo* info, SInt16* num);

  // Gamma fades toward a colour: at once, or over `seconds`.
  virtual void FadeGamma(double intensity, SInt32 color);
  virtual void FadeGammaTo(double intensity, SInt32 color, double seconds);

  RLDisplay* screenRef;
  GDHandle device;
  RLInfo* modeList;
  UInt32 modeCount;
  RLGammaTable savedGamma;
  double gammaIntensity;
  SInt32 gammaColor;
  SInt16 displayNum;

 private:
  // The current setting and its depth as the last UpdateData found them;
  // `shownKnown` is false until one found the setting in the mode list.
  RLInfo shownSetting{};
  SInt16 shownDepth = -1;
  bool shownKnown = false;

  struct SearchRequest;
  SInt16 Search(const SearchRequest& request, RLInfo* info, SInt16* num) const;
};

// The instance data of DisplayQJV, which the host reads the properties from.
struct DisplayData {
  SInt32 displayNum;
  SInt32 left;
  SInt32 top;
  UInt32 width;
  UInt32 height;
  SInt32 depth;
  UInt32 hz;
  SInt32 gammaIntensity;
  SInt32 gammaColor;
  SInt32 valid;
  Display* display;
};

#if !defined(__LP64__)
static_assert(sizeof(DisplayData) == 44, "DisplayQJV instance data is 44 bytes");
static_assert(offsetof(DisplayData, displayNum) == 0 && offsetof(DisplayData, left) == 4 &&
                  offsetof(DisplayData, top) == 8 && offsetof(DisplayData, width) == 12 &&
                  offsetof(DisplayData, height) == 16 && offsetof(DisplayData, depth) == 20 &&
                  offsetof(DisplayData, hz) == 24 && offsetof(DisplayData, gammaIntensity) == 28 &&
                  offsetof(DisplayData, gammaColor) == 32 && offsetof(DisplayData, valid) == 36 &&
                  offsetof(DisplayData, display) == 40,
              "DisplayQJV instance data offsets");
#endif

// The device of screen number k: the main device for 0, else the k-th
// active device of the list not counting the main one. Null when there is
// no main device or the list ends first.
GDHandle FindScreenDevice(SInt16 k);

// The instance data of a DisplayQJV instance, or null for a null instance.
DisplayData* DisplayDataOf(REALobject instance);

// The guard every DisplayQJV method begins with: the Display behind an
// attached instance, or null when the library is unusable or the instance
// is not attached.
Display* AttachedDisplay(REALobject instance);

// The low 16 bits of a BASIC Integer, read as a signed value.
inline SInt16 Low16(SInt32 value) { return static_cast<SInt16>(static_cast<UInt16>(value)); }
