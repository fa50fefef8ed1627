// Lists every screen and its modes through the C++ interface (qjv/Screens.h).
#include <cstdio>

#include "qjv/Screens.h"

// Prints one line per screen with its modes indented beneath; an empty list prints nothing and
// still exits with 0.
int main() {
  for (const qjv::Screen& screen : qjv::Screens()) {
    std::printf("screen %d \"%s\"%s%s: %dx%d at %d,%d, gamma %zu entries\n", screen.number, screen.name.c_str(),
                screen.main ? " (main)" : "", screen.active ? "" : " (off)", screen.bounds.width,
                screen.bounds.height, screen.bounds.x, screen.bounds.y, screen.gammaSize);
    // The star goes to a mode that compares equal to the screen's current one, so equal duplicates
    // would each get it.
    for (const qjv::Mode& mode : screen.modes)
      std::printf("  %4dx%-4d %8.3f Hz %2d bits%s%s%s\n", mode.width, mode.height, mode.refreshRate, mode.depth,
                  mode == screen.current ? " *" : "", mode.safe ? "" : " unsafe", mode.interlaced ? " interlaced" : "");
  }
  return 0;
}
