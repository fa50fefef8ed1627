// Pictures of the screens as plain SVG: the layout of the screens in the
// global space, and the three curves of a gamma table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ScreenReport.h"

namespace qjv::tools {

// The screens as rectangles at their positions, in global coordinates
// (the SVG's viewBox is the screens' bounding box with a margin), each
// with its number, name, size and rate; the main screen is filled in
// another colour and marked "main".
// Labels are 12 and 13 pixels high at the picture's 800 pixels, whatever
// the screens' sizes; a rectangle too small for a line leaves it to the
// legend under the drawing, which names every screen with its position.
// Inactive screens are drawn dashed.
std::string LayoutSvg(const std::vector<ScreenReport>& screens, const std::vector<InactiveScreen>& inactive = {});

// The red, green and blue curves of a table against the entry index, with
// axes, ticks and the identity dashed for reference. The plot area is the
// rectangle with id "plot": index 0 at its left edge, 255 at its right,
// 0.0 at its bottom and 1.0 at its top.
// A channel equal to an earlier one is drawn 3 pixels off, so that three
// equal curves all show; the legend names the identity (`identity`: this
// ramp is it) and the screen's own number of entries.
std::string GammaSvg(const RLGammaTable& table, const std::string& title, uint32_t ownEntries, bool identity);

}  // namespace qjv::tools
