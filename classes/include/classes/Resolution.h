// The object behind a ResolutionQJV instance: a snapshot of one display
// mode at one depth, which can switch its display to that mode.
#pragma once

#include <stddef.h>

#include "classes/Display.h"
#include "classes/RBObject.h"
#include "rl/RLTypes.h"

// The class definition of ResolutionQJV.
extern REALclassDefinition ResolutionClass;

class Resolution : public RBObject {
 public:
  // Makes the host instance, keeps a reference to the display's instance
  // for the object's life and writes the snapshot.
  Resolution(Display* display, RLInfo* info, SInt16 resolutionNum, SInt16 depth);
  ~Resolution() override;

  // Writes the snapshot into the instance data; run once, at construction.
  void UpdateData() override;
  // Switches the display to this mode and depth; true on success.
  virtual bool Switch();

  RLInfo info;
  SInt32 depth;
  Display* display;
  SInt32 resolutionNum;
};

// The instance data of ResolutionQJV, which the host reads the properties from.
struct ResolutionData {
  SInt32 displayNum;
  SInt32 resolutionNum;
  SInt32 left;
  SInt32 top;
  UInt32 width;
  UInt32 height;
  SInt32 depth;
  UInt32 hz;
  SInt32 valid;
  Resolution* resolution;
  UInt32 isSafe;
  Display* display;
};

#if !defined(__LP64__)
static_assert(sizeof(ResolutionData) == 48, "ResolutionQJV instance data is 48 bytes");
static_assert(offsetof(ResolutionData, displayNum) == 0 && offsetof(ResolutionData, resolutionNum) == 4 &&
                  offsetof(ResolutionData, left) == 8 && offsetof(ResolutionData, top) == 12 &&
                  offsetof(ResolutionData, width) == 16 && offsetof(ResolutionData, height) == 20 &&
                  offsetof(ResolutionData, depth) == 24 && offsetof(ResolutionData, hz) == 28 &&
                  offsetof(ResolutionData, valid) == 32 && offsetof(ResolutionData, resolution) == 36 &&
                  offsetof(ResolutionData, isSafe) == 40 && offsetof(ResolutionData, display) == 44,
              "ResolutionQJV instance data offsets");
#endif

// The instance data of a ResolutionQJV instance, or null for a null instance.
ResolutionData* ResolutionDataOf(REALobject instance);
