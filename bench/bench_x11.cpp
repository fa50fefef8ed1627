// Real screens against the X tools, on the X server named by
// QJV_X11_TEST_DISPLAY (tests/x11/run-xorg.sh BUILD --bench starts one):
//   - listing every mode of every screen from BASIC (qjv run) vs xrandr --query;
//   - one mode switch of the second screen through the display library vs
//     xrandr --output ... --mode;
//   - one FadeGamma step (table, install, property update) vs a bare
//     XRRSetCrtcGamma with its round trip.
// Prints the median time of each and the ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "bench_x11_bare.h"
#include "classes/Display.h"
#include "host/PluginShell.h"
#include "rl/RLDisplay.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Median of `runs` timed calls, in milliseconds, after one untimed call.
double Median(int runs, const std::function<void()>& call) {
  call();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    call();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Runs a program with its output thrown away; false when it fails.
bool Spawn(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::filesystem::path ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  return std::filesystem::path(path).parent_path();
}

void Row(const char* what, const char* ours, double a, const char* theirs, double b) {
  std::printf("%-12s %-34s %9.3f ms   %-34s %9.3f ms   ratio %.2f\n", what, ours, a, theirs, b, a / b);
}

}  // namespace

int main(int argc, char** argv) {
  const char* server = std::getenv("QJV_X11_TEST_DISPLAY");
  if (server == nullptr) {
    std::printf("bench_x11: QJV_X11_TEST_DISPLAY is not set: no X server to measure against\n");
    return 0;
  }
  setenv("DISPLAY", server, 1);
  setenv("QJV_DISPLAYS", "x11", 1);
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
  const std::filesystem::path bin = ProgramFolder();
  const std::string qjv = (bin / "qjv").string();
  const std::string listing = (std::filesystem::path(QJV_SOURCE_DIR) / "tests/x11/basic/modes.bas").string();
  std::printf("X11 benchmark on %s, median of %d runs\n", server, runs);

  // Listing modes: both are whole programs talking to the server.
  bool ok = true;
  const double basicList = Median(runs, [&] { ok &= Spawn({qjv, "run", "--displays", "x11", listing}); });
  const double xrandrList = Median(runs, [&] { ok &= Spawn({"xrandr", "--query"}); });
  if (!ok) std::printf("(a listing program failed)\n");
  Row("list modes", "qjv run modes.bas", basicList, "xrandr --query", xrandrList);

  // Mode switch of DUMMY1 between two of its modes, each way in turn.
  fakehost::StartPlugin();
  REALobject instance = GetDisplay(1);
  if (instance == nullptr) {
    std::printf("bench_x11: no second screen\n");
    return 1;
  }
  Display* screen = static_cast<DisplayData*>(fakehost::Data(instance))->display;
  RLDisplay* ref = screen->screenRef;
  UInt32 count = 0;
  RLInfo* list = GetResolutionList(ref, &count);
  SInt32 modes[2] = {0, 0};
  for (UInt32 i = 0; i < count; ++i) {
    if (list[i].width == 1024 && list[i].height == 768 && (list[i].refreshRate >> 16) == 60 && modes[0] == 0)
      modes[0] = list[i].modeID;
    if (list[i].width == 1280 && list[i].height == 720 && (list[i].refreshRate >> 16) == 59) modes[1] = list[i].modeID;
  }
  DisposeResolutionList(ref, list);
  int turn = 0;
  const double librarySwitch = Median(runs, [&] {
    if (SetResolutionAndColorDepth(ref, modes[turn ^= 1], 32) != 0) ok = false;
  });
  const char* names[2] = {"1024x768_60", "1280x720_59.94"};
  const double xrandrSwitch =
      Median(runs, [&] { ok &= Spawn({"xrandr", "--output", "DUMMY1", "--mode", names[turn ^= 1]}); });
  if (!ok) std::printf("(a switch failed)\n");
  Spawn({"xrandr", "--output", "DUMMY1", "--mode", "1280x720_59.94"});
  Row("mode switch", "SetResolutionAndColorDepth", librarySwitch, "xrandr --output DUMMY1 --mode", xrandrSwitch);

  // A fade step against a bare ramp install with its round trip.
  double intensity = 0.25;
  const double fadeStep = Median(runs * 10, [&] {
    screen->FadeGamma(intensity, 0x336699);
    intensity = intensity == 0.25 ? 0.75 : 0.25;
  });
  screen->FadeGamma(1.0, 0);
  const double bareSet = BareGammaStep("DUMMY1", runs * 10);
  if (bareSet < 0) {
    std::printf("bench_x11: cannot reach DUMMY1's CRTC\n");
    return 1;
  }
  Row("fade step", "Display::FadeGamma", fadeStep, "XRRSetCrtcGamma + XSync", bareSet);

  fakehost::Release(instance);
  return ok ? 0 : 1;
}
