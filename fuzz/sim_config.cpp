// The simulated screens' configuration reader on arbitrary text, and then
// the device walk and the display queries over whatever it accepted. A text
// is either refused with a message or gives screens that every query
// answers; the device walk ends within as many steps as there are screens.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "DisplayCore.h"
#include "ScreenDevices.h"
#include "platform/CoreGraphics.h"
#include "platform/SimControl.h"

namespace {

void Walk(bool activeOnly, size_t screens) {
  size_t steps = 0;
  for (GDHandle device = qjv::platform::FirstScreenDevice(activeOnly); device != nullptr;
       device = qjv::platform::NextScreenDevice(device, activeOnly)) {
    // A walk that visits more devices than there are screens runs in a circle.
    if (++steps > screens) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    qjv::sim::LoadConfig(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::runtime_error&) {
    return 0;
  }
  std::vector<qjv::platform::DisplayEntry> list;
  qjv::platform::core::Displays(&list);
  Walk(true, list.size());
  Walk(false, list.size());
  qjv::platform::MainDevice();

  CGDirectDisplayID ids[64];
  CGDisplayCount found = 0;
  const CGRect everywhere = {{-32768, -32768}, {65536, 65536}};
  CGGetDisplaysWithRect(everywhere, 64, ids, &found);
  for (const qjv::platform::DisplayEntry& display : list) {
    CGDisplayAvailableModes(display.id);
    CGDisplayCurrentMode(display.id);
    CGDisplayBounds(display.id);
    CGDisplayBeamPosition(display.id);
    CGGammaValue red[256], green[256], blue[256];
    UInt32 samples = 0;
    CGGetDisplayTransferByTable(display.id, 256, red, green, blue, &samples);
    if (samples > 256) std::abort();
  }
  qjv::sim::StateJson();
  return 0;
}
