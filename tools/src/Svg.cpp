// Plain SVG, written by hand: a few rectangles, lines and texts.
#include "Svg.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace qjv::tools {
namespace {

// Text as SVG character data or an attribute value.
std::string Escape(const std::string& text) {
  // Each input character is looked at once, so the ampersand of a replacement is not escaped
  // again. Bytes of a multi-byte UTF-8 character match none of the cases and pass through
  // unchanged.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A coordinate with at most three decimals, as the files stay readable.
std::string Num(double value) {
  // The format always prints a decimal point, and that is where the removal of zeros stops:
  // 800.000 becomes 800 and not 8. A tiny negative such as -0.0004 first prints as -0.000, shrinks
  // to -0 and is returned as 0.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  std::string text = buf;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text == "-0" ? "0" : text;
}

std::string Rate(const RLInfo& info) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f Hz", Hertz(info));
  return buf;
}

const char* kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

}  // namespace

// The picture uses the screens' own pixel coordinates, negative ones included, and leaves the
// scaling to the viewBox. Sizes of strokes and text therefore have to grow with the layout, or
// they would vanish on a large one.
std::string LayoutSvg(const std::vector<ScreenReport>& screens) {
  // These bounds stand only when there are no screens, and give an empty 640 by 480 picture.
  int minX = 0, minY = 0, maxX = 640, maxY = 480;
  if (!screens.empty()) {
    // The bounds start inside out, so the first screen replaces all four.
    minX = minY = 1 << 30;
    maxX = maxY = -(1 << 30);
    for (const ScreenReport& s : screens) {
      minX = std::min(minX, s.left);
      minY = std::min(minY, s.top);
      // A screen without a size counts as one pixel, which keeps the width above zero for the
      // division that sets the picture's height.
      maxX = std::max(maxX, s.left + std::max(s.width, 1));
      maxY = std::max(maxY, s.top + std::max(s.height, 1));
    }
  }
  // Two 1920x1080 screens side by side span 3840, which gives a margin of 153.6 and a thin stroke
  // of 9.6. The view is then 4147.2 by 1387.2, shown 800 wide and 267.593 high.
  const double span = std::max(maxX - minX, maxY - minY);
  const double margin = span * 0.04;
  const double stroke = span / 400.0;
  const double x0 = minX - margin, y0 = minY - margin;
  const double w = maxX - minX + 2 * margin, h = maxY - minY + 2 * margin;

  std::ostringstream svg;
  svg << kHeader << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" << Num(x0) << ' ' << Num(y0) << ' '
      << Num(w) << ' ' << Num(h) << "\" width=\"" << Num(800.0) << "\" height=\"" << Num(800.0 * h / w) << "\">\n";
  svg << "<title>Screen layout</title>\n";
  svg << "<rect x=\"" << Num(x0) << "\" y=\"" << Num(y0) << "\" width=\"" << Num(w) << "\" height=\"" << Num(h)
      << "\" fill=\"#ffffff\"/>\n";
  for (const ScreenReport& s : screens) {
    // The text follows the screen's shorter side, within limits set by the whole layout: 1080 / 12
    // = 90 lies between 48 and 192 for a span of 3840. The lower limit keeps a small screen next
    // to large ones readable.
    const double font = std::clamp(std::min(s.width, s.height) / 12.0, span / 80.0, span / 20.0);
    svg << "<g id=\"screen-" << s.number << "\">\n";
    svg << "  <rect x=\"" << s.left << "\" y=\"" << s.top << "\" width=\"" << s.width << "\" height=\"" << s.height
        << "\" fill=\"" << (s.main ? "#3b7dd8" : "#c9d3df") << "\" stroke=\"#222222\" stroke-width=\""
        << Num(s.main ? stroke * 3 : stroke) << "\"/>\n";
    std::string title = "Screen " + std::to_string(s.number);
    if (!s.name.empty()) title += " \"" + s.name + "\"";
    if (s.main) title += " (main)";
    std::string mode = std::to_string(s.width) + "x" + std::to_string(s.height);
    if (s.settingStatus == 0) mode += " at " + Rate(s.setting);
    std::string depth = s.depth > 0 ? std::to_string(s.depth) + " bits" : "depth not listed";
    const char* ink = s.main ? "#ffffff" : "#111111";
    const std::string lines[3] = {
        title, mode,
        depth + ", " + std::to_string(s.rows.size()) + (s.rows.size() == 1 ? " resolution" : " resolutions")};
    // A line too long for the rectangle gets a smaller font, so that it does
    // not run into the neighbour: sans-serif glyphs average a little over
    // half an em (bold ones a little more), measured generously.
    const double room = std::max(s.width - font * 1.2, 1.0);
    for (int i = 0; i < 3; ++i) {
      const double wanted = i == 0 ? font : font * 0.8;
      const double perEm = (i == 0 ? 0.68 : 0.6) * static_cast<double>(std::max<size_t>(lines[i].size(), 1));
      // For a 1920 wide screen with font 90 the room is 1812. A title of 15 characters would fit
      // at 177.6 and keeps the wanted 90; one of 40 characters is reduced to about 66.6.
      const double size = std::min(wanted, room / perEm);
      // The baselines lie 1.5, 2.8 and 4.1 fonts below the top. They use `font` and not the
      // reduced size, so a shortened line does not move the others.
      svg << "  <text x=\"" << Num(s.left + font * 0.6) << "\" y=\"" << Num(s.top + font * (1.5 + 1.3 * i))
          << "\" font-family=\"sans-serif\" font-size=\"" << Num(size) << "\" fill=\"" << ink << "\""
          << (i == 0 ? " font-weight=\"bold\"" : "") << ">" << Escape(lines[i]) << "</text>\n";
    }
    svg << "</g>\n";
  }
  svg << "</svg>\n";
  return svg.str();
}

