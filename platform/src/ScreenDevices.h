// The screen-device and cursor services answered from the display server.
// The ApplicationServices framework forwards its five C entry points here.
#pragma once

#include "platform/Quickdraw.h"

// Exported from the platform library for the framework beside it, which
// calls nothing else of the library's internals.
#pragma GCC visibility push(default)

namespace qjv::platform {

// The first device in device-list order (active ones only when asked), or null.
GDHandle FirstScreenDevice(bool activeOnly);
// The device after `device` in device-list order, or null after the last or
// for a device that is no longer listed.
GDHandle NextScreenDevice(GDHandle device, bool activeOnly);
// The main screen's device (the same handle the walk gives for it), or null.
GDHandle MainDevice();
void HideCursor();
void ShowCursor();

}  // namespace qjv::platform

#pragma GCC visibility pop

namespace qjv::platform {

// Brings every device record handed out so far up to date with its
// display's bounds. The display core calls it when the backend's generation
// moves; it stays inside the library.
void RefreshScreenDevices();

}  // namespace qjv::platform
