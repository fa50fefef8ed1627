// The display-server seam: one table of operations that a backend fills.
// The CoreGraphics display services, the screen-device services and the
// cursor calls of the platform library go through it and nothing else, so a
// backend (simulated screens, X11 RandR) knows nothing of CoreFoundation.
//
// Threads: the operations may be called from any thread (the retrace task
// reads the current mode and the beam while the host's thread switches), so a
// backend guards its own state. Callers never hold a backend's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qjv::platform {

// One number of a mode description, as the server gives it: missing, an
// integer, or a floating value (59.94 Hz stays 59.94).
struct ModeValue {
  enum Kind : uint8_t { kMissing, kInteger, kFloat };
  Kind kind = kMissing;
  int64_t integer = 0;
  double real = 0.0;

  static ModeValue Integer(int64_t value) { return {kInteger, value, 0.0}; }
  static ModeValue Float(double value) { return {kFloat, 0, value}; }
  bool present() const { return kind != kMissing; }
  // The value as a double (0 when missing).
  double AsDouble() const { return kind == kFloat ? real : static_cast<double>(integer); }
  bool operator==(const ModeValue&) const = default;
};

// A display mode as a plain description; each field becomes one key of the
// mode dictionary ("Mode", "Width", "Height", "RefreshRate", "BitsPerPixel",
// "IOFlags") when present.
struct ModeDescription {
  ModeValue mode;
  ModeValue width;
  ModeValue height;
  ModeValue refreshRate;
  ModeValue bitsPerPixel;
  ModeValue ioFlags;
  bool operator==(const ModeDescription&) const = default;
};

// One display in the server's device list.
struct DisplayEntry {
  uint32_t id = 0;      // stable for the process; never 0
  bool active = true;   // false: left out of the active-only device walk
  bool main = false;    // the main screen (at most one)
};

// A rectangle in global screen coordinates: origin and size in pixels.
struct DisplayBounds {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// A gamma ramp: `count` entries per channel (the vectors' common size, 0 for
// no usable entries), each a fraction of full scale.
struct GammaRamp {
  std::vector<float> red;
  std::vector<float> green;
  std::vector<float> blue;
  uint32_t count() const { return static_cast<uint32_t>(red.size()); }
};

// The table of operations. Results of type int32_t are CoreGraphics error
// codes (0 success). Every operation taking a display identifier answers an
// unknown one with its empty answer or kCGErrorIllegalArgument.
struct DisplayServer {
  // The backend's name ("sim", "x11", "none").
  const char* name = "none";
  // False when the server could not be reached: no displays, and every
  // rectangle lookup fails with kCGErrorInvalidConnection.
  bool connected = false;

  // Lists the displays in device-list order.
  void (*listDisplays)(std::vector<DisplayEntry>* displays) = nullptr;
  // A number that changes whenever anything a reader may cache changes: the
  // display list, a display's modes, its current mode or bounds, a fault.
  // The mode arrays handed to clients are rebuilt only when it changes.
  uint64_t (*generation)() = nullptr;
  // Gives the result of a rectangle lookup meeting this display: 0, or the
  // error the whole lookup then returns. May be null (always 0).
  int32_t (*lookupStatus)(uint32_t display) = nullptr;
  // The display's rectangle; false for an unknown display.
  bool (*bounds)(uint32_t display, DisplayBounds* bounds) = nullptr;
  // The display's modes in the server's order; false when it offers none
  // (no array at all, as opposed to an empty one).
  bool (*modes)(uint32_t display, std::vector<ModeDescription>* modes) = nullptr;
  // The current mode; false when there is none.
  bool (*currentMode)(uint32_t display, ModeDescription* mode) = nullptr;
  // Whether the display is captured.
  bool (*isCaptured)(uint32_t display) = nullptr;
  // Captures the display for this process.
  int32_t (*capture)(uint32_t display) = nullptr;
  // Releases the capture.
  int32_t (*release)(uint32_t display) = nullptr;
  // Switches to the mode at `index` of the list `modes` gives now.
  int32_t (*switchMode)(uint32_t display, uint32_t index) = nullptr;
  // Reads the gamma ramp with the backend's own entry count (any size; the
  // caller samples a larger one down to what its client asked for).
  int32_t (*getGamma)(uint32_t display, GammaRamp* ramp) = nullptr;
  // Installs a table of `size` entries per channel.
  int32_t (*setGamma)(uint32_t display, uint32_t size, const float* red, const float* green,
                      const float* blue) = nullptr;
  // The scan line being drawn now, 0 at the top, beyond the height during the
  // vertical blank; 0 without a current mode or refresh rate.
  uint32_t (*beamPosition)(uint32_t display) = nullptr;
  // Hides or shows the cursor (counted: each hide needs one show).
  void (*hideCursor)() = nullptr;
  void (*showCursor)() = nullptr;
  // The display's name as people know it (an X11 output name); false, or
  // a null operation, when the server gives it none.
  bool (*displayName)(uint32_t display, std::string* name) = nullptr;
};

// A backend's registration: its name (the value of QJV_DISPLAYS) and the
// function that connects to the server and fills the table (setting
// `connected`). `connect` returns false when the server cannot be reached;
// the process then uses a table with no displays that is not connected.
struct DisplayServerBootstrap {
  const char* name;
  const char* description;
  bool (*connect)(DisplayServer* server);
};

// The backends compiled in.
extern const DisplayServerBootstrap kSimBootstrap;
#if defined(QJV_HAVE_X11)
extern const DisplayServerBootstrap kX11Bootstrap;
#endif

// The process's display server, chosen on first use from QJV_DISPLAYS
// ("sim", the default, or "x11").
const DisplayServer& Server();
// Makes sure the simulated backend is the one in use; false when another
// backend was chosen already.
bool UseSimulatedServer();

}  // namespace qjv::platform
