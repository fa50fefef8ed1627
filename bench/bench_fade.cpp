// Gamma fades on simulated screens of 10, 100 and 1000 platform modes:
//   - one FadeGamma step (the blended table, its install and the UpdateData
//     that follows, with its mode-list rebuild) beside a bare table install
//     on the same screen, and the step at 1000 modes against the step at 10;
//   - the allocations of a step (it must not allocate beyond its mode-list
//     block);
//   - the tables installed and the processor time of a 1-second timed fade;
//   - each count and search of the display classes.
// Every figure is the median, with the quartiles, of interleaved rounds.
//
//   bench_fade [ROUNDS]
#include <dlfcn.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BenchStats.h"
#include "FakeHost.h"
#include "classes/Display.h"
#include "host/PluginShell.h"
#include "platform/CoreServices.h"
#include "platform/SimControl.h"

// Every heap allocation of the process while counting is on, and every
// Memory Manager block.
static std::atomic<bool> counting{false};
// Counts calls to malloc, calloc and realloc together, and frees are not counted. Relaxed ordering
// is enough for both counters, since the increments need only be atomic and order no other data.
static std::atomic<long> mallocs{0};
static std::atomic<long> newPtrs{0};

// glibc's own entry points. The replacements below forward to these, because calling malloc by
// name would recurse, and looking the real one up with dlsym could itself allocate.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

