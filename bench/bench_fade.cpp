// The cost of one FadeGamma step (the blended table, its install and the
// UpdateData that follows, with its mode-list rebuild) beside a bare table
// install on the same screen, and of each count and search, for screens of
// 10, 100 and 1000 platform modes. Allocations are counted per step: the
// step must not allocate beyond its mode-list block.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "FakeHost.h"
#include "classes/Display.h"
#include "host/PluginShell.h"
#include "platform/CoreServices.h"
#include "platform/SimControl.h"

// Every heap allocation of the process while counting is on, and every
// Memory Manager block.
static std::atomic<bool> counting{false};
static std::atomic<long> mallocs{0};
static std::atomic<long> newPtrs{0};

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

extern "C" void* malloc(size_t size) {
  if (counting.load(std::memory_order_relaxed)) mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  if (counting.load(std::memory_order_relaxed)) mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
  if (counting.load(std::memory_order_relaxed)) mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}

// The display library's NewPtr calls land here first, then go on to the
// platform's.
extern "C" Ptr NewPtr(Size byteCount) {
  using Proc = Ptr (*)(Size);
  static Proc next = reinterpret_cast<Proc>(dlsym(RTLD_NEXT, "NewPtr"));
  if (counting.load(std::memory_order_relaxed)) newPtrs.fetch_add(1, std::memory_order_relaxed);
  return next(byteCount);
}

namespace {

using nlohmann::json;

// A screen of n platform modes: every size and rate in 8, 16 and 32 bits,
// so the mode list has about n / 3 entries.
std::string ScreenOf(int n) {
  json modes = json::array();
  for (int i = 0; i < n; ++i) {
    const int size = i / 3;
    modes.push_back({{"Mode", i + 1}, {"Width", 640 + 16 * (size % 40)}, {"Height", 480 + 12 * (size / 40)},
                     {"RefreshRate", 60.0 + (size % 3) * 15}, {"BitsPerPixel", 8 << (i % 3)},
                     {"IOFlags", size % 7 ? 2 : 0}});
  }
  json screen = {{"origin", {0, 0}}, {"main", true}, {"active", true}, {"modes", modes}, {"current", 1},
                 {"gamma", {{"count", 256}, {"exponent", 1.0}}}};
  return json{{"screens", json::array({screen})}}.dump();
}

// The display of a fresh screen of n modes, held for one benchmark.
class Screen {
 public:
  explicit Screen(int n) {
    qjv::sim::LoadConfig(ScreenOf(n));
    fakehost::StartPlugin();
    instance_ = GetDisplay(0);
    display_ = static_cast<DisplayData*>(fakehost::Data(instance_))->display;
  }
  ~Screen() {
    display_->FadeGamma(1.0, 0);
    fakehost::Release(instance_);
  }
  Display& operator*() const { return *display_; }
  Display* operator->() const { return display_; }

 private:
  REALobject instance_;
  Display* display_;
};

void ReportAllocations(benchmark::State& state, long mallocCount, long newPtrCount) {
  state.counters["mallocs/step"] = benchmark::Counter(static_cast<double>(mallocCount) / state.iterations());
  state.counters["NewPtr/step"] = benchmark::Counter(static_cast<double>(newPtrCount) / state.iterations());
  state.counters["entries"] = 0;
}

void BM_FadeGammaStep(benchmark::State& state) {
  Screen screen(static_cast<int>(state.range(0)));
  double intensity = 0.25;
  mallocs = 0;
  newPtrs = 0;
  counting = true;
  for (auto _ : state) {
    screen->FadeGamma(intensity, 0x336699);
    intensity = intensity == 0.25 ? 0.75 : 0.25;
  }
  counting = false;
  ReportAllocations(state, mallocs, newPtrs);
  state.counters["entries"] = screen->modeCount;
  // One Memory Manager block per step: the rebuilt mode list.
  if (newPtrs != static_cast<long>(state.iterations())) state.SkipWithError("a step allocated more than its mode list");
}

void BM_BareSetGamma(benchmark::State& state) {
  Screen screen(static_cast<int>(state.range(0)));
  RLGammaTable table = screen->savedGamma;
  mallocs = 0;
  newPtrs = 0;
  counting = true;
  for (auto _ : state) {
    table.red[7] = table.red[7] == 0.5f ? 0.25f : 0.5f;
    benchmark::DoNotOptimize(SetGamma(screen->screenRef, &table));
  }
  counting = false;
  ReportAllocations(state, mallocs, newPtrs);
  state.counters["entries"] = screen->modeCount;
}

// One count or search over the mode list.
template <typename Call>
void RunLookup(benchmark::State& state, Call call) {
  Screen screen(static_cast<int>(state.range(0)));
  RLInfo info{};
  SInt16 num = 0;
  mallocs = 0;
  counting = true;
  for (auto _ : state) benchmark::DoNotOptimize(call(*screen, &info, &num));
  counting = false;
  state.counters["mallocs/op"] = benchmark::Counter(static_cast<double>(mallocs) / state.iterations());
  state.counters["entries"] = screen->modeCount;
}

void BM_ResolutionCount(benchmark::State& state) {
  RunLookup(state, [](Display& d, RLInfo*, SInt16*) { return d.ResolutionCount(false); });
}
void BM_ResolutionCountDepth(benchmark::State& state) {
  RunLookup(state, [](Display& d, RLInfo*, SInt16*) { return d.ResolutionCount(16, true); });
}
void BM_GetResolutionSwitchInfoLast(benchmark::State& state) {
  RunLookup(state, [](Display& d, RLInfo* info, SInt16*) {
    return d.GetResolutionSwitchInfo(static_cast<SInt16>(d.ResolutionCount(false) - 1), info);
  });
}
void BM_GetCurrentResolutionSwitchInfo(benchmark::State& state) {
  RunLookup(state, [](Display& d, RLInfo* info, SInt16* num) { return d.GetCurrentResolutionSwitchInfo(info, num); });
}
void BM_GetBestResolutionDepth(benchmark::State& state) {
  RunLookup(state, [](Display& d, RLInfo* info, SInt16* num) {
    return d.GetBestResolutionSwitchInfo(800, 600, 32, true, info, num);
  });
}
void BM_GetBestResolution(benchmark::State& state) {
  RunLookup(state,
            [](Display& d, RLInfo* info, SInt16* num) { return d.GetBestResolutionSwitchInfo(800, 600, true, info, num); });
}
void BM_GetLargestResolutionDepth(benchmark::State& state) {
  RunLookup(state,
            [](Display& d, RLInfo* info, SInt16* num) { return d.GetLargestResolutionSwitchInfo(16, false, info, num); });
}
void BM_GetLargestResolution(benchmark::State& state) {
  RunLookup(state, [](Display& d, RLInfo* info, SInt16* num) { return d.GetLargestResolutionSwitchInfo(false, info, num); });
}

}  // namespace

BENCHMARK(BM_FadeGammaStep)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_BareSetGamma)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_ResolutionCount)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_ResolutionCountDepth)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_GetResolutionSwitchInfoLast)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_GetCurrentResolutionSwitchInfo)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_GetBestResolutionDepth)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_GetBestResolution)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_GetLargestResolutionDepth)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_GetLargestResolution)->Arg(10)->Arg(100)->Arg(1000);

BENCHMARK_MAIN();
