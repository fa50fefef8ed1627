// Fades the main screen to black over half a second and back, through the
// C++ interface (qjv/Screens.h).
#include <chrono>
#include <cstdio>

#include "qjv/Screens.h"

// Works on the first listed screen in two timed fades, reading the gamma ramp between them; an
// unusable screen or failed fade exits with 1.
int main() {
  using namespace std::chrono_literals;
  const std::vector<qjv::Screen> screens = qjv::Screens();
  // The empty test must come first, since front() on an empty vector is undefined.
  if (screens.empty() || !screens.front().active) {
    std::fprintf(stderr, "fade_screen: no screens\n");
    return 1;
  }
  const qjv::Screen& main = screens.front();
  if (std::error_code error = main.Fade(qjv::Color{0, 0, 0}, 0.0, 500ms)) {
    std::fprintf(stderr, "fade_screen: %s cannot fade: %s\n", main.name.c_str(), error.message().c_str());
    return 1;
  }
  qjv::Ramp faded;
  // A true result from Gamma only skips this print, so the fade back still runs. With 256 entries,
  // the index is 128.
  if (!main.Gamma(faded)) std::printf("faded: the middle entry of %zu is %.3f\n", faded.size(), faded.red[faded.size() / 2]);
  if (std::error_code error = main.Fade(qjv::Color{0, 0, 0}, 1.0, 500ms)) {
    std::fprintf(stderr, "fade_screen: %s cannot fade back: %s\n", main.name.c_str(), error.message().c_str());
    return 1;
  }
  std::printf("faded %s to black and back\n", main.name.c_str());
  return 0;
}