// Defined in the executable, this takes the place of the C library's malloc for shared libraries
// too. The blocks still come from glibc's heap, so its free needs no replacement.
extern "C" void* malloc(size_t size) {
  if (counting.load(std::memory_order_relaxed)) mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  if (counting.load(std::memory_order_relaxed)) mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
// Adds one per call, whether the block grows, shrinks or stays where it is.
extern "C" void* realloc(void* block, size_t size) {
  if (counting.load(std::memory_order_relaxed)) mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}

// The display library's NewPtr calls land here first, then go on to the
// platform's.
extern "C" Ptr NewPtr(Size byteCount) {
  using Proc = Ptr (*)(Size);
  // RTLD_NEXT finds the definition after this one in the search order, so the call does not come
  // back here. Being static, the lookup runs once, on the first call.
  static Proc next = reinterpret_cast<Proc>(dlsym(RTLD_NEXT, "NewPtr"));
  if (counting.load(std::memory_order_relaxed)) newPtrs.fetch_add(1, std::memory_order_relaxed);
  return next(byteCount);
}

namespace {

using nlohmann::json;
using bench::Show;
using bench::Spread;
using bench::SpreadOf;

// Used only to label the rows. The screens themselves are built from the same numbers written out
// in main, so the two must change together and keep their order.
const int kSizes[3] = {10, 100, 1000};

// A screen of n platform modes: every size and rate in 8, 16 and 32 bits,
// so the mode list has about n / 3 entries.
json ScreenOf(int n, int x, bool main) {
  json modes = json::array();
  for (int i = 0; i < n; ++i) {
    // Three consecutive modes share a size and rate and differ in depth. For i = 125, size is 41,
    // giving 656 x 492 at 90 Hz in 32 bits, with IOFlags 2. A size divisible by 7 gets IOFlags 0
    // in all its depths.
    const int size = i / 3;
    modes.push_back({{"Mode", i + 1}, {"Width", 640 + 16 * (size % 40)}, {"Height", 480 + 12 * (size / 40)},
                     {"RefreshRate", 60.0 + (size % 3) * 15}, {"BitsPerPixel", 8 << (i % 3)},
                     {"IOFlags", size % 7 ? 2 : 0}});
  }
  return {{"origin", {x, 0}}, {"main", main}, {"active", true}, {"modes", modes}, {"current", 1},
          {"gamma", {{"count", 256}, {"exponent", 1.0}}}};
}

// Parses the simulator's whole state for one running total. The total also holds installs made
// earlier, so a caller takes the difference of two readings.
int GammaSets(size_t screen) {
  return json::parse(qjv::sim::StateJson())["screens"].at(screen)["counters"]["gamma_sets"].get<int>();
}

// User plus system time of the whole process, so work done on other threads counts too. Only
// differences between two readings mean anything.
double CpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The instance is held until the end of main. The display pointer is taken from that instance's
// data, so it must not be used after the instance is released.
struct Screen {
  REALobject instance = nullptr;
  Display* display = nullptr;
  int modes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  qjv::sim::LoadConfig(
      json{{"screens", json::array({ScreenOf(10, 0, true), ScreenOf(100, 2000, false), ScreenOf(1000, 4000, false)})}}
          .dump());
  fakehost::StartPlugin();
  Screen screens[3];
  for (int k = 0; k < 3; ++k) {
    screens[k].instance = GetDisplay(k);
    if (screens[k].instance == nullptr) {
      std::printf("bench_fade: no simulated screen %d\n", k);
      return 1;
    }
    screens[k].display = static_cast<DisplayData*>(fakehost::Data(screens[k].instance))->display;
    screens[k].modes = kSizes[k];
  }
#if defined(__LP64__)
  const char* abi = "x86_64";
#else
  const char* abi = "i386";
#endif
  std::printf("bench_fade (%s): simulated screens, %d interleaved rounds, median [quartiles]\n\n", abi, rounds);

  // Fade steps and bare installs, every screen in every round.
  const int kCalls = 2000;
  std::vector<double> step[3], bare[3];
  long stepMallocs[3] = {0, 0, 0}, stepNewPtrs[3] = {0, 0, 0};
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 3; ++k) {
      Display* d = screens[k].display;
      double intensity = 0.25;
      mallocs = 0;
      newPtrs = 0;
      counting = true;
      // Each call timed on its own and the median taken, so that a round in
      // which the process lost the processor for a while (a busy machine)
      // still gives the call's own time.
      const double ns = bench::MedianCallNs(kCalls, [&] {
        d->FadeGamma(intensity, 0x336699);
        intensity = intensity == 0.25 ? 0.75 : 0.25;
      });
      counting = false;
      step[k].push_back(ns);
      stepMallocs[k] += mallocs;
      stepNewPtrs[k] += newPtrs;
      RLGammaTable table = d->savedGamma;
      bare[k].push_back(bench::MedianCallNs(kCalls, [&] {
        table.red[7] = table.red[7] == 0.5f ? 0.25f : 0.5f;
        SetGamma(d->screenRef, &table);
      }));
    }
  }
  std::printf("One FadeGamma step beside a bare SetGamma (ns per call)\n");
  std::printf("  %-6s %-8s %-26s %-26s %-22s %s\n", "modes", "entries", "FadeGamma", "bare SetGamma", "step / bare",
              "allocations per step");
  for (int k = 0; k < 3; ++k) {
    const double calls = static_cast<double>(rounds) * kCalls;
    std::printf("  %-6d %-8u %-26s %-26s %-22s %.2f malloc, %.2f NewPtr\n", screens[k].modes,
                screens[k].display->modeCount, Show(SpreadOf(step[k]), 1).c_str(), Show(SpreadOf(bare[k]), 1).c_str(),
                Show(SpreadOf(bench::Ratios(step[k], bare[k])), 2).c_str(), stepMallocs[k] / calls,
                stepNewPtrs[k] / calls);
  }
  std::printf("  step at 1000 modes / step at 10 modes: %s   (goal: at most 1.2)\n",
              Show(SpreadOf(bench::Ratios(step[2], step[0])), 2).c_str());
  std::printf("  step at 100 modes / step at 10 modes:  %s\n\n",
              Show(SpreadOf(bench::Ratios(step[1], step[0])), 2).c_str());
  for (auto& s : screens) s.display->FadeGamma(1.0, 0);

  // Timed fades of one second on the 10-mode screen: down, then back up.
  std::printf("Timed fades of 1 second (FadeGammaTo), each way twice\n");
  std::vector<double> installs, cpu, wall;
  for (int i = 0; i < 4; ++i) {
    Display* d = screens[0].display;
    const int before = GammaSets(0);
    const double cpuBefore = CpuSeconds();
    const auto start = bench::Clock::now();
    d->FadeGammaTo(i % 2 == 0 ? 0.0 : 1.0, 0x336699, 1.0);
    const double elapsed = bench::Seconds(bench::Clock::now() - start);
    installs.push_back(GammaSets(0) - before);
    cpu.push_back(CpuSeconds() - cpuBefore);
    wall.push_back(elapsed);
  }
  std::vector<double> share;
  for (size_t i = 0; i < cpu.size(); ++i) share.push_back(100.0 * cpu[i] / wall[i]);
  std::printf("  tables installed per fade: %s   (goal: at most 62)\n", Show(SpreadOf(installs), 0).c_str());
  std::printf("  processor time per fade:   %s ms, %s%% of one core   (goal: at most 5%%)\n",
              Show(SpreadOf([&] {
                     std::vector<double> ms;
                     for (double c : cpu) ms.push_back(c * 1000);
                     return ms;
                   }()),
                   2)
                  .c_str(),
              Show(SpreadOf(share), 2).c_str());
  std::printf("  duration:                  %s s\n\n", Show(SpreadOf(wall), 3).c_str());

  // Counts and searches over the mode list.
  using Lookup = std::function<long(Display&)>;
  RLInfo info{};
  SInt16 num = 0;
  const struct {
    const char* name;
    Lookup call;
  } lookups[] = {
      {"ResolutionCount(safe)", [](Display& d) { return static_cast<long>(d.ResolutionCount(false)); }},
      {"ResolutionCount(depth, safe)", [](Display& d) { return static_cast<long>(d.ResolutionCount(16, true)); }},
      {"GetResolutionSwitchInfo(last)",
       [&](Display& d) {
         return static_cast<long>(d.GetResolutionSwitchInfo(static_cast<SInt16>(d.ResolutionCount(false) - 1), &info));
       }},
      {"GetCurrentResolutionSwitchInfo",
       [&](Display& d) { return static_cast<long>(d.GetCurrentResolutionSwitchInfo(&info, &num)); }},
      {"GetBestResolution(800, 600, 32)",
       [&](Display& d) { return static_cast<long>(d.GetBestResolutionSwitchInfo(800, 600, 32, true, &info, &num)); }},
      {"GetBestResolution(800, 600)",
       [&](Display& d) { return static_cast<long>(d.GetBestResolutionSwitchInfo(800, 600, true, &info, &num)); }},
      {"GetLargestResolution(16)",
       [&](Display& d) { return static_cast<long>(d.GetLargestResolutionSwitchInfo(16, false, &info, &num)); }},
      {"GetLargestResolution",
       [&](Display& d) { return static_cast<long>(d.GetLargestResolutionSwitchInfo(false, &info, &num)); }},
  };
  std::printf("Counts and searches (ns per call)\n  %-32s %-22s %-22s %-22s %s\n", "", "10 modes", "100 modes",
              "1000 modes", "mallocs in all");
  for (const auto& lookup : lookups) {
    std::vector<double> times[3];
    volatile long sink = 0;
    mallocs = 0;
    for (int r = 0; r < rounds; ++r)
      for (int k = 0; k < 3; ++k) {
        counting = true;
        const double ns = bench::BatchCallNs(2000, [&] { sink = sink + lookup.call(*screens[k].display); });
        counting = false;
        times[k].push_back(ns);
      }
    std::printf("  %-32s %-22s %-22s %-22s %ld\n", lookup.name, Show(SpreadOf(times[0]), 1).c_str(),
                Show(SpreadOf(times[1]), 1).c_str(), Show(SpreadOf(times[2]), 1).c_str(), mallocs.load());
  }

  for (auto& s : screens) {
    s.display->FadeGamma(1.0, 0);
    fakehost::Release(s.instance);
  }
  return 0;
}
