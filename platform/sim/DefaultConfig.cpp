// The built-in simulated screens: a main screen at the origin and a second
// screen to its right, showing every feature of the model.
#include "SimScreens.h"

namespace qjv::sim {

// The text goes through the same parser as a configuration file: Connect uses it when
// QJV_SIM_CONFIG is unset or empty, and LoadDefault passes it to LoadConfig. A mistake in it
// therefore shows up as an exception at run time, not when the library is built. The returned
// pointer is to a string literal, so it stays valid for the whole process and the caller must not
// free it.
const char* DefaultConfigText() {
  // The values depend on each other. Each "current" names a "Mode" number from its own screen's
  // list, not a position: 11 is the 1024 x 768 mode at 60 Hz. That width of 1024 is why the second
  // screen's origin is [1024, 0]; choosing a wider current mode for the first would make the two
  // overlap. The blank lines add to the height in the beam model, so the first screen has 768 + 38
  // = 806 lines a frame and the second 1024 + 42 = 1066. The ramps differ in size, 256 and 128
  // entries, so a 256-entry table fits one exactly and is thinned for the other.
  return R"json({
  "screens": [
    {
      "id": 1,
      "origin": [0, 0],
      "main": true,
      "active": true,
      "modes": [
        {"Mode": 1, "Width": 640, "Height": 480, "RefreshRate": 60.0, "BitsPerPixel": 8, "IOFlags": 2},
        {"Mode": 2, "Width": 640, "Height": 480, "RefreshRate": 60.0, "BitsPerPixel": 16, "IOFlags": 2},
        {"Mode": 3, "Width": 640, "Height": 480, "RefreshRate": 60.0, "BitsPerPixel": 32, "IOFlags": 2},
        {"Mode": 4, "Width": 640, "Height": 480, "RefreshRate": 60.0, "BitsPerPixel": 32, "IOFlags": 66},
        {"Mode": 5, "Width": 800, "Height": 600, "RefreshRate": 60.0, "BitsPerPixel": 8, "IOFlags": 2},
        {"Mode": 6, "Width": 800, "Height": 600, "RefreshRate": 60.0, "BitsPerPixel": 16, "IOFlags": 2},
        {"Mode": 7, "Width": 800, "Height": 600, "RefreshRate": 60.0, "BitsPerPixel": 32, "IOFlags": 2},
        {"Mode": 8, "Width": 800, "Height": 600, "RefreshRate": 75.0, "BitsPerPixel": 32, "IOFlags": 2},
        {"Mode": 9, "Width": 1024, "Height": 768, "RefreshRate": 60.0, "BitsPerPixel": 8, "IOFlags": 2},
        {"Mode": 10, "Width": 1024, "Height": 768, "RefreshRate": 60.0, "BitsPerPixel": 16, "IOFlags": 2},
        {"Mode": 11, "Width": 1024, "Height": 768, "RefreshRate": 60.0, "BitsPerPixel": 32, "IOFlags": 2},
        {"Mode": 12, "Width": 1024, "Height": 768, "RefreshRate": 75.0, "BitsPerPixel": 16, "IOFlags": 2},
        {"Mode": 13, "Width": 1024, "Height": 768, "RefreshRate": 75.0, "BitsPerPixel": 32, "IOFlags": 2},
        {"Mode": 14, "Width": 1024, "Height": 768, "RefreshRate": 60.0, "BitsPerPixel": 32, "IOFlags": 2050},
        {"Mode": 15, "Width": 1152, "Height": 870, "RefreshRate": 75.0, "BitsPerPixel": 32, "IOFlags": 0},
        {"Mode": 16, "Width": 1280, "Height": 960, "RefreshRate": 60.0, "BitsPerPixel": 32, "IOFlags": 34}
      ],
      "current": 11,
      "gamma": {"count": 256, "exponent": 1.0},
      "vblank_lines": 38,
      "captured": false
    },
    {
      "id": 2,
      "origin": [1024, 0],
      "main": false,
      "active": true,
      "modes": [
        {"Mode": 101, "Width": 1280, "Height": 1024, "RefreshRate": 60.0, "BitsPerPixel": 8, "IOFlags": 2},
        {"Mode": 102, "Width": 1280, "Height": 1024, "RefreshRate": 60.0, "BitsPerPixel": 32, "IOFlags": 2},
        {"Mode": 103, "Width": 1280, "Height": 1024, "RefreshRate": 75.0, "BitsPerPixel": 32, "IOFlags": 2},
        {"Mode": 104, "Width": 1600, "Height": 1200, "RefreshRate": 60.0, "BitsPerPixel": 16, "IOFlags": 2},
        {"Mode": 105, "Width": 1600, "Height": 1200, "RefreshRate": 60.0, "BitsPerPixel": 32, "IOFlags": 2},
        {"Mode": 106, "Width": 1920, "Height": 1080, "RefreshRate": 59.94, "BitsPerPixel": 32, "IOFlags": 2},
        {"Mode": 107, "Width": 1920, "Height": 1080, "RefreshRate": 60.0, "BitsPerPixel": 32, "IOFlags": 2}
      ],
      "current": 102,
      "gamma": {"count": 128, "exponent": 1.0},
      "vblank_lines": 42,
      "captured": false
    }
  ],
  "alloc_fail_after": -1
})json";
}

}  // namespace qjv::sim
