// The X11 backend on a server without the Present extension: the beam is the
// clock model from the first read on (nothing is asked of the server for
// blanks, nothing waits for them), retrace waits and procedures keep the
// mode's rate, and listing, switching and gamma work as on any server.
//
// Needs QJV_X11_NOPRESENT_DISPLAY: tests/x11/run-xorg.sh serves its dummy
// Xorg there with Present taken away (tests/x11/hide_extension.py). Every
// test first checks that the server really lacks it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../common/RunDelay.h"
#include "BeamModel.h"
#include "Clock.h"
#include "DisplayServer.h"
#include "ScreenDevices.h"
#include "PlatformView.h"
#include "XrandrReport.h"
#include "platform/CoreGraphics.h"
#include "platform/Lifetime.h"
#include "rl/ResolutionLibrary.h"
#include "x11_present.h"

#include <X11/Xlib-xcb.h>
#include <xcb/present.h>
#include <xcb/xcb.h>
// Xlib's `Status` macro would rename the platform's Status.
#undef Status

namespace {

using namespace qjv::x11test;
using namespace std::chrono_literals;
using qjv::platform::NowNanoseconds;

constexpr const char* kSecond = "DUMMY1";

std::atomic<int> xErrors{0};
int CountError(Display*, XErrorEvent*) {
  ++xErrors;
  return 0;
}

// The windows directly under the root, as any client sees them.
unsigned RootChildren(Display* display) {
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return ~0u;
  if (children != nullptr) XFree(children);
  return count;
}

// The beam as the platform models it from the display's current mode (its
// rate, height and vertical total as the platform reports them).
qjv::platform::BeamTiming ModelOf(CGDirectDisplayID display) {
  qjv::platform::BeamTiming timing;
  CFDictionaryRef mode = CGDisplayCurrentMode(display);
  if (mode == nullptr) return timing;
  timing.rate = Number(mode, "RefreshRate");
  timing.visibleLines = static_cast<uint32_t>(Number(mode, "Height"));
  timing.totalLines = CGDisplayVerticalTotal(display);
  return timing;
}

uint32_t ModelLine(const qjv::platform::BeamTiming& timing, uint64_t at) {
  return qjv::platform::ModelBeamLine(timing, at - qjv::platform::ProcessStartNanoseconds());
}

// Signed distance in nanoseconds from the modelled start of the blank (the
// beam reaching the height) nearest to `at`; positive after it.
double FromModelledBlank(const qjv::platform::BeamTiming& timing, uint64_t at) {
  const double period = 1e9 / timing.rate;
  const double offset = period * timing.visibleLines / std::max(timing.totalLines, timing.visibleLines);
  const double since = static_cast<double>(at - qjv::platform::ProcessStartNanoseconds()) - offset;
  return since - period * std::round(since / period);
}

double Median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A beam read with the clock read just before and just after it.
struct Read {
  uint64_t before = 0, after = 0;
  uint32_t line = 0;
};

std::vector<Read> ReadBeam(CGDirectDisplayID display, std::chrono::milliseconds span) {
  std::vector<Read> reads;
  const uint64_t until = NowNanoseconds() + static_cast<uint64_t>(span.count()) * 1000000u;
  while (NowNanoseconds() < until) {
    Read read;
    read.before = NowNanoseconds();
    read.line = CGDisplayBeamPosition(display);
    read.after = NowNanoseconds();
    reads.push_back(read);
    std::this_thread::sleep_for(50us);
  }
  return reads;
}

// Reads whose line is not the model's line for some moment between the
// clock reads around them. Reads that took more than a quarter of a frame
// say nothing and are left out.
size_t OffTheModel(const std::vector<Read>& reads, const qjv::platform::BeamTiming& timing) {
  size_t off = 0;
  for (const Read& read : reads) {
    if (static_cast<double>(read.after - read.before) > 0.25e9 / timing.rate) continue;
    const uint32_t first = ModelLine(timing, read.before);
    const uint32_t last = ModelLine(timing, read.after);
    const bool on = first <= last ? read.line >= first && read.line <= last : read.line >= first || read.line <= last;
    off += on ? 0 : 1;
  }
  return off;
}

class NoPresent : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("QJV_X11_NOPRESENT_DISPLAY");
    if (name == nullptr) GTEST_SKIP() << "QJV_X11_NOPRESENT_DISPLAY is not set: no server without Present";
    display_ = XOpenDisplay(name);
    ASSERT_NE(display_, nullptr) << name;
    // The server under test has RandR but no Present, by every way a client
    // can ask: Xlib's query, the list of extensions, and XCB's (the one the
    // backend uses).
    int opcode = 0, event = 0, error = 0;
    ASSERT_FALSE(XQueryExtension(display_, "Present", &opcode, &event, &error)) << name << " has Present";
    ASSERT_TRUE(XQueryExtension(display_, "RANDR", &opcode, &event, &error));
    int count = 0;
    char** names = XListExtensions(display_, &count);
    ASSERT_NE(names, nullptr);
    const bool listed = std::any_of(names, names + count, [](const char* n) { return std::string(n) == "Present"; });
    XFreeExtensionList(names);
    ASSERT_FALSE(listed) << name << " lists Present";
    const xcb_query_extension_reply_t* present = xcb_get_extension_data(XGetXCBConnection(display_), &xcb_present_id);
    ASSERT_TRUE(present != nullptr && present->present == 0);
    children_ = RootChildren(display_);
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  Display* display_ = nullptr;
  unsigned children_ = 0;
};

