// Arithmetic of the X11 backend that needs no X server: refresh rates from
// mode timings, gamma ramps between the server's 16-bit entries and the
// platform's fractions, and the modelled beam position.
#pragma once

#include <cstdint>
#include <vector>

namespace qjv::x11 {

// Refresh rate in hertz of a mode: dot clock / (horizontal total × vertical
// total), the vertical total doubled for double scan and halved for
// interlace; 0 when either total is 0. Not rounded.
double RefreshRate(uint64_t dotClock, uint32_t hTotal, uint32_t vTotal, bool doubleScan, bool interlace);

// The bits per pixel reported for the X screen's depth, given the pixmap
// format's bits per pixel for that depth (0 when unknown): 24-bit colour is
// stored in 32-bit pixels.
int32_t BitsPerPixel(int depth, int formatBitsPerPixel);

// The ramp as fractions, evaluated at `samples` evenly spaced points from its
// first to its last entry (linear between entries). samples 0 gives nothing.
std::vector<float> SampleRamp(const uint16_t* ramp, uint32_t count, uint32_t samples);

// Fills a server ramp of `count` entries from a table of `size` fractions,
// interpolating linearly so that the first and last entries of both meet;
// fractions are clamped to 0..1 (NaN counts as 0) before conversion.
void FillRamp(const float* table, uint32_t size, uint16_t* ramp, uint32_t count);

// A fraction of full scale as a 16-bit ramp entry, clamped, rounded.
uint16_t RampEntry(float fraction);

// The scan line drawn `elapsedNanoseconds` after the beam was at the top of
// a frame, for a mode of `height` visible lines and `vTotal` lines in all
// (the lines past the height are the vertical blank) refreshed `rate` times a
// second. 0 without a usable rate or height.
uint32_t BeamLine(uint64_t elapsedNanoseconds, double rate, uint32_t height, uint32_t vTotal);

}  // namespace qjv::x11
