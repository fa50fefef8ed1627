// Pictures of the screens as plain SVG: the layout of the screens in the
// global space, and the three curves of a gamma table.
#pragma once

#include <string>
#include <vector>

#include "ScreenReport.h"

namespace qjv::tools {

// The screens as rectangles at their positions, in global coordinates
// (the SVG's viewBox is the screens' bounding box with a margin), each
// with its number, name, size and rate; the main screen is filled in
// another colour and marked "main".
std::string LayoutSvg(const std::vector<ScreenReport>& screens);

// The red, green and blue curves of a table against the entry index, with
// axes, ticks and the identity dashed for reference. The plot area is the
// rectangle with id "plot": index 0 at its left edge, 255 at its right,
// 0.0 at its bottom and 1.0 at its top.
std::string GammaSvg(const RLGammaTable& table, const std::string& title);

}  // namespace qjv::tools
