// The Xlib, RandR and XFixes headers. Xlib defines `Status` as a macro for
// int, which would rename the platform's Status; the macro is dropped here
// and Xlib's status results are read as int.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#undef Status
