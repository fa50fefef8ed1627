// One failed allocation at every point of a program's first change on a real
// X server: a switch, a ramp set, and the steps of a fade. Each N runs in a
// child process of its own (its own connection to the server): the Nth
// allocation of the change fails, the child puts back what it changed, and
// the screens (every output's mode, position and ramp, the screen size) must
// then be as before, with no journal left. Never a signal (terminate).
//
// Needs QJV_X11_TEST_DISPLAY (run-xorg.sh); skipped without it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "../common/FailingNew.h"
#include "PlatformView.h"
#include "XrandrReport.h"
#include "platform/CoreGraphics.h"
#include "platform/Lifetime.h"

namespace {

using namespace qjv::x11test;
namespace fs = std::filesystem;

enum class Kind { kSwitch, kGamma, kFade };
const char* Name(Kind kind) { return kind == Kind::kSwitch ? "switch" : kind == Kind::kGamma ? "gamma" : "fade"; }

// What a change may alter, as text: the screen size, every output's state
// and mode and position, and each active output's ramp.
std::string Snapshot() {
  const XrandrReport report = Query();
  std::ostringstream out;
  out << report.screenWidth << "x" << report.screenHeight << "\n";
  for (const XrandrOutput& output : report.outputs) {
    out << output.name << (output.active ? " on " : " off ") << output.currentMode << " " << output.x << ","
        << output.y << "\n";
    if (!output.active) continue;
    if (const auto ramp = ReadRamp(output.name)) {
      for (const auto* channel : {&ramp->red, &ramp->green, &ramp->blue}) {
        for (uint16_t entry : *channel) out << entry << " ";
        out << "\n";
      }
    }
  }
  return out.str();
}

std::string JournalFolder() { return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/qjv"; }

size_t Journals() {
  std::error_code ec;
  size_t count = 0;
  for (const auto& item : fs::directory_iterator(JournalFolder(), ec))
    if (item.path().extension() == ".journal") ++count;
  return count;
}

// The child: the change with its Nth allocation failing, then the restore.
// Exit status 10 when the change made fewer than N allocations.
[[noreturn]] void Child(Kind kind, long n) {
  const CGDirectDisplayID display = DisplayAt(1024, 0);  // DUMMY1
  CFArrayRef modes = CGDisplayAvailableModes(display);
  if (display == 0 || modes == nullptr) std::_Exit(3);
  CFDictionaryRef other = nullptr;
  const double width = Number(CGDisplayCurrentMode(display), "Width");
  for (CFIndex i = 0; i < CFArrayGetCount(modes) && other == nullptr; ++i) {
    auto mode = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(modes, i));
    if (Number(mode, "Width") != width) other = mode;
  }
  if (other == nullptr) std::_Exit(3);
  std::vector<float> table(256);
  qjv::test::ArmNewFailure(n);
  switch (kind) {
    case Kind::kSwitch:
      CGDisplaySwitchToMode(display, other);
      break;
    case Kind::kGamma:
      for (int k = 0; k < 256; ++k) table[k] = static_cast<float>(k) / 510.0f;
      CGSetDisplayTransferByTable(display, 256, table.data(), table.data(), table.data());
      break;
    case Kind::kFade:
      for (int step = 1; step <= 6; ++step) {
        for (int k = 0; k < 256; ++k) table[k] = static_cast<float>(k) / 255.0f * (1.0f - 0.1f * step);
        CGSetDisplayTransferByTable(display, 256, table.data(), table.data(), table.data());
      }
      break;
  }
  const bool reached = qjv::test::DisarmNewFailure();
  qjv::platform::RestoreProgramChanges();
  std::_Exit(reached ? 0 : 10);
}

TEST(X11AllocationSweep, NoSingleFailedAllocationInAFirstChangeLeavesTheScreensChanged) {
  if (std::getenv("QJV_X11_TEST_DISPLAY") == nullptr)
    GTEST_SKIP() << "QJV_X11_TEST_DISPLAY is not set: no X server to test against";
  const std::string before = Snapshot();
  const std::string said = ::testing::TempDir() + "qjv-x11-sweep-said-" + std::to_string(::getpid());
  for (const Kind kind : {Kind::kSwitch, Kind::kGamma, Kind::kFade}) {
    long n = 1;
    for (;; ++n) {
      const qjv::test::ChildEnd end = qjv::test::InChild(said, [&] { Child(kind, n); });
      ASSERT_NE(end.status, -1) << "no child process";
      const int status = end.status;
      const std::string where = std::string(Name(kind)) + ", allocation " + std::to_string(n) + ": " + end.said;
      ASSERT_TRUE(WIFEXITED(status)) << where << "ended with signal " << WTERMSIG(status);
      ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 10) << where << "status " << WEXITSTATUS(status);
      ASSERT_EQ(Snapshot(), before) << where << "the screens were left changed";
      ASSERT_EQ(Journals(), 0u) << where << "a journal was left";
      if (WEXITSTATUS(status) == 10) break;
      ASSERT_LT(n, 20000);
    }
    std::printf("%s: %ld allocations failed in turn, the screens as before after each\n", Name(kind), n - 1);
    EXPECT_GT(n, 10) << Name(kind) << ": almost no allocation was reached";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* display = std::getenv("QJV_X11_TEST_DISPLAY")) {
    setenv("DISPLAY", display, 1);
    setenv("QJV_DISPLAYS", "x11", 1);
  }
  // Journals go to a folder of the test's own.
  char folder[] = "/tmp/qjv-x11-sweep-XXXXXX";
  if (::mkdtemp(folder) != nullptr) setenv("XDG_RUNTIME_DIR", folder, 1);
  // QJV_X11_SWEEP_ONE=KIND:N (switch, gamma or fade) runs that one case in
  // this process, for a debugger.
  if (const char* one = std::getenv("QJV_X11_SWEEP_ONE")) {
    const std::string text = one;
    const size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    Child(kind == "switch" ? Kind::kSwitch : kind == "gamma" ? Kind::kGamma : Kind::kFade,
          colon == std::string::npos ? 1 : std::atol(text.c_str() + colon + 1));
  }
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::error_code ec;
  fs::remove_all(folder, ec);
  return status;
}
