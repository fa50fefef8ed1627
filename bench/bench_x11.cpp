// Real screens against the X tools, on the X server named by
// QJV_X11_TEST_DISPLAY (tests/x11/run-xorg.sh BUILD --bench starts one):
//   - one FadeGamma step (table, install, property update) on DUMMY1 beside
//     a bare XRRSetCrtcGamma with its XSync round trip;
//   - the tables installed and the processor time of a 1-second timed fade
//     (and the server's, when QJV_X11_SERVER_PID names it);
//   - listing every mode of every screen from BASIC (a whole qjv run) beside
//     a whole xrandr --query;
//   - one mode switch of DUMMY1 from BASIC (a whole qjv run) beside a whole
//     xrandr --output DUMMY1 --mode, and the same switch in this process
//     through the display library.
// The things compared are measured in turn within each round; every figure
// is the median, with the quartiles, over the rounds.
//
//   bench_x11 [ROUNDS] [--fade-only]
//
// --fade-only measures the fade steps alone (bench/compare.py's row).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchStats.h"
#include "FakeHost.h"
#include "bench_x11_bare.h"
#include "classes/Display.h"
#include "rl/RLDisplay.h"

extern char** environ;

namespace {

using bench::Show;
using bench::SpreadOf;

// One run of a program: its wall time and the processor time it used
// (user and system, from wait4), in milliseconds.
struct Run {
  bool ok = false;
  double wallMs = 0;
  double cpuMs = 0;
};

// Runs a program with its output thrown away.
Run Spawn(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Run run;
  pid_t pid = 0;
  const auto start = bench::Clock::now();
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return run;
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  run.wallMs = bench::Seconds(bench::Clock::now() - start) * 1000;
  run.cpuMs = (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec)) /
              1000;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// Runs of two programs in turn, for the wall and processor time of each.
struct Pair {
  std::vector<double> wall[2], cpu[2];
  bool ok = true;
  void Add(int which, const Run& run) {
    wall[which].push_back(run.wallMs);
    cpu[which].push_back(run.cpuMs);
    ok &= run.ok;
  }
};

std::filesystem::path ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  return std::filesystem::path(path).parent_path();
}

double CpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The processor time of another process from /proc, in seconds; negative
// when it cannot be read.
double ProcessCpuSeconds(const char* pid) {
  if (pid == nullptr || *pid == '\0') return -1;
  std::ifstream in(std::string("/proc/") + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double user = 0, system = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::atof(field.c_str());
    if (i == 15) system = std::atof(field.c_str());
  }
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A display that counts the tables its fades install: every FadeGamma call
// installs one.
class CountingDisplay : public Display {
 public:
  explicit CountingDisplay(SInt16 number) : Display(number) {}
  void FadeGamma(double intensity, SInt32 color) override {
    ++installs;
    Display::FadeGamma(intensity, color);
  }
  long installs = 0;
};

void Row(const char* what, const std::string& ours, const std::string& theirs, const std::string& ratio,
         const char* goal) {
  std::printf("  %-56s %-26s %-26s %-20s %s\n", what, ours.c_str(), theirs.c_str(), ratio.c_str(), goal);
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
  int rounds = 15;
  bool fadeOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--fade-only")
      fadeOnly = true;
    else
      rounds = std::max(3, std::atoi(argv[i]));
  }
  const std::filesystem::path bin = ProgramFolder();
  const std::string qjv = (bin / "qjv").string();
  const std::filesystem::path source(QJV_SOURCE_DIR);
  const std::string listingProgram = (source / "tests/x11/basic/modes.bas").string();
  const std::string switchOnce = (source / "bench/switch_once.bas").string();
#if defined(__LP64__)
  const char* abi = "x86_64";
#else
  const char* abi = "i386";
#endif
  std::printf("bench_x11 (%s) on %s: %d interleaved rounds, median [quartiles]\n", abi, server, rounds);
  bool ok = true;

  fakehost::StartPlugin();
  auto* screen = new CountingDisplay(1);
  if (screen->instance == nullptr || screen->screenRef == nullptr) {
    std::printf("bench_x11: no second screen\n");
    return 1;
  }
  BareGamma* bare = OpenBareGamma("DUMMY1");
  if (bare == nullptr) {
    std::printf("bench_x11: cannot reach DUMMY1's CRTC\n");
    return 1;
  }

  // Fade steps against bare installs, 200 of each per round.
  std::vector<double> step, bareStep;  // microseconds
  double intensity = 0.25;
  for (int r = 0; r < rounds; ++r) {
    step.push_back(bench::MedianCallNs(200, [&] {
      screen->FadeGamma(intensity, 0x336699);
      intensity = intensity == 0.25 ? 0.75 : 0.25;
    }) / 1000);
    bareStep.push_back(BareGammaStepNs(bare, 200) / 1000);
  }
  screen->FadeGamma(1.0, 0);
  CloseBareGamma(bare);
  std::printf("\n  %-56s %-26s %-26s %-20s %s\n", "", "ours", "theirs", "ratio", "goal");
  Row("fade step / XRRSetCrtcGamma + XSync (us)", Show(SpreadOf(step), 1), Show(SpreadOf(bareStep), 1),
      Show(SpreadOf(bench::Ratios(step, bareStep)), 2), "<= 1.15");
  if (fadeOnly) {
    fakehost::Release(screen->instance);
    return 0;
  }

  // Timed fades of one second: down, then back up, twice.
  std::vector<double> installs, cpu, share, serverShare;
  const char* serverPid = std::getenv("QJV_X11_SERVER_PID");
  for (int i = 0; i < 4; ++i) {
    const long before = screen->installs;
    const double cpuBefore = CpuSeconds();
    const double serverBefore = ProcessCpuSeconds(serverPid);
    const auto start = bench::Clock::now();
    screen->FadeGammaTo(i % 2 == 0 ? 0.0 : 1.0, 0x336699, 1.0);
    const double wall = bench::Seconds(bench::Clock::now() - start);
    const double used = CpuSeconds() - cpuBefore;
    installs.push_back(static_cast<double>(screen->installs - before));
    cpu.push_back(used * 1000);
    share.push_back(100 * used / wall);
    if (serverBefore >= 0) serverShare.push_back(100 * (ProcessCpuSeconds(serverPid) - serverBefore) / wall);
  }
  std::printf("\n  timed fade of 1 s: %s tables installed (goal <= 62); %s ms of processor time, %s%% of one core "
              "(goal <= 5%%)\n",
              Show(SpreadOf(installs), 0).c_str(), Show(SpreadOf(cpu), 1).c_str(), Show(SpreadOf(share), 2).c_str());
  if (!serverShare.empty())
    std::printf("  the X server meanwhile: %s%% of one core\n", Show(SpreadOf(serverShare), 2).c_str());

  // Whole programs: listing, and one switch each way in turn.
  std::vector<std::string> switchRun = {qjv, "run", "--displays", "x11", "--keep-changes", switchOnce};
  if (!Spawn(switchRun).ok) switchRun.erase(switchRun.begin() + 4);  // a qjv without --keep-changes
  Spawn({"xrandr", "--output", "DUMMY1", "--mode", "1280x720_59.94"});
  Pair listing, switching;
  std::vector<double> librarySwitch;
  UInt32 count = 0;
  RLInfo* list = GetResolutionList(screen->screenRef, &count);
  SInt32 modes[2] = {0, 0};
  for (UInt32 i = 0; i < count; ++i) {
    if (list[i].width == 1024 && list[i].height == 768 && (list[i].refreshRate >> 16) == 60 && modes[0] == 0)
      modes[0] = list[i].modeID;
    if (list[i].width == 1280 && list[i].height == 720 && (list[i].refreshRate >> 16) == 59) modes[1] = list[i].modeID;
  }
  DisposeResolutionList(screen->screenRef, list);
  // DUMMY1 shows names[showing] (modes[showing] in the library's numbers);
  // each switch goes to the other one.
  const char* names[2] = {"1024x768_60", "1280x720_59.94"};
  int showing = 1;
  for (int r = 0; r < rounds; ++r) {
    listing.Add(0, Spawn({qjv, "run", "--displays", "x11", listingProgram}));
    listing.Add(1, Spawn({"xrandr", "--query"}));
    switching.Add(0, Spawn(switchRun));
    showing ^= 1;  // the program switched to the other mode
    showing ^= 1;
    switching.Add(1, Spawn({"xrandr", "--output", "DUMMY1", "--mode", names[showing]}));
    showing ^= 1;
    const auto start = bench::Clock::now();
    if (SetResolutionAndColorDepth(screen->screenRef, modes[showing], 32) != 0) ok = false;
    librarySwitch.push_back(bench::Seconds(bench::Clock::now() - start) * 1000);
  }
  ok &= listing.ok && switching.ok;
  Spawn({"xrandr", "--output", "DUMMY1", "--mode", "1280x720_59.94"});
  std::printf("\n");
  const std::string listGoal = std::string(abi) == "i386" ? "<= 1.0" : "<= 0.9";
  Row("whole listing: qjv run modes.bas / xrandr --query (ms)", Show(SpreadOf(listing.wall[0]), 2),
      Show(SpreadOf(listing.wall[1]), 2), Show(SpreadOf(bench::Ratios(listing.wall[0], listing.wall[1])), 2),
      listGoal.c_str());
  Row("  the same, processor time (ms)", Show(SpreadOf(listing.cpu[0]), 2), Show(SpreadOf(listing.cpu[1]), 2),
      Show(SpreadOf(bench::Ratios(listing.cpu[0], listing.cpu[1])), 2), "");
  Row("whole switch: qjv run / xrandr --output --mode (ms)", Show(SpreadOf(switching.wall[0]), 2),
      Show(SpreadOf(switching.wall[1]), 2), Show(SpreadOf(bench::Ratios(switching.wall[0], switching.wall[1])), 2),
      "<= 1.0");
  Row("  the same, processor time (ms)", Show(SpreadOf(switching.cpu[0]), 2), Show(SpreadOf(switching.cpu[1]), 2),
      Show(SpreadOf(bench::Ratios(switching.cpu[0], switching.cpu[1])), 2), "");
  Row("switch in process: SetResolutionAndColorDepth (ms)", Show(SpreadOf(librarySwitch), 2), "", "", "");
  if (!ok) std::printf("(a program or a switch failed)\n");

  fakehost::Release(screen->instance);
  return ok ? 0 : 1;
}
