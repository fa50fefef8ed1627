// Arithmetic of the X11 backend that needs no X server: bits per pixel. The
// refresh rate and the ramp entries are the core's (ModeArithmetic.h).
#pragma once

#include <cstdint>

#include "ModeArithmetic.h"

namespace qjv::x11 {

using platform::EntryFraction;
using platform::RampEntries;
using platform::RampEntry;
using platform::RefreshRate;

// The bits per pixel reported for the X screen's depth, given the pixmap
// format's bits per pixel for that depth (0 when unknown): 24-bit colour is
// stored in 32-bit pixels.
int32_t BitsPerPixel(int depth, int formatBitsPerPixel);

}  // namespace qjv::x11