TEST_F(NoPresent, BlanksAreNeverReportedAndNothingIsAskedForThem) {
  xErrors = 0;
  XErrorHandler previous = XSetErrorHandler(CountError);
  {
    qjv::x11::PresentBlanks blanks;
    // As the beam would be asked, for longer than a lock takes where the
    // server does report blanks.
    for (int i = 0; i < 100; ++i) {
      qjv::platform::BlankReports out;
      EXPECT_EQ(blanks.Read(XGetXCBConnection(display_), static_cast<xcb_window_t>(DefaultRootWindow(display_)), 1, 0, 0, 1024, 768, NowNanoseconds(), &out),
                qjv::platform::Status::kNotAvailable);
      EXPECT_TRUE(out.reports.empty());
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_FALSE(blanks.available());
    EXPECT_STREQ(blanks.source(), "model");
    // No window to ask with, and no request the server refused.
    XSync(display_, False);
    EXPECT_EQ(RootChildren(display_), children_);
  }
  XSync(display_, False);
  EXPECT_EQ(xErrors.load(), 0);
  XSetErrorHandler(previous);
}

// Every display's beam is the model's from the first read on, runs over the
// vertical total (into the blank) at the mode's rate, and the backend leaves
// no window behind on the server.
TEST_F(NoPresent, TheBeamIsTheClockModelAtTheModesRate) {
  const XrandrReport report = Query();
  size_t active = 0;
  for (const XrandrOutput& output : report.outputs) {
    if (!output.active) continue;
    ++active;
    SCOPED_TRACE(output.name);
    const XrandrMode* mode = output.Find(output.currentMode);
    ASSERT_NE(mode, nullptr);
    const CGDirectDisplayID display = DisplayOf(output);
    ASSERT_EQ(CGDisplayVerticalTotal(display), mode->vTotal);
    const qjv::platform::BeamTiming timing = ModelOf(display);
    ASSERT_NEAR(timing.rate, mode->Rate(), 0.01);

    const std::vector<Read> reads = ReadBeam(display, 300ms);
    ASSERT_GT(reads.size(), 100u);
    EXPECT_EQ(OffTheModel(reads, timing), 0u) << "of " << reads.size() << " reads";

    // Frames: runs of rising lines. Within each whole frame, the lines per
    // second from its first read to its last.
    std::vector<std::vector<Read>> frames(1);
    uint32_t highest = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
      if (i > 0 && reads[i].line < reads[i - 1].line) frames.emplace_back();
      frames.back().push_back(reads[i]);
      highest = std::max(highest, reads[i].line);
    }
    ASSERT_GE(frames.size(), 4u);
    std::vector<double> speeds;
    for (size_t f = 1; f + 1 < frames.size(); ++f) {
      const Read& first = frames[f].front();
      const Read& last = frames[f].back();
      const double seconds = (static_cast<double>(last.before + last.after) - (first.before + first.after)) / 2e9;
      if (seconds > 0.5 / mode->Rate()) speeds.push_back((last.line - first.line) / seconds);
    }
    ASSERT_FALSE(speeds.empty());
    const double linesPerSecond = mode->vTotal * mode->Rate();
    EXPECT_NEAR(Median(speeds), linesPerSecond, 0.02 * linesPerSecond);
    // The 300 ms hold about 18 frames; the beam reaches the blank's last lines.
    const double expected = 0.3 * mode->Rate();
    EXPECT_NEAR(static_cast<double>(frames.size() - 1), expected, 0.15 * expected + 1);
    EXPECT_LT(highest, mode->vTotal);
    EXPECT_GE(highest + 16, mode->vTotal);
  }
  EXPECT_GE(active, 2u);
  EXPECT_EQ(RootChildren(display_), children_) << "a window was left on the server";
}

