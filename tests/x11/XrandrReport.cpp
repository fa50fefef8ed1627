// Reading what xrandr says, and gamma ramps through RandR on a connection of
// the test's own.
#include "XrandrReport.h"

// gtest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace qjv::x11test {

// Doublescan sends each line twice, so it doubles the lines per refresh; interlace sends half of
// them per field, so it halves them. With 148.5 MHz and totals of 2200 x 1125 the result is
// 148500000 / 2475000 = 60 Hz. A mode whose totals were not read gives 0 instead of a division by
// zero.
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

// The result points into this report's own vector, so the report must be kept in a variable for as
// long as the pointer is used.
const XrandrOutput* XrandrReport::Output(const std::string& name) const {
  for (const XrandrOutput& output : outputs)
    if (output.name == name) return &output;
  return nullptr;
}

// Outputs that are off keep x and y at 0, so without the check of active one of them could be
// taken for the output at the origin.
const XrandrOutput* XrandrReport::At(int x, int y) const {
  for (const XrandrOutput& output : outputs)
    if (output.active && output.x == x && output.y == y) return &output;
  return nullptr;
}

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// "(0x4a)" as a number; false for anything else.
bool ModeId(const std::string& word, uint32_t* id) {
  unsigned value = 0;
  char close = 0;
  // Both conversions must succeed, so a number without its closing parenthesis is refused; *id is
  // then left as it was.
  if (std::sscanf(word.c_str(), "(0x%x%c", &value, &close) != 2 || close != ')') return false;
  *id = value;
  return true;
}

}  // namespace

XrandrReport ParseXrandr(const std::string& text) {
  XrandrReport report;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> words = Words(line);
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The minimum is matched but not stored, and %*d does not count, so 4 means that the current
    // and the maximum size were both read.
    if (std::sscanf(line.c_str(), "Screen %*d: minimum %*d x %*d, current %u x %u, maximum %u x %u", &a, &b, &c, &d) ==
        4) {
      report.screenWidth = a;
      report.screenHeight = b;
      report.maxWidth = c;
      report.maxHeight = d;
    } else if (line[0] != ' ' && line[0] != '\t' && words.size() >= 2 &&
               (words[1] == "connected" || words[1] == "disconnected")) {
      XrandrOutput out;
      out.name = words[0];
      out.connected = words[1] == "connected";
      size_t at = 2;
      if (at < words.size() && words[at] == "primary") {
        out.primary = true;
        ++at;
      }
      int x = 0, y = 0;
      // Only a geometry followed by a mode id makes the output active: "1280x720+1024+0 (0x4a)"
      // gives 1280x720 at 1024,0 with mode 0x4a. An output that is off has neither there and keeps
      // its zeros.
      if (at + 1 < words.size() && std::sscanf(words[at].c_str(), "%ux%u+%d+%d", &a, &b, &x, &y) == 4 &&
          ModeId(words[at + 1], &out.currentMode)) {
        out.active = true;
        out.width = a;
        out.height = b;
        out.x = x;
        out.y = y;
      }
      report.outputs.push_back(out);
    } else if (report.outputs.empty()) {
      // Lines before the first output belong to nothing; skipping them also keeps the back() calls
      // below off an empty vector.
      continue;
    } else if (line.rfind("  ", 0) == 0 && line[2] != ' ' && words.size() >= 3 && words[2].size() > 3 &&
               words[2].compare(words[2].size() - 3, 3, "MHz") == 0) {
      XrandrMode entry;
      entry.name = words[0];
      if (!ModeId(words[1], &entry.id)) continue;
      // stod stops at the first character that is no part of the number, so "148.500MHz" reads as
      // 148.5.
      entry.megahertz = std::stod(words[2]);
      for (size_t k = 3; k < words.size(); ++k) {
        entry.interlace |= words[k] == "Interlace";
        entry.doubleScan |= words[k] == "DoubleScan";
        entry.current |= words[k] == "*current";
      }
      report.outputs.back().modes.push_back(entry);
    } else if (!report.outputs.back().modes.empty()) {
      // Timing lines carry no mode id, so they belong to the mode read last: "h: width 1920 start
      // 2008 end 2052 total 2200" sets its width to 1920 and hTotal to 2200.
      XrandrMode& mode = report.outputs.back().modes.back();
      if (std::sscanf(line.c_str(), " h: width %u start %*u end %*u total %u", &a, &b) == 2) {
        mode.width = a;
        mode.hTotal = b;
      } else if (std::sscanf(line.c_str(), " v: height %u start %*u end %*u total %u", &a, &b) == 2) {
        mode.height = a;
        mode.vTotal = b;
      }
    }
  }
  return report;
}

