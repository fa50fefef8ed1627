// The ApplicationServices framework: the five screen-device and cursor
// services that clients load at run time, answered by the platform library.
#include "platform/Quickdraw.h"
#include "ScreenDevices.h"

#define QJV_EXPORT extern "C" __attribute__((visibility("default")))

QJV_EXPORT GDHandle DMGetFirstScreenDevice(Boolean activeOnly) {
  return qjv::platform::FirstScreenDevice(activeOnly != 0);
}

QJV_EXPORT GDHandle DMGetNextScreenDevice(GDHandle device, Boolean activeOnly) {
  return qjv::platform::NextScreenDevice(device, activeOnly != 0);
}

QJV_EXPORT GDHandle GetMainDevice(void) { return qjv::platform::MainDevice(); }

QJV_EXPORT void HideCursor(void) { qjv::platform::HideCursor(); }

QJV_EXPORT void ShowCursor(void) { qjv::platform::ShowCursor(); }
