// Reading what xrandr says, and gamma ramps through RandR on a connection of
// the test's own.
#include "tests/x11/XrandrReport.h"

// gtest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>

namespace qjv::x11test {

double XrandrMode::Rate() const {
  double lines = vTotal;
  if (doubleScan) lines *= 2;
  if (interlace) lines /= 2;
  if (hTotal == 0 || lines == 0) return 0;
  return megahertz * 1e6 / (hTotal * lines);
}

const XrandrMode* XrandrOutput::Find(uint32_t id) const {
  for (const XrandrMode& mode : modes)
    if (mode.id == id) return &mode;
  return nullptr;
}

const XrandrMode* XrandrOutput::FindByName(const std::string& wanted) const {
  for (const XrandrMode& mode : modes)
    if (mode.name == wanted) return &mode;
  return nullptr;
}

const XrandrOutput* XrandrReport::Output(const std::string& name) const {
  for (const XrandrOutput& output : outputs)
    if (output.name == name) return &output;
  return nullptr;
}

const XrandrOutput* XrandrReport::At(int x, int y) const {
  for (const XrandrOutput& output : outputs)
    if (output.active && output.x == x && output.y == y) return &output;
  return nullptr;
}

XrandrReport ParseXrandr(const std::string& text) {
  static const std::regex screen(R"(^Screen \d+: minimum \d+ x \d+, current (\d+) x (\d+), maximum (\d+) x (\d+))");
  static const std::regex output(R"(^(\S+) (connected|disconnected)( primary)?(?: (\d+)x(\d+)\+(-?\d+)\+(-?\d+) \((0x[0-9a-f]+)\))?)");
  static const std::regex mode(R"(^  (\S+) \((0x[0-9a-f]+)\) +([0-9.]+)MHz(.*)$)");
  static const std::regex h(R"(^        h: width +(\d+) start +\d+ end +\d+ total +(\d+))");
  static const std::regex v(R"(^        v: height +(\d+) start +\d+ end +\d+ total +(\d+))");
  XrandrReport report;
  std::istringstream lines(text);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, screen)) {
      report.screenWidth = std::stoul(m[1]);
      report.screenHeight = std::stoul(m[2]);
      report.maxWidth = std::stoul(m[3]);
      report.maxHeight = std::stoul(m[4]);
    } else if (std::regex_search(line, m, output)) {
      XrandrOutput out;
      out.name = m[1];
      out.connected = m[2] == "connected";
      out.primary = m[3].matched;
      if (m[4].matched) {
        out.active = true;
        out.width = std::stoul(m[4]);
        out.height = std::stoul(m[5]);
        out.x = std::stoi(m[6]);
        out.y = std::stoi(m[7]);
        out.currentMode = std::stoul(m[8], nullptr, 16);
      }
      report.outputs.push_back(out);
    } else if (!report.outputs.empty() && std::regex_search(line, m, mode)) {
      XrandrMode entry;
      entry.name = m[1];
      entry.id = std::stoul(m[2], nullptr, 16);
      entry.megahertz = std::stod(m[3]);
      const std::string flags = m[4];
      entry.interlace = flags.find("Interlace") != std::string::npos;
      entry.doubleScan = flags.find("DoubleScan") != std::string::npos;
      entry.current = flags.find("*current") != std::string::npos;
      report.outputs.back().modes.push_back(entry);
    } else if (!report.outputs.empty() && !report.outputs.back().modes.empty() && std::regex_search(line, m, h)) {
      report.outputs.back().modes.back().width = std::stoul(m[1]);
      report.outputs.back().modes.back().hTotal = std::stoul(m[2]);
    } else if (!report.outputs.empty() && !report.outputs.back().modes.empty() && std::regex_search(line, m, v)) {
      report.outputs.back().modes.back().height = std::stoul(m[1]);
      report.outputs.back().modes.back().vTotal = std::stoul(m[2]);
    }
  }
  return report;
}

int RunXrandr(const std::string& arguments, std::string* out) {
  const std::string command = "xrandr " + arguments + " 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

XrandrReport Query() {
  std::string text;
  EXPECT_EQ(RunXrandr("--verbose", &text), 0) << "xrandr --verbose failed";
  return ParseXrandr(text);
}

namespace {

// Calls `use` with the display, the resources and the CRTC of an output.
template <typename Use>
bool WithCrtc(const std::string& name, Use use) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  bool ok = false;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  for (int i = 0; resources != nullptr && i < resources->noutput; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (info == nullptr) continue;
    if (name == std::string(info->name, info->nameLen) && info->crtc != None) ok = use(display, info->crtc);
    XRRFreeOutputInfo(info);
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  XCloseDisplay(display);
  return ok;
}

}  // namespace

std::optional<Ramp> ReadRamp(const std::string& output) {
  Ramp ramp;
  const bool ok = WithCrtc(output, [&](Display* display, RRCrtc crtc) {
    XRRCrtcGamma* gamma = XRRGetCrtcGamma(display, crtc);
    if (gamma == nullptr) return false;
    ramp.red.assign(gamma->red, gamma->red + gamma->size);
    ramp.green.assign(gamma->green, gamma->green + gamma->size);
    ramp.blue.assign(gamma->blue, gamma->blue + gamma->size);
    XRRFreeGamma(gamma);
    return true;
  });
  if (!ok) return std::nullopt;
  return ramp;
}

bool WriteRamp(const std::string& output, const Ramp& ramp) {
  return WithCrtc(output, [&](Display* display, RRCrtc crtc) {
    XRRCrtcGamma* gamma = XRRAllocGamma(static_cast<int>(ramp.red.size()));
    if (gamma == nullptr) return false;
    std::memcpy(gamma->red, ramp.red.data(), ramp.red.size() * 2);
    std::memcpy(gamma->green, ramp.green.data(), ramp.green.size() * 2);
    std::memcpy(gamma->blue, ramp.blue.data(), ramp.blue.size() * 2);
    XRRSetCrtcGamma(display, crtc, gamma);
    XRRFreeGamma(gamma);
    XSync(display, False);
    return true;
  });
}

Ramp Identity(size_t size) {
  Ramp ramp;
  for (size_t i = 0; i < size; ++i) {
    const auto value = static_cast<uint16_t>(size > 1 ? (i * 65535 + (size - 1) / 2) / (size - 1) : 0);
    ramp.red.push_back(value);
    ramp.green.push_back(value);
    ramp.blue.push_back(value);
  }
  return ramp;
}

}  // namespace qjv::x11test
