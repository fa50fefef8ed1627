// Plain SVG, written by hand: a few rectangles, lines and texts.
#include "Svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>
#include <vector>

namespace qjv::tools {
namespace {

// Text as SVG character data or an attribute value.
std::string Escape(const std::string& text) {
  std::string out;
  // Going character by character means the ampersands added here are not escaped again. The bytes
  // of a multi-byte UTF-8 character match no case and pass through unchanged.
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
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  // The fixed three decimals guarantee a point, so stripping zeros stops there and never eats
  // those of the whole part: 12.500 becomes "12.5" and 800.000 becomes "800".
  std::string text = buf;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  // A tiny negative such as -0.0004 prints as "-0.000" and is cut down to "-0".
  return text == "-0" ? "0" : text;
}

// Unlike Num, this keeps trailing zeros, so a rate of 60 reads "60.00 Hz".
std::string Rate(const RLInfo& info) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f Hz", Hertz(info));
  return buf;
}

// An XML declaration is only valid at the very start of a document, so both pictures stream this
// first. Names and titles are copied as bytes and have to be UTF-8 to match it.
const char* kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

}  // namespace

// Works in three passes: both lists become boxes with their texts ready, the boxes give the bounds
// and from them all sizes, then the rectangles and the legend are written. Boxes without a
// positive width and height are left out of the bounds and the drawing but keep their legend line.
std::string LayoutSvg(const std::vector<ScreenReport>& screens, const std::vector<InactiveScreen>& inactive) {
  // Every rectangle drawn: the active screens, then the inactive ones.
  struct Box {
    int left, top, width, height;
    bool active, main;
    // The three inside lines are title, position and mode, each dropped if it doesn't fit; the
    // legend holds the whole text.
    std::string number, name, inside[3], legend;
  };
  std::vector<Box> boxes;
  for (const ScreenReport& s : screens) {
    Box b{s.left, s.top, s.width, s.height, true, s.main, std::to_string(s.number), s.name, {}, {}};
    std::string title = "Screen " + b.number;
    if (!s.name.empty()) title += " \"" + s.name + "\"";
    if (s.main) title += " (main)";
    // A negative number brings its own sign, so only the others get a plus: "1920x1080+0+0", or
    // "1280x1024-1280+0" for a screen left of the origin. The split of narrow labels further down
    // relies on this form.
    const std::string where = std::to_string(s.width) + "x" + std::to_string(s.height) + (s.left < 0 ? "" : "+") +
                              std::to_string(s.left) + (s.top < 0 ? "" : "+") + std::to_string(s.top);
    // The rate is used only when its status is 0; otherwise the line starts with the depth.
    std::string mode = s.settingStatus == 0 ? Rate(s.setting) + ", " : "";
    mode += (s.depth > 0 ? std::to_string(s.depth) + " bits" : "depth not listed") + ", " +
            std::to_string(s.rows.size()) + (s.rows.size() == 1 ? " resolution" : " resolutions");
    b.inside[0] = title;
    b.inside[1] = where;
    b.inside[2] = mode;
    b.legend = title + ": " + where + ", " + mode;
    boxes.push_back(b);
  }
  for (const InactiveScreen& s : inactive) {
    // "off" stands where the number would be, and is also the short label when the title is too
    // wide. The mode line stays empty.
    Box b{s.left, s.top, s.width, s.height, false, false, "off", s.name, {}, {}};
    const std::string title = (s.name.empty() ? "Screen" : "\"" + s.name + "\"") + std::string(" (off)");
    const std::string where = std::to_string(s.width) + "x" + std::to_string(s.height) + (s.left < 0 ? "" : "+") +
                              std::to_string(s.left) + (s.top < 0 ? "" : "+") + std::to_string(s.top);
    b.inside[0] = title;
    b.inside[1] = where;
    b.legend = title + ": " + where + ", not in the numbering";
    boxes.push_back(b);
  }

  // These defaults frame the picture when no box has a size, which keeps the width used as a
  // divisor below above zero.
  int minX = 0, minY = 0, maxX = 640, maxY = 480;
  bool any = false;
  for (const Box& b : boxes) {
    if (b.width <= 0 || b.height <= 0) continue;
    if (!any) {
      // The first box with a size replaces the defaults by extremes that its own edges then
      // override; otherwise the 640 by 480 area would always count as part of the bounds.
      minX = minY = 1 << 30;
      maxX = maxY = -(1 << 30);
      any = true;
    }
    minX = std::min(minX, b.left);
    minY = std::min(minY, b.top);
    maxX = std::max(maxX, b.left + b.width);
    maxY = std::max(maxY, b.top + b.height);
  }
  // The margin is 4% of the longer side. One 1920x1080 screen at the origin gives a margin of
  // 76.8, a total width of 2073.6 and so 2.592 units per picture pixel.
  const double span = std::max(maxX - minX, maxY - minY);
  const double margin = span * 0.04;
  const double x0 = minX - margin, y0 = minY - margin;
  const double w = maxX - minX + 2 * margin;
  // The picture is 800 pixels wide: `px` is one pixel in the screens'
  // coordinates, so that every label has the same size in the picture
  // (13 and 12 pixels) whatever the screens' sizes.
  const double px = w / 800.0;
  const double stroke = 1.5 * px;
  const double big = 13 * px, small = 12 * px;
  // Under the drawing, one line per screen: the whole label, wherever the
  // rectangle is too small to hold it.
  const double legendTop = maxY + margin;
  // Room for the legend is 1.45 text heights per box, the same step the legend loop uses, plus
  // some space at the bottom. Change the two together, or the last lines fall outside the picture.
  const double h = legendTop - y0 + (static_cast<double>(boxes.size()) * 1.45 + 0.6) * small + margin * 0.5;

  std::ostringstream svg;
  // The viewBox is in screen coordinates and the size in pixels; both have the ratio h / w, so the
  // drawing fills the picture without distortion or bands.
  svg << kHeader << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" << Num(x0) << ' ' << Num(y0) << ' '
      << Num(w) << ' ' << Num(h) << "\" width=\"" << Num(800.0) << "\" height=\"" << Num(800.0 * h / w) << "\">\n";
  svg << "<title>Screen layout</title>\n";
  svg << "<rect x=\"" << Num(x0) << "\" y=\"" << Num(y0) << "\" width=\"" << Num(w) << "\" height=\"" << Num(h)
      << "\" fill=\"#ffffff\"/>\n";
  // Sans-serif glyphs average a little over half an em, bold ones a little
  // more: measured generously, a line that does not fit is left out of the
  // rectangle (the legend has it).
  auto fits = [](const std::string& text, double size, double room, bool bold) {
    // The length is in bytes, so a name with accents measures wider than it is, which errs towards
    // leaving it out. "Screen 1 (main)" has 15 characters and needs 0.68 * 13 * 15 = 132.6 pixels.
    return (bold ? 0.68 : 0.6) * size * static_cast<double>(text.size()) <= room;
  };
  // Later shapes paint over earlier ones, so where screens overlap the last one shows, and
  // inactive screens lie on top of active ones.
  for (const Box& b : boxes) {
    if (b.width <= 0 || b.height <= 0) continue;
    svg << "<g id=\"screen-" << b.number << (b.active ? "" : "-" + b.name) << "\">\n";
    svg << "  <rect x=\"" << b.left << "\" y=\"" << b.top << "\" width=\"" << b.width << "\" height=\"" << b.height
        << "\" fill=\"" << (!b.active ? "#f4f4f4" : b.main ? "#3b7dd8" : "#c9d3df") << "\" stroke=\""
        << (b.active ? "#222222" : "#666666") << "\" stroke-width=\"" << Num(b.main ? stroke * 2 : stroke) << "\""
        << (b.active ? "" : " stroke-dasharray=\"" + Num(8 * px) + " " + Num(5 * px) + "\"") << "/>\n";
    const char* ink = b.main ? "#ffffff" : "#111111";
    const double pad = 6 * px;
    const double room = b.width - 2 * pad;
    // SVG places text by its baseline, hence one text height below the padding.
    double y = b.top + pad + big;
    // The lines that fit: the title (or the number alone), the position
    // (split into size and offset when narrow), the mode.
    std::vector<std::pair<std::string, bool>> lines;  // text, bold
    if (fits(b.inside[0], big, room, true)) lines.emplace_back(b.inside[0], true);
    else if (fits(b.number, big, room, true)) lines.emplace_back(b.number, true);
    // Without a title or number the rectangle stays blank, as a bare position would not say whose
    // it is.
    if (!lines.empty() && !b.inside[1].empty()) {
      // The first sign after the 'x' starts the offset: "1280x1024-1280+0" splits into "1280x1024"
      // and "-1280+0".
      const size_t cut = b.inside[1].find_first_of("+-", b.inside[1].find('x'));
      if (fits(b.inside[1], small, room, false)) {
        lines.emplace_back(b.inside[1], false);
      } else if (cut != std::string::npos && fits(b.inside[1].substr(0, cut), small, room, false) &&
                 fits(b.inside[1].substr(cut), small, room, false)) {
        lines.emplace_back(b.inside[1].substr(0, cut), false);
        lines.emplace_back(b.inside[1].substr(cut), false);
      }
    }
    if (lines.size() >= 2 && !b.inside[2].empty() && fits(b.inside[2], small, room, false))
      lines.emplace_back(b.inside[2], false);
    for (const auto& [text, bold] : lines) {
      const double size = bold ? big : small;
      // Widths were checked above, height only here. With title, position and mode the baselines
      // are at 19, 36.55 and 52.75 pixels, so all three need a rectangle at least 55.75 pixels
      // high.
      if (y > b.top + b.height - pad * 0.5) break;
      svg << "  <text x=\"" << Num(b.left + pad) << "\" y=\"" << Num(y) << "\" font-family=\"sans-serif\" font-size=\""
          << Num(size) << "\" fill=\"" << ink << "\"" << (bold ? " font-weight=\"bold\"" : "") << ">" << Escape(text)
          << "</text>\n";
      y += size * 1.35;
    }
    svg << "</g>\n";
  }
  svg << "<g id=\"legend\" font-family=\"sans-serif\" font-size=\"" << Num(small) << "\" fill=\"#111111\">\n";
  double line = legendTop + small;
  for (const Box& b : boxes) {
    svg << "  <text x=\"" << Num(x0 + margin * 0.5) << "\" y=\"" << Num(line) << "\">" << Escape(b.legend)
        << "</text>\n";
    line += small * 1.45;
  }
  svg << "</g>\n";
  svg << "</svg>\n";
  return svg.str();
}

