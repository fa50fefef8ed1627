// The bare RandR gamma install that bench_x11 measures a fade step against,
// apart from the display classes (Xlib's names clash with theirs).
#pragma once

// A connection of its own to the X server, with the output's CRTC and its
// ramp as found. Null when the output cannot be reached.
struct BareGamma;
BareGamma* OpenBareGamma(const char* output);
// The median nanoseconds of one XRRSetCrtcGamma with its XSync round trip,
// over `calls` calls timed one by one; the ramp is left as it was.
double BareGammaStepNs(BareGamma* bare, int calls);
void CloseBareGamma(BareGamma* bare);
