// The ApplicationServices framework: the five screen-device and cursor
// services that clients load at run time, answered by the platform library.
#include "platform/Quickdraw.h"
#include "NoThrow.h"
#include "ScreenDevices.h"

using qjv::platform::NoThrow;

#define QJV_EXPORT extern "C" __attribute__((visibility("default")))

QJV_EXPORT GDHandle DMGetFirstScreenDevice(Boolean activeOnly) {
  return NoThrow<GDHandle>(nullptr, [&]() -> GDHandle {
    return qjv::platform::FirstScreenDevice(activeOnly != 0);
  });
}

QJV_EXPORT GDHandle DMGetNextScreenDevice(GDHandle device, Boolean activeOnly) {
  return NoThrow<GDHandle>(nullptr, [&]() -> GDHandle {
    return qjv::platform::NextScreenDevice(device, activeOnly != 0);
  });
}

QJV_EXPORT GDHandle GetMainDevice(void) {
  return NoThrow<GDHandle>(nullptr, [&]() -> GDHandle { return qjv::platform::MainDevice(); });
}

QJV_EXPORT void HideCursor(void) {
  NoThrow([&] { qjv::platform::HideCursor(); });
}

QJV_EXPORT void ShowCursor(void) {
  NoThrow([&] { qjv::platform::ShowCursor(); });
}
