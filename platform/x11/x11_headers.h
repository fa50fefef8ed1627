// The XCB headers the backend speaks X through (the core protocol, RandR,
// XFixes, Present), the protocol's own constants (None, RR_Rotate_90), and
// the RandR names the backend uses for its ids at XCB's widths.
#pragma once

#include <X11/X.h>
#include <X11/extensions/randr.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdint>

namespace qjv::x11 {

using RRCrtc = xcb_randr_crtc_t;
using RROutput = xcb_randr_output_t;
using RRMode = xcb_randr_mode_t;
using Rotation = uint16_t;

}  // namespace qjv::x11