// The table's three arrays must hold 256 entries each. Later elements are painted over earlier
// ones, so the order below matters: background, grid, frame, identity line, curves, legend.
std::string GammaSvg(const RLGammaTable& table, const std::string& title) {
  // The plot area and the picture around it, in pixels.
  const double px = 70, py = 40, pw = 540, ph = 400;
  // The plot ends at 610 across and 440 down, which leaves 30 pixels at the right and 60 below for
  // the tick labels and the axis title.
  const double width = 640, height = 500;
  // Entry 0 falls on the left edge at 70 and entry 255 on the right edge at 610; dividing by 256
  // would leave the last entry short of the frame.
  auto X = [&](double index) { return px + index / 255.0 * pw; };
  // SVG counts downwards, so the value is turned over: 1 is at 40, 0.25 at 340 and 0 at 440.
  auto Y = [&](double value) { return py + (1.0 - value) * ph; };

  std::ostringstream svg;
  svg << kHeader << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " << Num(width) << ' ' << Num(height)
      << "\" width=\"" << Num(width) << "\" height=\"" << Num(height) << "\">\n";
  svg << "<title>" << Escape(title) << "</title>\n";
  svg << "<rect width=\"" << Num(width) << "\" height=\"" << Num(height) << "\" fill=\"#ffffff\"/>\n";
  svg << "<text x=\"" << Num(px + pw / 2) << "\" y=\"24\" text-anchor=\"middle\" font-family=\"sans-serif\" "
         "font-size=\"16\">"
      << Escape(title) << "</text>\n";

  // Grid and ticks: every 64 entries across, every 0.25 up.
  svg << "<g font-family=\"sans-serif\" font-size=\"12\" fill=\"#333333\">\n";
  // The last tick is at 255, the last entry there is, so its gap is 63 entries and slightly
  // narrower than the others.
  for (int index : {0, 64, 128, 192, 255}) {
    svg << "  <line x1=\"" << Num(X(index)) << "\" y1=\"" << Num(py) << "\" x2=\"" << Num(X(index)) << "\" y2=\""
        << Num(py + ph + 5) << "\" stroke=\"#e0e0e0\" stroke-width=\"1\"/>\n";
    svg << "  <text x=\"" << Num(X(index)) << "\" y=\"" << Num(py + ph + 20) << "\" text-anchor=\"middle\">" << index
        << "</text>\n";
  }
  for (int quarter = 0; quarter <= 4; ++quarter) {
    const double value = quarter / 4.0;
    svg << "  <line x1=\"" << Num(px - 5) << "\" y1=\"" << Num(Y(value)) << "\" x2=\"" << Num(px + pw) << "\" y2=\""
        << Num(Y(value)) << "\" stroke=\"#e0e0e0\" stroke-width=\"1\"/>\n";
    // The 4 pixels move the baseline down so that the number looks centred on its grid line.
    svg << "  <text x=\"" << Num(px - 10) << "\" y=\"" << Num(Y(value) + 4) << "\" text-anchor=\"end\">"
        << Num(value) << "</text>\n";
  }
  svg << "  <text x=\"" << Num(px + pw / 2) << "\" y=\"" << Num(height - 12) << "\" text-anchor=\"middle\">entry"
      << "</text>\n";
  svg << "  <text x=\"18\" y=\"" << Num(py + ph / 2) << "\" text-anchor=\"middle\" transform=\"rotate(-90 18 "
      << Num(py + ph / 2) << ")\">output (fraction of full scale)</text>\n";
  svg << "</g>\n";
  svg << "<rect id=\"plot\" x=\"" << Num(px) << "\" y=\"" << Num(py) << "\" width=\"" << Num(pw) << "\" height=\""
      << Num(ph) << "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>\n";

  // The dashed line is drawn before the curves, so a table that is the identity covers it.
  svg << "<line id=\"identity\" x1=\"" << Num(X(0)) << "\" y1=\"" << Num(Y(0)) << "\" x2=\"" << Num(X(255))
      << "\" y2=\"" << Num(Y(1)) << "\" stroke=\"#999999\" stroke-width=\"1\" stroke-dasharray=\"6 4\"/>\n";
  // Where channels are equal the later curve hides the earlier ones, so a table with three equal
  // channels shows only the blue line.
  const struct {
    const char* id;
    const char* colour;
    const float* entries;
  } curves[] = {{"red", "#ff0000", table.red}, {"green", "#00c000", table.green}, {"blue", "#0000ff", table.blue}};
  for (const auto& curve : curves) {
    svg << "<polyline id=\"" << curve.id << "\" fill=\"none\" stroke=\"" << curve.colour
        << "\" stroke-width=\"2.5\" stroke-linejoin=\"round\" points=\"";
    // Every entry becomes a point, with a space before all but the first.
    for (int i = 0; i < 256; ++i) {
      // Values outside 0 to 1 are drawn at the edge of the plot.
      const double value = std::clamp(static_cast<double>(curve.entries[i]), 0.0, 1.0);
      svg << (i ? " " : "") << Num(X(i)) << ',' << Num(Y(value));
    }
    svg << "\"/>\n";
  }
  // Legend, top left inside the plot.
  for (int i = 0; i < 3; ++i) {
    // The rows are at 58, 76 and 94. Colours and names come from `curves`, so the legend follows
    // any change made there.
    const double y = py + 18 + 18 * i;
    svg << "<line x1=\"" << Num(px + 12) << "\" y1=\"" << Num(y) << "\" x2=\"" << Num(px + 36) << "\" y2=\"" << Num(y)
        << "\" stroke=\"" << curves[i].colour << "\" stroke-width=\"2.5\"/>\n";
    svg << "<text x=\"" << Num(px + 42) << "\" y=\"" << Num(y + 4) << "\" font-family=\"sans-serif\" font-size=\"12\">"
        << curves[i].id << "</text>\n";
  }
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace qjv::tools
