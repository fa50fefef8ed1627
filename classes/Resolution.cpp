/*
 * Copies one display mode into a host instance's data and holds a reference to the display's
 * instance from construction to destruction, so a later switch can still reach the screen.
 */
#include "classes/Resolution.h"

#include "host/HostServices.h"
#include "host/PluginShell.h"

ResolutionData* ResolutionDataOf(REALobject instance) {
  if (instance == nullptr) return nullptr;
  return static_cast<ResolutionData*>(REALGetClassData(instance, &ResolutionClass));
}

Resolution::Resolution(Display* owner, RLInfo* mode, SInt16 number, SInt16 bits)
    : RBObject("ResolutionQJV"), info(*mode), display(owner) {
  resolutionNum = number;
  depth = bits;
  // The display and its Display object outlive every resolution taken from it.
  REALLockObject(display->instance);
  UpdateData();
}

Resolution::~Resolution() { REALUnlockObject(display->instance); }

void Resolution::UpdateData() {
  ResolutionData* data = ResolutionDataOf(instance);
  if (data == nullptr) return;
  // The destructor and Switch wrappers ignore an instance unless valid is nonzero and resolution
  // is set.
  data->valid = 1;
  data->display = display;
  data->resolution = this;
  data->displayNum = display->displayNum;
  data->isSafe = info.isSafe;
  data->resolutionNum = resolutionNum;
  // The screen's position now, not one that belongs to the mode.
  Rect bounds{0, 0, 0, 0};
  if (display->device != nullptr && *display->device != nullptr) bounds = (*display->device)->gdRect;
  data->left = bounds.left;
  data->top = bounds.top;
  data->width = info.width;
  data->height = info.height;
  data->depth = depth;
  // The rate is 16.16 fixed point and loses its fraction here: 59.94 Hz becomes 59.
  data->hz = info.refreshRate >> 16;
}

bool Resolution::Switch() {
  if (SetResolutionAndColorDepth(display->screenRef, info.modeID, static_cast<UInt32>(depth)) != 0)
    return false;
  // Reached only after a successful switch; it refreshes the display's properties, while this
  // object's snapshot stays unchanged.
  display->UpdateData();
  return true;
}