int RunXrandr(const std::string& arguments, std::string* out) {
  // The shell splits the arguments, so one string can hold several; error output is dropped and
  // never mixes with the text to be parsed.
  const std::string command = "xrandr " + arguments + " 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  // pclose waits for the shell and gives a wait status, not an exit code. Death by a signal
  // becomes -1, the same as a pipe that could not be opened.
  const int status = pclose(pipe);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

XrandrReport Query() {
  std::string text;
  // EXPECT does not end the function: after a failure the text is still parsed, and an empty one
  // gives a report without outputs.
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
    // The name comes with its length, which bounds the copy. An output that is off has no CRTC, so
    // `use` is not called and the result stays false.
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
    // The entries are copied out because gamma is freed before the ramp is returned.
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
    // Red's size sets the room for all three channels, so green and blue must be of the same
    // length.
    XRRCrtcGamma* gamma = XRRAllocGamma(static_cast<int>(ramp.red.size()));
    if (gamma == nullptr) return false;
    std::memcpy(gamma->red, ramp.red.data(), ramp.red.size() * 2);
    std::memcpy(gamma->green, ramp.green.data(), ramp.green.size() * 2);
    std::memcpy(gamma->blue, ramp.blue.data(), ramp.blue.size() * 2);
    XRRSetCrtcGamma(display, crtc, gamma);
    XRRFreeGamma(gamma);
    // Waits until the server has handled the request, so that a read on another connection finds
    // the new ramp.
    XSync(display, False);
    return true;
  });
}

// Everything starts out null, so the destructor can release whatever a constructor that stopped
// early had acquired.
struct PreparedMove::State {
  Display* display = nullptr;
  XRRScreenResources* resources = nullptr;
  RRCrtc crtc = None;
  XRRCrtcInfo* info = nullptr;
  int x = 0, y = 0;
};

PreparedMove::PreparedMove(const std::string& output, int x, int y) : state_(new State) {
  State& s = *state_;
  s.x = x;
  s.y = y;
  s.display = XOpenDisplay(nullptr);
  if (s.display == nullptr) return;
  s.resources = XRRGetScreenResourcesCurrent(s.display, DefaultRootWindow(s.display));
  for (int i = 0; s.resources != nullptr && i < s.resources->noutput && s.crtc == None; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(s.display, s.resources, s.resources->outputs[i]);
    if (info == nullptr) continue;
    // An output that is off leaves crtc at None; then no info is fetched and the move is never
    // ready.
    if (output == std::string(info->name, info->nameLen)) s.crtc = info->crtc;
    XRRFreeOutputInfo(info);
  }
  if (s.crtc != None) s.info = XRRGetCrtcInfo(s.display, s.resources, s.crtc);
  ready_ = s.info != nullptr;
}

PreparedMove::~PreparedMove() {
  State& s = *state_;
  if (s.info != nullptr) XRRFreeCrtcInfo(s.info);
  if (s.resources != nullptr) XRRFreeScreenResources(s.resources);
  if (s.display != nullptr) XCloseDisplay(s.display);
  delete state_;
}

bool PreparedMove::Run() {
  if (!ready_) return false;
  State& s = *state_;
  // Mode, rotation and outputs are those read in the constructor; only the position is new. A mode
  // switched in between is therefore set back by this request.
  const int status = XRRSetCrtcConfig(s.display, s.resources, s.crtc, CurrentTime, s.x, s.y, s.info->mode,
                                      s.info->rotation, s.info->outputs, s.info->noutput);
  XSync(s.display, False);
  return status == RRSetConfigSuccess;
}

Ramp Identity(size_t size) {
  Ramp ramp;
  for (size_t i = 0; i < size; ++i) {
    // Adding half the divisor rounds to the nearest value: entry 512 of 1024 is 32799.53 and
    // becomes 32800, where plain division would give 32799. A single entry would divide by zero,
    // so it is 0.
    const auto value = static_cast<uint16_t>(size > 1 ? (i * 65535 + (size - 1) / 2) / (size - 1) : 0);
    ramp.red.push_back(value);
    ramp.green.push_back(value);
    ramp.blue.push_back(value);
  }
  return ramp;
}

namespace {

// After every test the layout the harness set up (QJV_X11_LAYOUT: the
// xrandr arguments that make it, from run-xorg.sh) is put back, so that a
// test that fails half way through a change (an output left off, a mode
// left switched) does not fail the preconditions of every test after it.
class LayoutKeeper : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& test) override {
    const char* layout = std::getenv("QJV_X11_LAYOUT");
    if (layout == nullptr || *layout == '\0') return;
    std::string before, after;
    RunXrandr("--query", &before);
    // A failure here goes to stderr only and does not change the test's result.
    if (RunXrandr(layout) != 0) {
      std::fprintf(stderr, "%s left a layout that `xrandr %s` could not put back\n", test.name(), layout);
      return;
    }
    RunXrandr("--query", &after);
    if (after != before) std::fprintf(stderr, "%s left another layout; the harness's is back\n", test.name());
  }
};

// The initializer runs before main, so the listener is in place before the first test in each
// program linking this code. Append hands it to GoogleTest, which deletes it.
const bool kKeeperAdded = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new LayoutKeeper);
  return true;
}();

}  // namespace

}  // namespace qjv::x11test
