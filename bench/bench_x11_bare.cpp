// The bare RandR gamma install of bench_x11.
#include "bench_x11_bare.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

RRCrtc CrtcOf(Display* display, const char* name) {
  RRCrtc crtc = 0;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  for (int i = 0; resources != nullptr && i < resources->noutput; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (info == nullptr) continue;
    if (std::string(info->name, info->nameLen) == name) crtc = info->crtc;
    XRRFreeOutputInfo(info);
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  return crtc;
}

}  // namespace

double BareGammaStep(const char* output, int runs) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return -1;
  const RRCrtc crtc = CrtcOf(display, output);
  XRRCrtcGamma* gamma = crtc != 0 ? XRRGetCrtcGamma(display, crtc) : nullptr;
  if (gamma == nullptr || gamma->size < 8) {
    if (gamma != nullptr) XRRFreeGamma(gamma);
    XCloseDisplay(display);
    return -1;
  }
  const unsigned short original = gamma->red[7];
  std::vector<double> times;
  for (int i = 0; i <= runs; ++i) {
    gamma->red[7] = static_cast<unsigned short>(original ^ (i & 1));
    const auto start = std::chrono::steady_clock::now();
    XRRSetCrtcGamma(display, crtc, gamma);
    XSync(display, False);
    // The first call is not timed.
    if (i > 0) times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  gamma->red[7] = original;
  XRRSetCrtcGamma(display, crtc, gamma);
  XSync(display, False);
  XRRFreeGamma(gamma);
  XCloseDisplay(display);
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}
