// The screen-device and cursor services, loaded at run time from the
// ApplicationServices framework on first use. Without the framework or a
// service in it, a call does nothing and returns null.
#pragma once

#include "platform/CoreFoundation.h"
#include "platform/Quickdraw.h"

CFBundleRef LoadFrameworkBundle(SInt16 domain, CFStringRef name);
CFBundleRef LoadFrameworkBundle(CFStringRef name);

GDHandle DMGetFirstScreenDevice(Boolean activeOnly);
GDHandle DMGetNextScreenDevice(GDHandle device, Boolean activeOnly);
GDHandle GetMainDevice();
void HideCursor();
void ShowCursor();