TEST_F(NoPresent, RetraceWaitsEndOnceAFrameAtTheModelledBlank) {
  SInt32 error = -1;
  RLDisplay* ref = NewScreenRef(nullptr, &error);
  ASSERT_NE(ref, nullptr) << error;
  const GDHandle main = qjv::platform::MainDevice();
  ASSERT_NE(main, nullptr);
  const CGDirectDisplayID display =
      DisplayAt(static_cast<CGFloat>((*main)->gdRect.left), static_cast<CGFloat>((*main)->gdRect.top));
  ASSERT_FALSE(HasFailure());
  const qjv::platform::BeamTiming timing = ModelOf(display);
  ASSERT_GT(timing.rate, 0);
  const double period = 1e9 / timing.rate;

  // Each wait's end, and how long this thread was kept from running by
  // others meanwhile (a wake-up that waits for a processor ends late).
  constexpr int kWaits = 30;
  std::vector<uint64_t> ends, delays;
  for (int i = 0; i < kWaits; ++i) {
    const uint64_t delayed = qjv::probe::RunDelayNanoseconds();
    ASSERT_EQ(ref->WaitForVerticalRetrace(), 0);
    ends.push_back(NowNanoseconds());
    delays.push_back(qjv::probe::RunDelayNanoseconds() - delayed);
  }
  DisposeScreenRef(ref);

  std::vector<double> gaps, distance;
  for (size_t i = 1; i < ends.size(); ++i) gaps.push_back(static_cast<double>(ends[i] - ends[i - 1]));
  int far = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    const double from = FromModelledBlank(timing, ends[i]);
    distance.push_back(std::fabs(from));
    // Far: more than 3 ms before the blank, or after it by more than 3 ms
    // and the time this thread waited for a processor during the wait.
    const double after = from >= 0 ? from : from + period;
    far += (after <= 3e6 + static_cast<double>(delays[i]) || period - after <= 3e6) ? 0 : 1;
  }
  // No frame gives two ends (a late end only makes the run longer), and the
  // typical wait is one frame.
  EXPECT_GE(static_cast<double>(ends.back() - ends.front()), (kWaits - 1.5) * period);
  EXPECT_NEAR(Median(gaps), period, 0.2 * period);
  EXPECT_LT(Median(distance), 1e6) << "ns from the modelled blank";
  EXPECT_LE(far, kWaits / 10) << "waits ending far from the modelled blank";
}

std::atomic<int> calls{0};
std::vector<uint64_t> callTimes;  // written by the callback, read once it is disposed

void OnRetrace(SInt32 refCon) {
  if (refCon != 7) return;
  const uint64_t now = NowNanoseconds();
  if (callTimes.size() < callTimes.capacity()) callTimes.push_back(now);
  ++calls;
}

TEST_F(NoPresent, ARetraceProcedureRunsAtTheModesRateUntilDisposed) {
  SInt32 error = -1;
  RLDisplay* ref = NewScreenRef(nullptr, &error);
  ASSERT_NE(ref, nullptr) << error;
  const GDHandle main = qjv::platform::MainDevice();
  const CGDirectDisplayID display =
      DisplayAt(static_cast<CGFloat>((*main)->gdRect.left), static_cast<CGFloat>((*main)->gdRect.top));
  ASSERT_FALSE(HasFailure());
  const qjv::platform::BeamTiming timing = ModelOf(display);
  ASSERT_GT(timing.rate, 0);

  callTimes.reserve(1000);
  RetraceProc* procedure = ref->InstallVerticalRetraceProcedure(OnRetrace, 7);
  ASSERT_NE(procedure, nullptr);
  // Counted over a second, from the first call on.
  const auto first = std::chrono::steady_clock::now() + 2s;
  while (calls.load() == 0 && std::chrono::steady_clock::now() < first) std::this_thread::sleep_for(1ms);
  ASSERT_GT(calls.load(), 0) << "the procedure never ran";
  const int startCalls = calls.load();
  const uint64_t start = NowNanoseconds();
  std::this_thread::sleep_for(1s);
  const int counted = calls.load() - startCalls;
  const double seconds = static_cast<double>(NowNanoseconds() - start) / 1e9;
  EXPECT_EQ(ref->DisposeVerticalRetraceProcedure(procedure), 0);
  const int atDispose = calls.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls.load(), atDispose) << "called after it was disposed";
  DisposeScreenRef(ref);

  const double rate = counted / seconds;
  EXPECT_GT(rate, 0.7 * timing.rate) << counted << " calls in " << seconds << " s";
  EXPECT_LT(rate, 1.1 * timing.rate) << counted << " calls in " << seconds << " s";
  std::vector<double> distance;
  for (uint64_t at : callTimes) distance.push_back(std::fabs(FromModelledBlank(timing, at)));
  EXPECT_LT(Median(distance), 1e6) << "ns from the modelled blank";
}

