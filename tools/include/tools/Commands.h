// qjv's screen tools: `qjv screens` and `qjv gamma`.
#pragma once

#include <ostream>
#include <string>

namespace qjv::tools {

struct ScreensOptions {
  bool verbose = false;  // timings and a gamma summary
  bool json = false;     // the documented JSON form instead of text
  std::string plot;      // an SVG file to draw the layout into; empty: none
  std::string simConfig; // a file to write the screens into as a simulated-screens configuration
  std::string displays;  // "sim", "x11", or empty to leave QJV_DISPLAYS as it is
};

struct GammaOptions {
  int screen = 0;        // BASIC's screen number
  bool json = false;
  std::string plot;      // an SVG file to draw the three curves into
  std::string displays;
};

// Exit statuses: 0; 1 when a file could not be written or the screen's
// table could not be read; 2 for an unusable configuration or a screen
// that does not exist.
int ScreensCommand(const ScreensOptions& options, std::ostream& out, std::ostream& err);
int GammaCommand(const GammaOptions& options, std::ostream& out, std::ostream& err);

}  // namespace qjv::tools
