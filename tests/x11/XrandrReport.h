// What `xrandr --verbose` prints about the X server under test, read into
// records, and small helpers to run xrandr and read gamma ramps on a
// connection of the test's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qjv::x11test {

struct XrandrMode {
  std::string name;
  uint32_t id = 0;
  double megahertz = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t hTotal = 0;
  uint32_t vTotal = 0;
  bool interlace = false;
  bool doubleScan = false;
  bool current = false;
  // The refresh rate from the printed clock and totals.
  double Rate() const;
};

struct XrandrOutput {
  std::string name;
  bool connected = false;
  bool primary = false;
  bool active = false;  // has a geometry: drives a CRTC
  int x = 0, y = 0;
  uint32_t width = 0, height = 0;
  uint32_t currentMode = 0;
  std::vector<XrandrMode> modes;
  const XrandrMode* Find(uint32_t id) const;
  const XrandrMode* FindByName(const std::string& name) const;
};

struct XrandrReport {
  uint32_t screenWidth = 0, screenHeight = 0;
  uint32_t maxWidth = 0, maxHeight = 0;
  std::vector<XrandrOutput> outputs;
  const XrandrOutput* Output(const std::string& name) const;
  // The active output whose CRTC has this origin.
  const XrandrOutput* At(int x, int y) const;
};

// Parses the text of `xrandr --verbose`.
XrandrReport ParseXrandr(const std::string& text);

// Runs xrandr with the arguments (on $DISPLAY); its exit status, and its
// standard output in `out` when given.
int RunXrandr(const std::string& arguments, std::string* out = nullptr);

// `xrandr --verbose`, parsed; fails the calling test when xrandr does.
XrandrReport Query();

// The ramp of the CRTC driving an output, read on a connection of the test's
// own: 16-bit entries per channel.
struct Ramp {
  std::vector<uint16_t> red, green, blue;
};
std::optional<Ramp> ReadRamp(const std::string& output);
// Installs a ramp on the output's CRTC the same way (for setting up).
bool WriteRamp(const std::string& output, const Ramp& ramp);
// The identity ramp of a size, as `xrandr --gamma 1:1:1` makes it.
Ramp Identity(size_t size);

// A move of an output's CRTC to another position, made ready on a connection
// of the test's own so that Run() is one request and its round trip: a
// change that lands between two calls of the platform.
class PreparedMove {
 public:
  PreparedMove(const std::string& output, int x, int y);
  ~PreparedMove();
  PreparedMove(const PreparedMove&) = delete;
  PreparedMove& operator=(const PreparedMove&) = delete;
  bool ready() const { return ready_; }
  bool Run();

 private:
  struct State;
  State* state_;
  bool ready_ = false;
};

}  // namespace qjv::x11test
