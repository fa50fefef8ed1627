// The smallest backend that passes the conformance suite: one display, two
// modes to switch between, a 256-entry gamma ramp; the core does the rest.
#include <mutex>

#include "GammaResample.h"
#include "Registry.h"

namespace {

using namespace qjv::platform;

// The only display number this backend answers to; a callback given another number refuses it or
// reports a gamma size of 0.
constexpr uint32_t kDisplay = 1;

// The callbacks capture nothing and ignore their first argument, so all of the display's state is
// in this one object. A second Connect therefore shares the same screen. The callbacks hold the
// lock while they touch the fields below.
struct Screen {
  std::mutex lock;
  // Either 0 or 1, since switchMode refuses larger keys before storing.
  ModeKey current = 0;
  uint64_t generation = 1;
  // Empty until setGamma stores a ramp; until then getGamma answers with an identity ramp of 256
  // entries.
  GammaRamp ramp;
} screen;

// Builds the description afresh from the key, so no table has to match the keys. Key 0 gives mode
// number 1 at 800 by 600; key 1 gives number 2 at 640 by 480.
ModeDescription Mode(ModeKey key) {
  ModeDescription mode;
  mode.key = key;
  mode.mode = ModeValue::Integer(static_cast<int64_t>(key) + 1);
  mode.width = ModeValue::Integer(key == 0 ? 800 : 640);
  mode.height = ModeValue::Integer(key == 0 ? 600 : 480);
  mode.refreshRate = ModeValue::Float(60.0);
  mode.bitsPerPixel = ModeValue::Integer(32);
  mode.flags.safe = true;
  return mode;
}

bool Connect(Backend* backend) {
  *backend = Backend{
      .name = "minimal",
      .connected = true,
      .listDisplays = [](void*, std::vector<DisplayEntry>* displays) { *displays = {{kDisplay, true, true}}; },
      .generation = [](void*) -> uint64_t { std::lock_guard<std::mutex> hold(screen.lock); return screen.generation; },
      .bounds = [](void*, uint32_t display, DisplayBounds* bounds) {
        std::lock_guard<std::mutex> hold(screen.lock);
        // Derived from the current mode, so a switch to key 1 shrinks the bounds to 640 by 480
        // with no second value to update.
        const ModeDescription mode = Mode(screen.current);
        *bounds = {0, 0, static_cast<int32_t>(mode.width.integer), static_cast<int32_t>(mode.height.integer)};
        return display == kDisplay;
      },
      .currentMode = [](void*, uint32_t display, ModeDescription* mode) {
        std::lock_guard<std::mutex> hold(screen.lock);
        *mode = Mode(screen.current);
        return display == kDisplay;
      },
      .modes = [](void*, uint32_t display, std::vector<ModeDescription>* modes) {
        *modes = {Mode(0), Mode(1)};
        return display == kDisplay;
      },
      .switchMode = [](void*, uint32_t display, ModeKey key) -> Result {
        if (display != kDisplay) return Status::kUnknownDisplay;
        if (key > 1) return Status::kOutOfRange;
        std::lock_guard<std::mutex> hold(screen.lock);
        // Compare before the assignment below, or the keys would always match and the generation
        // would never move. Switching to the mode already set leaves it unchanged.
        if (screen.current != key) ++screen.generation;
        screen.current = key;
        return Status::kOk;
      },
      .gammaSize = [](void*, uint32_t display) -> uint32_t { return display == kDisplay ? 256 : 0; },
      .getGamma = [](void*, uint32_t display, GammaRamp* ramp) -> Result {
        if (display != kDisplay) return Status::kUnknownDisplay;
        std::lock_guard<std::mutex> hold(screen.lock);
        *ramp = screen.ramp.count() != 0 ? screen.ramp : IdentityRamp(256);
        return Status::kOk;
      },
      .setGamma = [](void*, uint32_t display, const GammaRamp& ramp) -> Result {
        if (display != kDisplay) return Status::kUnknownDisplay;
        std::lock_guard<std::mutex> hold(screen.lock);
        screen.ramp = ramp;
        return Status::kOk;
      },
  };
  return true;
}

}  // namespace

namespace qjv::platform {
// A const at namespace scope has internal linkage by default; this declaration first gives the
// definition external linkage, so other source files can refer to it.
extern const DisplayServerBootstrap kMinimalBootstrap;
const DisplayServerBootstrap kMinimalBootstrap = {"minimal", "one screen kept in memory", Connect};
}  // namespace qjv::platform
