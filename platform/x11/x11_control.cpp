// qjv reset-gamma: the identity ramp on every CRTC, on a connection of its own.
#include "x11_headers.h"

#include <string>
#include <vector>

#include "x11_control.h"
#include "GammaResample.h"
#include "x11_calc.h"
#include "x11_connection.h"

namespace qjv::x11 {

int ResetGamma(std::ostream& out, std::ostream& errors, const char* displayName) {
  std::string message;
  Connection* connection = Open(displayName, &message);
  if (connection == nullptr) {
    errors << "qjv: " << message << "; no gamma ramp was reset\n";
    return 1;
  }
  Answers answers(connection);
  Display* display = connection->display;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
      major < 1 || (major == 1 && minor < 2)) {
    errors << "qjv: X display " << connection->name << " has no RandR 1.2 extension\n";
    answers.End();
    Close(connection);
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (resources == nullptr) {
    errors << "qjv: X display " << connection->name << " gives no screen resources\n";
    answers.End();
    Close(connection);
    return 1;
  }
  int failures = 0;
  int reset = 0;
  int off = 0;  // CRTCs that drive no output, reset all the same
  for (int i = 0; i < resources->ncrtc && !connection->dead.load(); ++i) {
    const RRCrtc crtc = resources->crtcs[i];
    // The outputs the CRTC drives, for the report; a CRTC that is off is
    // reset too, so an output turned on later does not start dark.
    std::vector<std::string> names;
    if (XRRCrtcInfo* info = XRRGetCrtcInfo(display, resources, crtc)) {
      for (int k = 0; k < info->noutput; ++k) {
        if (XRROutputInfo* output = XRRGetOutputInfo(display, resources, info->outputs[k])) {
          names.emplace_back(output->name, static_cast<size_t>(output->nameLen));
          XRRFreeOutputInfo(output);
        }
      }
      XRRFreeCrtcInfo(info);
    }
    const int size = XRRGetCrtcGammaSize(display, crtc);
    if (size <= 0) {
      for (const std::string& name : names) out << name << ": no gamma ramp to reset\n";
      continue;
    }
    XRRCrtcGamma* gamma = XRRAllocGamma(size);
    if (gamma == nullptr) {
      ++failures;
      continue;
    }
    const platform::GammaRamp identity = platform::IdentityRamp(static_cast<uint32_t>(size));
    for (int k = 0; k < size; ++k) gamma->red[k] = gamma->green[k] = gamma->blue[k] = RampEntry(identity.red[k]);
    ClearError(connection);
    XRRSetCrtcGamma(display, crtc, gamma);
    XRRFreeGamma(gamma);
    if (TakeError(connection) != 0) {
      ++failures;
      for (const std::string& name : names) errors << "qjv: " << name << ": the server refused the identity ramp\n";
      if (names.empty()) errors << "qjv: CRTC 0x" << std::hex << crtc << std::dec << ": the server refused the identity ramp\n";
      continue;
    }
    for (const std::string& name : names) {
      out << name << ": gamma reset to identity (" << size << " entries)\n";
      ++reset;
    }
    if (names.empty()) ++off;
  }
  XRRFreeScreenResources(resources);
  if (connection->dead.load()) ++failures;
  if (failures == 0) {
    out << "reset " << reset << (reset == 1 ? " output" : " outputs");
    if (off > 0) out << " and " << off << (off == 1 ? " CRTC that is off" : " CRTCs that are off");
    out << " on X display " << connection->name << "\n";
  }
  answers.End();
  Close(connection);
  return failures == 0 ? 0 : 1;
}

namespace {
int ResetGammaOfDisplayVariable(std::ostream& out, std::ostream& errors) { return ResetGamma(out, errors); }

// The X server of $DISPLAY answers and has RandR 1.2, as reset-gamma needs.
bool DisplayVariableUsable(std::string* problem, std::string* hint) {
  std::string message;
  Connection* connection = Open(nullptr, &message);
  if (connection == nullptr) {
    *problem = message;
    *hint = FixForOpen(nullptr, message);
    return false;
  }
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  const bool randr = XRRQueryExtension(connection->display, &eventBase, &errorBase) &&
                     XRRQueryVersion(connection->display, &major, &minor) && (major > 1 || (major == 1 && minor >= 2));
  if (!randr) {
    *problem = "X display " + connection->name + " has no RandR 1.2 extension";
    *hint = "use an X server with RandR 1.2 or later (Xorg, Xvfb, Xwayland)";
  }
  Close(connection);
  return randr;
}
}  // namespace

const platform::BackendTool kTools[1] = {
    {"reset-gamma", "Put the identity gamma ramp back on every screen of $DISPLAY (X11)", ResetGammaOfDisplayVariable,
     DisplayVariableUsable},
};

}  // namespace qjv::x11
