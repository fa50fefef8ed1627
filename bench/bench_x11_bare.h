// The bare RandR gamma install that bench_x11 measures a fade step against,
// apart from the display classes (Xlib's names clash with theirs).
#pragma once

// Median milliseconds of one XRRSetCrtcGamma with its XSync round trip on
// the output's CRTC, on a connection of its own, over `runs` calls; the ramp
// is left as it was. Negative when the output cannot be reached.
double BareGammaStep(const char* output, int runs);