// Listing, a mode switch and its put-back, and gamma, on the same server;
// the beam follows the new mode. Last in the file: the put-back ends this
// process's changes.
TEST_F(NoPresent, TheRestOfTheBackendWorksAndPutsBack) {
  const XrandrReport before = Query();
  const XrandrOutput* second = before.Output(kSecond);
  ASSERT_TRUE(second != nullptr && second->active) << "run-xorg.sh turns " << kSecond << " on";

  // The device walk: one device per active output, the primary as main.
  size_t devices = 0;
  for (GDHandle device = qjv::platform::FirstScreenDevice(true); device != nullptr;
       device = qjv::platform::NextScreenDevice(device, true)) {
    ++devices;
    const XrandrOutput* output = before.At((*device)->gdRect.left, (*device)->gdRect.top);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(device == qjv::platform::MainDevice(), output->primary) << output->name;
  }
  EXPECT_EQ(devices, static_cast<size_t>(std::count_if(before.outputs.begin(), before.outputs.end(),
                                                       [](const XrandrOutput& o) { return o.active; })));

  // A switch of the second output to another of its modes.
  const CGDirectDisplayID display = DisplayOf(*second);
  const XrandrMode* other = second->FindByName("1024x768_60");
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other->id, second->currentMode);
  CFDictionaryRef mode = nullptr;
  CFArrayRef modes = CGDisplayAvailableModes(display);
  ASSERT_NE(modes, nullptr);
  for (CFIndex i = 0; i < CFArrayGetCount(modes); ++i) {
    auto candidate = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(modes, i));
    if (Number(candidate, "Mode") == other->id) mode = candidate;
  }
  ASSERT_NE(mode, nullptr);
  ASSERT_EQ(CGDisplaySwitchToMode(display, mode), kCGErrorSuccess);
  // The server may report a built-in mode of the same timing instead.
  const XrandrReport switched = Query();
  const XrandrOutput* now = switched.Output(kSecond);
  const XrandrMode* current = now->Find(now->currentMode);
  ASSERT_NE(current, nullptr);
  ASSERT_EQ(current->width, other->width);
  ASSERT_EQ(current->height, other->height);
  ASSERT_EQ(current->vTotal, other->vTotal);
  EXPECT_EQ(CGDisplayVerticalTotal(display), other->vTotal);
  const qjv::platform::BeamTiming timing = ModelOf(display);
  EXPECT_NEAR(timing.rate, other->Rate(), 0.01);
  const std::vector<Read> reads = ReadBeam(display, 100ms);
  EXPECT_EQ(OffTheModel(reads, timing), 0u) << "of " << reads.size() << " reads after the switch";

  // A ramp at half strength, read back from the server and through the platform.
  const std::optional<Ramp> native = ReadRamp(kSecond);
  ASSERT_TRUE(native.has_value() && native->red.size() >= 2);
  std::vector<CGGammaValue> half(256);
  for (size_t i = 0; i < half.size(); ++i) half[i] = 0.5f * static_cast<float>(i) / 255.0f;
  ASSERT_EQ(CGSetDisplayTransferByTable(display, 256, half.data(), half.data(), half.data()), kCGErrorSuccess);
  const std::optional<Ramp> installed = ReadRamp(kSecond);
  ASSERT_TRUE(installed.has_value());
  EXPECT_NEAR(installed->green.back(), 32768, 200);
  EXPECT_NEAR(installed->green[installed->green.size() / 2], 16384, 200);
  std::vector<CGGammaValue> red(256), green(256), blue(256);
  UInt32 count = 0;
  ASSERT_EQ(CGGetDisplayTransferByTable(display, 256, red.data(), green.data(), blue.data(), &count), kCGErrorSuccess);
  ASSERT_EQ(count, 256u);
  for (size_t i = 0; i < 256; i += 51) EXPECT_NEAR(blue[i], half[i], 2e-3) << i;

  // Everything goes back: the mode and position of every output, the ramp
  // entry for entry.
  EXPECT_EQ(qjv::platform::RestoreProgramChanges(), 0);
  const XrandrReport after = Query();
  for (const XrandrOutput& was : before.outputs) {
    const XrandrOutput* now = after.Output(was.name);
    ASSERT_NE(now, nullptr) << was.name;
    EXPECT_EQ(now->active, was.active) << was.name;
    EXPECT_EQ(now->currentMode, was.currentMode) << was.name;
    EXPECT_EQ(now->x, was.x) << was.name;
    EXPECT_EQ(now->y, was.y) << was.name;
  }
  const std::optional<Ramp> back = ReadRamp(kSecond);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->red, native->red);
  EXPECT_EQ(back->green, native->green);
  EXPECT_EQ(back->blue, native->blue);
  EXPECT_EQ(RootChildren(display_), children_);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* display = std::getenv("QJV_X11_NOPRESENT_DISPLAY")) {
    setenv("DISPLAY", display, 1);
    setenv("QJV_DISPLAYS", "x11", 1);
    unsetenv("QJV_BEAM");
    unsetenv("QJV_X11_BEAM");
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
