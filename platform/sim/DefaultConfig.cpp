// The built-in simulated screens: a main screen at the origin and a second
// screen to its right, showing every feature of the model. The screens are
// built from the tables below, which every start-up on the simulated screens
// uses; the same configuration as JSON is for people and tools (the
// platform tests check that both give the same screens).
#include "CoreGraphicsCodes.h"
#include "SimScreens.h"

namespace qjv::sim {
namespace {

// A mode as the configuration gives it: number, size, rate, depth, IOFlags.
struct ModeRow {
  int mode, width, height;
  double rate;
  int bitsPerPixel, ioFlags;
};

constexpr ModeRow kMainModes[] = {
    {1, 640, 480, 60.0, 8, 2},       {2, 640, 480, 60.0, 16, 2},       {3, 640, 480, 60.0, 32, 2},
    {4, 640, 480, 60.0, 32, 66},     {5, 800, 600, 60.0, 8, 2},        {6, 800, 600, 60.0, 16, 2},
    {7, 800, 600, 60.0, 32, 2},      {8, 800, 600, 75.0, 32, 2},       {9, 1024, 768, 60.0, 8, 2},
    {10, 1024, 768, 60.0, 16, 2},    {11, 1024, 768, 60.0, 32, 2},     {12, 1024, 768, 75.0, 16, 2},
    {13, 1024, 768, 75.0, 32, 2},    {14, 1024, 768, 60.0, 32, 2050},  {15, 1152, 870, 75.0, 32, 0},
    {16, 1280, 960, 60.0, 32, 34},
};

constexpr ModeRow kSecondModes[] = {
    {101, 1280, 1024, 60.0, 8, 2},  {102, 1280, 1024, 60.0, 32, 2}, {103, 1280, 1024, 75.0, 32, 2},
    {104, 1600, 1200, 60.0, 16, 2}, {105, 1600, 1200, 60.0, 32, 2}, {106, 1920, 1080, 59.94, 32, 2},
    {107, 1920, 1080, 60.0, 32, 2},
};

// Makes `screen` one of the given modes running in the one numbered
// `current`, with a straight ramp of `gammaCount` entries. (A screen is
// filled where it stays: it is large, and a copy would cost more than the
// filling.)
template <size_t N>
void FillScreen(Screen& screen, uint32_t id, int32_t x, bool main, const ModeRow (&modes)[N], int current,
                uint32_t gammaCount, int64_t vblankLines) {
  using platform::ModeValue;
  screen.id = id;
  screen.x = x;
  screen.y = 0;
  screen.main = main;
  screen.active = true;
  screen.modes.reserve(N);
  for (size_t i = 0; i < N; ++i) {
    ModeDescription mode;
    mode.key = i;
    mode.mode = ModeValue::Integer(modes[i].mode);
    mode.width = ModeValue::Integer(modes[i].width);
    mode.height = ModeValue::Integer(modes[i].height);
    mode.refreshRate = ModeValue::Float(modes[i].rate);
    mode.bitsPerPixel = ModeValue::Integer(modes[i].bitsPerPixel);
    mode.flags = platform::ModeFlagsOfIOFlags(modes[i].ioFlags);
    screen.modes.push_back(mode);
    if (modes[i].mode == current) {
      screen.current = mode;
      screen.hasCurrent = true;
    }
  }
  // Exponent 1: entry k is k / (count - 1).
  const double last = static_cast<double>(gammaCount - 1);
  screen.gamma.red.reserve(gammaCount);
  screen.gamma.green.reserve(gammaCount);
  screen.gamma.blue.reserve(gammaCount);
  for (uint32_t k = 0; k < gammaCount; ++k) {
    const float entry = static_cast<float>(static_cast<double>(k) / last);
    screen.gamma.red.push_back(entry);
    screen.gamma.green.push_back(entry);
    screen.gamma.blue.push_back(entry);
  }
  screen.vblankLines = vblankLines;
  screen.captured = false;
}

}  // namespace

Config DefaultConfig() {
  Config config;
  config.screens.resize(2);
  FillScreen(config.screens[0], 1, 0, true, kMainModes, 11, 256, 38);
  FillScreen(config.screens[1], 2, 1024, false, kSecondModes, 102, 128, 42);
  config.allocFailAfter = -1;
  return config;
}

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
