// The bare RandR gamma install of bench_x11.
#include "bench_x11_bare.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <string>

#include "BenchStats.h"

// Owns the connection and the ramp that XRRGetCrtcGamma allocates; the CRTC is only an id on the
// server. OpenBareGamma fills all three or returns null, so the stepping function tests no field.
struct BareGamma {
  Display* display = nullptr;
  RRCrtc crtc = 0;
  XRRCrtcGamma* gamma = nullptr;
};

namespace {

RRCrtc CrtcOf(Display* display, const char* name) {
  RRCrtc crtc = 0;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  for (int i = 0; resources != nullptr && i < resources->noutput; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (info == nullptr) continue;
    // The name is built from its pointer and length. An output that drives no screen has CRTC 0,
    // which the caller cannot tell from a name not found.
    if (std::string(info->name, info->nameLen) == name) crtc = info->crtc;
    XRRFreeOutputInfo(info);
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  return crtc;
}

}  // namespace

BareGamma* OpenBareGamma(const char* output) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  const RRCrtc crtc = CrtcOf(display, output);
  XRRCrtcGamma* gamma = crtc != 0 ? XRRGetCrtcGamma(display, crtc) : nullptr;
  // The timed step changes red[7], so the ramp needs at least 8 entries.
  if (gamma == nullptr || gamma->size < 8) {
    if (gamma != nullptr) XRRFreeGamma(gamma);
    XCloseDisplay(display);
    return nullptr;
  }
  return new BareGamma{display, crtc, gamma};
}

double BareGammaStepNs(BareGamma* bare, int calls) {
  const unsigned short original = bare->gamma->red[7];
  int turn = 0;
  const double ns = bench::MedianCallNs(calls, [&] {
    // Odd calls flip the low bit and even calls put it back: 0x0700 goes out as 0x0701, then
    // 0x0700, so successive installs differ.
    bare->gamma->red[7] = static_cast<unsigned short>(original ^ (++turn & 1));
    XRRSetCrtcGamma(bare->display, bare->crtc, bare->gamma);
    // The gamma call only queues a request; XSync waits until the server has handled it.
    XSync(bare->display, False);
  });
  bare->gamma->red[7] = original;
  XRRSetCrtcGamma(bare->display, bare->crtc, bare->gamma);
  XSync(bare->display, False);
  return ns;
}

void CloseBareGamma(BareGamma* bare) {
  if (bare == nullptr) return;
  XRRFreeGamma(bare->gamma);
  XCloseDisplay(bare->display);
  delete bare;
}
