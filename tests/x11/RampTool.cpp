// Prints the gamma ramp of an output's CRTC, read through RandR: three lines
// (red, green, blue) of 16-bit entries. Exit status 1 when the output is off
// or unknown.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  int status = 1;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  for (int i = 0; resources != nullptr && i < resources->noutput; ++i) {
    XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (output == nullptr) continue;
    if (std::string(output->name, output->nameLen) == argv[1] && output->crtc != None) {
      if (XRRCrtcGamma* gamma = XRRGetCrtcGamma(display, output->crtc)) {
        for (unsigned short* channel : {gamma->red, gamma->green, gamma->blue}) {
          for (int k = 0; k < gamma->size; ++k) std::printf(k ? " %u" : "%u", channel[k]);
          std::printf("\n");
        }
        XRRFreeGamma(gamma);
        status = 0;
      }
    }
    XRRFreeOutputInfo(output);
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  XCloseDisplay(display);
  return status;
}
