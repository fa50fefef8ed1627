// A small C++ interface to the screens: value types for the screens and
// their modes, mode switches, gamma ramps at each screen's own size, fades,
// a per-frame callback and change notification.
//
//   for (const qjv::Screen& screen : qjv::Screens())
//     std::cout << screen.name << " " << screen.current.width << "x" << screen.current.height << "\n";
//
// Failures are returned as std::error_code (category qjv::DisplayCategory(),
// whose messages are the display library's status texts): a refused switch
// or a screen without a gamma ramp is an ordinary answer of the display
// server, to be checked where it happens, and the per-frame callback's
// thread has nobody to throw to. Nothing here throws except std::bad_alloc.
//
// What a program changes through this interface is put back when it ends,
// as for every client of the display library (KeepScreenChanges in
// rl/ResolutionLibrary.h keeps it).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace qjv {

// The error category of this interface: the display library's status codes
// and the platform errors it passes on (1001 illegal argument, 1011 not
// available, ...).
const std::error_category& DisplayCategory();

// A display mode. Stretched modes are never used and never listed.
struct Mode {
  int64_t id = -1;            // the platform's mode number; Switch finds the mode by it and its depth
  int width = 0;              // pixels
  int height = 0;
  double refreshRate = 0.0;   // hertz, exactly as the server gives it (59.94 stays 59.94); 0 when unknown
  int depth = 0;              // bits per pixel
  bool safe = false;          // the display is known to show it
  bool interlaced = false;
  bool panning = false;       // larger than the display: needs panning
  bool doubleScan = false;
  std::string backendName;    // the display server's own name ("1280x720_59.94"); empty when none
  uint64_t backendId = 0;     // the display server's own identifier (a RandR mode id)
  double pixelClock = 0.0;    // hertz; 0 when the server does not say

  bool operator==(const Mode&) const = default;
};

// A gamma ramp: the same number of entries per channel, each a fraction of
// full scale from 0 to 1.
struct Ramp {
  std::vector<float> red, green, blue;

  size_t size() const { return red.size(); }
  // The identity ramp of `entries` entries per channel.
  static Ramp Identity(size_t entries);
  bool operator==(const Ramp&) const = default;
};

// A colour, each component from 0 to 1.
struct Color {
  double red = 0.0, green = 0.0, blue = 0.0;
};

struct Bounds {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Bounds&) const = default;
};

class RetraceHandle;

// One screen as it was when Screens() read it. The operations act on the
// screen itself; read Screens() again for what they changed.
struct Screen {
  int number = -1;            // as BASIC's GetDisplayQJV numbers it; -1 for an inactive screen
  uint32_t id = 0;            // the platform's display identifier
  std::string name;           // the display server's name ("DUMMY0", a simulated screen's id)
  Bounds bounds;
  bool main = false;
  bool active = true;         // false: switched off, left out of the numbering
  bool hasCurrent = false;    // `current` holds the current mode
  Mode current;
  std::vector<Mode> modes;    // in the server's order
  size_t gammaSize = 0;       // entries per channel of the screen's own ramp; 0: none

  // Switches to one of `modes`. The old mode comes back when the program ends.
  [[nodiscard]] std::error_code Switch(const Mode& mode) const;
  // The screen's ramp at its own size.
  [[nodiscard]] std::error_code Gamma(Ramp& ramp) const;
  // Installs a ramp of any size (resampled linearly to the screen's own).
  [[nodiscard]] std::error_code SetGamma(const Ramp& ramp) const;
  // Fades from the screen's own ramp (as this process first found it)
  // toward `color`: intensity 1 is the screen's own ramp, 0 the colour
  // alone. Over `duration` in steps of a sixtieth of a second on the
  // calling thread; zero acts at once.
  [[nodiscard]] std::error_code Fade(Color color, double intensity,
                                     std::chrono::milliseconds duration = std::chrono::milliseconds(0)) const;
  // Waits for the next vertical blank.
  [[nodiscard]] std::error_code WaitForRetrace() const;
  // Calls `callback` once per frame, at the vertical blank, on a thread of
  // its own, until the handle goes. Anything callable with no arguments.
  template <typename F>
  [[nodiscard]] RetraceHandle OnRetrace(F&& callback) const;

 private:
  RetraceHandle Install(std::function<void()> callback) const;
};

// Every screen: the active ones in BASIC's numbering (the main screen
// first, then the others in device-list order), then the inactive ones.
std::vector<Screen> Screens();

// Owns an installed per-frame callback: destroying it (or Reset) stops the
// callback; when that returns the callback is not running and will not run
// again. Must not be destroyed from inside its own callback.
class RetraceHandle {
 public:
  RetraceHandle() = default;
  RetraceHandle(RetraceHandle&&) noexcept;
  RetraceHandle& operator=(RetraceHandle&&) noexcept;
  ~RetraceHandle();

  // Whether a callback is installed; error() says why not.
  explicit operator bool() const { return state_ != nullptr; }
  std::error_code error() const { return error_; }
  void Reset();

 private:
  friend struct Screen;
  struct State;
  std::unique_ptr<State> state_;
  std::error_code error_;
};

template <typename F>
RetraceHandle Screen::OnRetrace(F&& callback) const {
  return Install(std::function<void()>(std::forward<F>(callback)));
}

// Watches the screens: `callback` runs, on a thread of the watch's own,
// after the screens' layout, modes or current modes have changed (by this
// program or any other), checked every `interval`. Destroying the watch
// stops it; when that returns the callback is not running.
class ScreensWatch {
 public:
  ScreensWatch() = default;
  explicit ScreensWatch(std::function<void()> callback,
                        std::chrono::milliseconds interval = std::chrono::milliseconds(100));
  ScreensWatch(ScreensWatch&&) noexcept;
  ScreensWatch& operator=(ScreensWatch&&) noexcept;
  ~ScreensWatch();

  void Reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qjv
