// Gamma fading toward a colour, and the screen's table as a memory block.
#include <cstring>

#include "classes/Display.h"
#include "host/HostServices.h"
#include "platform/CoreServices.h"
#include "rl/ResolutionLibrary.h"
#include "rl/ScreenDevices.h"

namespace {

// The components of a host Color. Red keeps the bits above its byte, as the
// host's value carries them.
struct Components {
  double red, green, blue;
};

Components Split(SInt32 color) {
  return {static_cast<double>(color >> 16), static_cast<double>((color >> 8) & 255),
          static_cast<double>(color & 255)};
}

double Clamp(double intensity) {
  if (intensity < 0.0) return 0.0;
  if (intensity > 1.0) return 1.0;
  return intensity;
}

}  // namespace

void Display::FadeGamma(double intensity, SInt32 color) {
  intensity = Clamp(intensity);
  const Components c = Split(color);
  const double redOffset = c.red * (1.0 - intensity) / 255.0;
  const double greenOffset = c.green * (1.0 - intensity) / 255.0;
  const double blueOffset = c.blue * (1.0 - intensity) / 255.0;

  // Each entry moves linearly from the saved table toward the colour's level.
  RLGammaTable table;
  for (int i = 0; i < 256; ++i) {
    table.red[i] = static_cast<float>(static_cast<double>(savedGamma.red[i]) * intensity + redOffset);
    table.green[i] = static_cast<float>(static_cast<double>(savedGamma.green[i]) * intensity + greenOffset);
    table.blue[i] = static_cast<float>(static_cast<double>(savedGamma.blue[i]) * intensity + blueOffset);
  }
  SetGamma(screenRef, &table);
  // Should the program be cut short with its changes kept, the screen ends
  // as letting go of this display would leave it: at the saved table.
  SetGammaAtKeptEnd(screenRef, intensity == 1.0 ? nullptr : &savedGamma);

  gammaIntensity = intensity;
  gammaColor = intensity == 1.0 ? 0 : color;
  UpdateFadeData();
}

void Display::FadeGammaTo(double intensity, SInt32 color, double seconds) {
  const Components target = Split(color);
  const Components start = Split(gammaColor);
  intensity = Clamp(intensity);
  if (!(seconds > 0.0)) {
    FadeGamma(intensity, color);
    return;
  }

  HideCursor();
  const SInt32 ticks = static_cast<SInt32>(seconds * 60.0);
  const double startIntensity = gammaIntensity;
  const SInt32 startTick = static_cast<SInt32>(TickCount());
  // The end tick wraps like the 32-bit count it is compared with.
  const SInt32 endTick = static_cast<SInt32>(static_cast<UInt32>(startTick) + static_cast<UInt32>(ticks));
  // The colour and intensity change only with the tick, so a step that
  // repeats the last one installed shows nothing new and is left out, unless
  // something faded the display in between (during the host's turn). Between
  // steps the loop sleeps until the next tick instead of spinning.
  bool installed = false;
  double lastIntensity = 0.0, leftIntensity = 0.0;
  SInt32 lastColor = 0, leftColor = 0;
  for (;;) {
    const SInt32 now = static_cast<SInt32>(TickCount());
    if (!(endTick > now)) break;
    const double t = static_cast<double>(now - startTick) / ticks;
    const SInt32 red = static_cast<SInt32>((target.red - start.red) * t + start.red);
    const SInt32 green = static_cast<SInt32>((target.green - start.green) * t + start.green);
    const SInt32 blue = static_cast<SInt32>((target.blue - start.blue) * t + start.blue);
    const SInt32 stepColor = red * 65536 + green * 256 + blue;
    const double stepIntensity = (intensity - startIntensity) * t + startIntensity;
    if (!installed || stepIntensity != lastIntensity || stepColor != lastColor || gammaIntensity != leftIntensity ||
        gammaColor != leftColor) {
      FadeGamma(stepIntensity, stepColor);
      installed = true;
      lastIntensity = stepIntensity;
      lastColor = stepColor;
      leftIntensity = gammaIntensity;
      leftColor = gammaColor;
    }
    REALYieldToRB();
    // A host turn that outlasted the tick has brought the next step already.
    if (static_cast<SInt32>(TickCount()) == now) Delay(1, nullptr);
  }
  // The last step always lands exactly on the target.
  FadeGamma(intensity, color);
  ShowCursor();
}

REALmemoryBlock Display::GetNativeGamma() {
  RLGammaTable table;
  if (GetGamma(screenRef, &table) != 0) return nullptr;
  return REALBuildMemoryblock(&table, sizeof table);
}

void Display::SetNativeGamma(REALmemoryBlock block) {
  // A block shorter than a table would be read past its end. A host that
  // cannot tell a block's size gets the first 3072 bytes installed, as a
  // host with only the standard services always did.
  if (HasMemoryBlockGetSize() && REALMemoryBlockGetSize(block) < static_cast<int32_t>(sizeof(RLGammaTable))) return;
  const void* bytes = REALMemoryBlockGetPtr(block);
  if (bytes == nullptr) return;
  // Copied so that a block at any address gives aligned floats.
  RLGammaTable table;
  std::memcpy(&table, bytes, sizeof table);
  SetGamma(screenRef, &table);
}
