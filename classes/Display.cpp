#include "classes/Display.h"

#include <cstring>

#include "host/HostServices.h"
#include "host/PluginShell.h"
#include "rl/ScreenDevices.h"

GDHandle FindScreenDevice(SInt16 k) {
  if (GetMainDevice() == nullptr) return nullptr;
  if (k == 0) return GetMainDevice();
  GDHandle d = DMGetFirstScreenDevice(true);
  if (d != nullptr && d == GetMainDevice()) d = DMGetNextScreenDevice(d, true);
  SInt16 i = 1;
  while (d != nullptr && i < k) {
    d = DMGetNextScreenDevice(d, true);
    // The main screen is number 0 wherever it sits in the list.
    if (d != nullptr && d != GetMainDevice()) ++i;
  }
  return d;
}

DisplayData* DisplayDataOf(REALobject instance) {
  if (instance == nullptr) return nullptr;
  return static_cast<DisplayData*>(REALGetClassData(instance, &DisplayClass));
}

Display* AttachedDisplay(REALobject instance) {
  if (!RezLibFound) return nullptr;
  DisplayData* data = DisplayDataOf(instance);
  if (data == nullptr || data->valid == 0) return nullptr;
  return data->display;
}

// The identity ramp: what a screen shows when its table cannot be read.
static void IdentityGamma(RLGammaTable* table) {
  for (int i = 0; i < 256; ++i) {
    float level = static_cast<float>(i) / 255.0f;
    table->red[i] = level;
    table->green[i] = level;
    table->blue[i] = level;
  }
}

// The device rectangle, read afresh; empty without a device.
static Rect DeviceRect(GDHandle device) {
  if (device == nullptr || *device == nullptr) return Rect{0, 0, 0, 0};
  return (*device)->gdRect;
}

Display::Display(SInt16 num)
    : RBObject("DisplayQJV"),
      screenRef(nullptr),
      device(nullptr),
      modeList(nullptr),
      modeCount(0),
      savedGamma(),
      gammaIntensity(1.0),
      gammaColor(0),
      displayNum(num) {
  device = FindScreenDevice(num);
  // Without a device there is no rectangle to look up; a null rectangle
  // would mean the screen at the origin, so the reference stays null.
  if (device != nullptr) {
    Rect bounds = DeviceRect(device);
    SInt32 error = 0;
    screenRef = NewScreenRef(&bounds, &error);
  }
  // Every fade and restore starts from this table, so it must be defined.
  if (GetGamma(screenRef, &savedGamma) != 0) IdentityGamma(&savedGamma);
  modeList = nullptr;
  UpdateData();
}

void Display::UpdateData() {
  DisplayData* data = DisplayDataOf(instance);
  if (data == nullptr) return;
  data->valid = 1;
  data->display = this;
  data->displayNum = displayNum;

  // The old list is forgotten before the new one is asked for: a list that
  // cannot be made leaves none, never a list already given back.
  if (modeList != nullptr) DisposeResolutionList(screenRef, modeList);
  modeList = nullptr;
  modeCount = 0;
  modeList = GetResolutionList(screenRef, &modeCount);

  RLInfo current{};
  SInt16 currentNum = 0;
  SInt16 depth = GetCurrentResolutionSwitchInfo(&current, &currentNum);

  data->depth = depth;
  Rect bounds = DeviceRect(device);
  data->left = bounds.left;
  data->top = bounds.top;
  data->width = current.width;
  data->height = current.height;
  data->hz = current.refreshRate >> 16;
  data->gammaIntensity = static_cast<SInt32>(gammaIntensity * 1000.0);
  data->gammaColor = gammaColor;

  shownSetting = current;
  shownDepth = depth;
  shownKnown = depth >= 0 && modeList != nullptr;
}

void Display::UpdateFadeData() {
  DisplayData* data = DisplayDataOf(instance);
  if (data == nullptr) return;
  RLInfo current{};
  if (!shownKnown || GetCurrentSetting(screenRef, &current) != 0 ||
      std::memcmp(&current, &shownSetting, sizeof current) != 0) {
    UpdateData();
    return;
  }
  Rect bounds = DeviceRect(device);
  data->left = bounds.left;
  data->top = bounds.top;
  data->depth = shownDepth;
  data->gammaIntensity = static_cast<SInt32>(gammaIntensity * 1000.0);
  data->gammaColor = gammaColor;
}

Display::~Display() {
  // A faded screen fades back to its saved table before it is let go.
  if (gammaIntensity != 1.0) FadeGammaTo(1.0, gammaColor, 1.0 - gammaIntensity);
  if (modeList != nullptr) DisposeResolutionList(screenRef, modeList);
  modeList = nullptr;
  DisposeScreenRef(screenRef);
  screenRef = nullptr;
}

REALobject GetDisplay(int32_t num) {
  if (!RezLibFound) return nullptr;
  if (num < 0 || num > displayCount - 1 || displays == nullptr) return nullptr;
  if (displays[num] != nullptr) {
    REALLockObject(displays[num]);
    return displays[num];
  }
  // Screens removed since the last recount leave numbers without a device.
  if (FindScreenDevice(static_cast<SInt16>(num)) == nullptr) return nullptr;
  Display* display = new Display(static_cast<SInt16>(num));
  if (display->instance == nullptr) {
    delete display;
    return nullptr;
  }
  // The caller takes the instance's one reference; the cache holds none.
  displays[num] = display->instance;
  return display->instance;
}