// The viewBox equals the picture size, so all numbers here are pixels. The curves always use 256
// entries per channel; `ownEntries` and `identity` change only the wording under the plot.
std::string GammaSvg(const RLGammaTable& table, const std::string& title, uint32_t ownEntries, bool identity) {
  // The plot area and the picture around it, in pixels.
  const double px = 70, py = 40, pw = 540, ph = 400;
  const double width = 640, height = 580;
  auto X = [&](double index) { return px + index / 255.0 * pw; };
  // SVG's y axis points down, so the value is flipped: 1.0 lands at 40, 0.5 at 240 and 0.0 at 440.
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
  // The last tick is 255 because that is the final index and the plot's right edge.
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
    svg << "  <text x=\"" << Num(px - 10) << "\" y=\"" << Num(Y(value) + 4) << "\" text-anchor=\"end\">"
        << Num(value) << "</text>\n";
  }
  svg << "  <text x=\"" << Num(px + pw / 2) << "\" y=\"" << Num(py + ph + 38) << "\" text-anchor=\"middle\">entry"
      << "</text>\n";
  // The rotation centre repeats the text's own anchor, so the label turns in place.
  svg << "  <text x=\"18\" y=\"" << Num(py + ph / 2) << "\" text-anchor=\"middle\" transform=\"rotate(-90 18 "
      << Num(py + ph / 2) << ")\">output (fraction of full scale)</text>\n";
  svg << "</g>\n";
  svg << "<rect id=\"plot\" x=\"" << Num(px) << "\" y=\"" << Num(py) << "\" width=\"" << Num(pw) << "\" height=\""
      << Num(ph) << "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>\n";

  // Drawn before the curves so that they paint over it.
  svg << "<line id=\"identity\" x1=\"" << Num(X(0)) << "\" y1=\"" << Num(Y(0)) << "\" x2=\"" << Num(X(255))
      << "\" y2=\"" << Num(Y(1)) << "\" stroke=\"#999999\" stroke-width=\"1\" stroke-dasharray=\"6 4\"/>\n";
  // The order matters: `offsets` and `labels` below are matched to these by index.
  const struct {
    const char* id;
    const char* colour;
    const float* entries;
  } curves[] = {{"red", "#ff0000", table.red}, {"green", "#00c000", table.green}, {"blue", "#0000ff", table.blue}};
  // A channel equal to one drawn before it is drawn 3 pixels off (green
  // below, blue above), so that three equal curves all show side by side.
  auto same = [](const float* a, const float* b) {
    // The tolerance of 0.002 is 0.8 pixels on a plot 400 high, too little to tell two curves
    // apart.
    for (int i = 0; i < 256; ++i)
      if (std::fabs(a[i] - b[i]) > 0.002f) return false;
    return true;
  };
  // Pixels, positive being down. Three equal curves get 0, 3 and -3; if only blue equals green,
  // green stays and blue moves up.
  const double offsets[3] = {0.0, same(table.green, table.red) ? 3.0 : 0.0,
                             same(table.blue, table.red) || same(table.blue, table.green) ? -3.0 : 0.0};
  for (int c = 0; c < 3; ++c) {
    const auto& curve = curves[c];
    svg << "<polyline id=\"" << curve.id << "\" fill=\"none\" stroke=\"" << curve.colour
        << "\" stroke-width=\"2\" stroke-linejoin=\"round\" points=\"";
    for (int i = 0; i < 256; ++i) {
      // Values outside 0 to 1 are drawn at the edge of the plot.
      const double value = std::clamp(static_cast<double>(curve.entries[i]), 0.0, 1.0);
      // The offset is added after clamping, so a shifted curve may run 3 pixels past the plot's
      // edge.
      svg << (i ? " " : "") << Num(X(i)) << ',' << Num(Y(value) + offsets[c]);
    }
    svg << "\"/>\n";
  }
  // Legend, under the plot: the three channels and the identity in a row,
  // then what the picture shows of the ramp.
  const bool shifted = offsets[1] != 0.0 || offsets[2] != 0.0;
  const double row = py + ph + 62;
  // The fourth label has no entry in `curves`, so the loop must test `dashed` before taking a
  // colour from there.
  const char* labels[4] = {"red", "green", "blue", identity ? "identity (this ramp is it)" : "identity"};
  double x = px;
  for (int i = 0; i < 4; ++i) {
    const bool dashed = i == 3;
    svg << "<line x1=\"" << Num(x) << "\" y1=\"" << Num(row - 4) << "\" x2=\"" << Num(x + 24) << "\" y2=\"" << Num(row - 4)
        << "\" stroke=\"" << (dashed ? "#999999" : curves[i].colour) << "\" stroke-width=\"" << (dashed ? "1.5" : "2") << "\""
        << (dashed ? " stroke-dasharray=\"6 4\"" : "") << "/>\n";
    svg << "<text x=\"" << Num(x + 30) << "\" y=\"" << Num(row) << "\" font-family=\"sans-serif\" font-size=\"12\">"
        << labels[i] << "</text>\n";
    // Advances by sample and gap, an estimated 7.5 pixels per character, and 22 of space: after
    // "red" the next item starts 74.5 further right.
    x += 30 + 7.5 * static_cast<double>(std::string(labels[i]).size()) + 22;
  }
  // A table of 1024 reads "1024 entries per channel, shown at 256".
  const std::string note =
      std::to_string(ownEntries) + " entries per channel" + (ownEntries == 256 ? "" : ", shown at 256");
  svg << "<text id=\"entries\" x=\"" << Num(px) << "\" y=\"" << Num(row + 22)
      << "\" font-family=\"sans-serif\" font-size=\"12\">" << Escape(note) << "</text>\n";
  if (shifted)
    svg << "<text x=\"" << Num(px) << "\" y=\"" << Num(row + 40) << "\" font-family=\"sans-serif\" font-size=\"12\">"
        << "equal curves are drawn 3 px apart: green below, blue above</text>\n";
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace qjv::tools
