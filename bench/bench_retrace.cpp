// How closely retrace procedures follow the vertical blank, beside the
// wake-up lateness of a bare loop sleeping to absolute deadlines on the same
// clock (what this machine allows at best).
//
// On a simulated 60 Hz screen of 1200 lines (plus 30 in the blank), for each
// callback: its distance from the nearest start of the vertical blank
// (signed: positive after it), and frames missed or doubled. The bare loop
// runs at the same time on a task of the same priority.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/CoreGraphics.h"
#include "platform/CoreServices.h"
#include "platform/SimControl.h"
#include "rl/ResolutionLibrary.h"
#include "RetraceTiming.h"

namespace {

constexpr uint32_t kLines = 1200;
constexpr uint32_t kBlankLines = 30;
constexpr double kRate = 60.0;
constexpr double kPeriodNs = 1e9 / kRate;

uint64_t Ns(AbsoluteTime time) { return (static_cast<uint64_t>(time.hi) << 32) | time.lo; }
AbsoluteTime At(uint64_t ns) { return AbsoluteTime{static_cast<UInt32>(ns & 0xFFFFFFFFu), static_cast<UInt32>(ns >> 32)}; }
uint64_t Now() { return Ns(UpTime()); }

// Times of the callbacks, filled by the retrace task.
std::vector<uint64_t> callbackTimes;
std::atomic<size_t> callbackCount{0};

void OnRetrace(SInt32) {
  const uint64_t now = Now();
  const size_t index = callbackCount.load(std::memory_order_relaxed);
  if (index < callbackTimes.size()) {
    callbackTimes[index] = now;
    callbackCount.store(index + 1, std::memory_order_release);
  }
}

// The bare loop: deadlines one period apart, lateness of each wake-up.
struct BareLoop {
  std::vector<int64_t> lateness;
  std::atomic<size_t> count{0};
};

OSStatus BareLoopTask(void* parameter) {
  auto* loop = static_cast<BareLoop*>(parameter);
  RescheduleStdThread(0, 20, 0);
  uint64_t deadline = Now() + 10000000;
  for (;;) {
    AbsoluteTime when = At(deadline);
    if (MPDelayUntil(&when) != noErr || MPTaskIsTerminating()) break;
    const int64_t late = static_cast<int64_t>(Now() - deadline);
    const size_t index = loop->count.load(std::memory_order_relaxed);
    if (index < loop->lateness.size()) {
      loop->lateness[index] = late;
      loop->count.store(index + 1, std::memory_order_release);
    }
    deadline += static_cast<uint64_t>(kPeriodNs);
  }
  return 0;
}

// A moment at which the beam reached the bottom line, found by watching it
// cross: the middle of the last read above and the first read at or below.
// Several crossings; the one seen most sharply wins.
double FindBlankStart(CGDirectDisplayID display, double* uncertaintyNs) {
  double best = 0.0;
  double bestWidth = 1e18;
  for (int crossing = 0; crossing < 8; ++crossing) {
    // Wait for the upper half, then for the crossing into the blank.
    while (CGDisplayBeamPosition(display) >= kLines / 2) {
    }
    uint64_t before = Now();
    for (;;) {
      const uint64_t t0 = Now();
      const UInt32 beam = CGDisplayBeamPosition(display);
      const uint64_t t1 = Now();
      if (beam >= kLines) {
        const double width = static_cast<double>(t1 - before);
        if (width < bestWidth) {
          bestWidth = width;
          best = 0.5 * static_cast<double>(before + t1);
        }
        break;
      }
      before = t0;
    }
  }
  *uncertaintyNs = bestWidth / 2;
  return best;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10.0;
  CLI::App app{"Retrace procedure phase against the vertical blank, beside bare-loop wake-up lateness"};
  app.add_option("-s,--seconds", seconds, "how long to run")->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);

  nlohmann::json screen = {
      {"id", 1}, {"origin", {0, 0}}, {"main", true}, {"active", true},
      {"modes", {{{"Mode", 1}, {"Width", 1600}, {"Height", kLines}, {"RefreshRate", kRate}, {"BitsPerPixel", 32},
                  {"IOFlags", 2}}}},
      {"current", 1}, {"vblank_lines", kBlankLines}};
  qjv::sim::LoadConfig(nlohmann::json{{"screens", {screen}}}.dump());

  SInt32 error = 0;
  RLDisplay* ref = NewScreenRef(nullptr, &error);
  if (ref == nullptr) {
    std::fprintf(stderr, "bench_retrace: no screen reference (code %d)\n", static_cast<int>(error));
    return 1;
  }

  double uncertainty = 0.0;
  const double blankStart = FindBlankStart(1, &uncertainty);

  const size_t frames = static_cast<size_t>(seconds * kRate);
  callbackTimes.assign(frames * 2 + 64, 0);
  BareLoop bare;
  bare.lateness.assign(frames * 2 + 64, 0);

  MPTaskID bareTask = nullptr;
  if (MPCreateTask(&BareLoopTask, &bare, 16384, nullptr, nullptr, nullptr, 0, &bareTask) != noErr) {
    std::fprintf(stderr, "bench_retrace: cannot start the bare loop\n");
    return 1;
  }
  RetraceProc* procedure = ref->InstallVerticalRetraceProcedure(&OnRetrace, 0);
  if (procedure == nullptr) {
    std::fprintf(stderr, "bench_retrace: cannot install the retrace procedure\n");
    return 1;
  }
  AbsoluteTime end = At(Now() + static_cast<uint64_t>(seconds * 1e9));
  MPDelayUntil(&end);
  ref->DisposeVerticalRetraceProcedure(procedure);
  MPTerminateTask(bareTask, 0);
  DisposeScreenRef(ref);

  // Callbacks: distance from the nearest start of the blank, and the frame
  // each belongs to. The first few settle the schedule and are left out.
  constexpr size_t kSettling = 10;
  const size_t calls = callbackCount.load(std::memory_order_acquire);
  std::vector<double> distance;
  std::vector<double> absDistance;
  long long missed = 0;
  long long doubled = 0;
  long long previousFrame = 0;
  for (size_t i = 0; i < calls; ++i) {
    const double since = static_cast<double>(callbackTimes[i]) - blankStart;
    const long long frame = std::llround(since / kPeriodNs);
    const double offset = since - static_cast<double>(frame) * kPeriodNs;
    if (i >= kSettling) {
      distance.push_back(offset / 1000.0);
      absDistance.push_back(std::fabs(offset) / 1000.0);
      if (frame == previousFrame) ++doubled;
      if (frame > previousFrame + 1) missed += frame - previousFrame - 1;
    }
    previousFrame = frame;
  }
  std::vector<double> lateness;
  const size_t wakes = bare.count.load(std::memory_order_acquire);
  for (size_t i = kSettling; i < wakes; ++i) lateness.push_back(static_cast<double>(bare.lateness[i]) / 1000.0);

  const double dMedian = Percentile(distance, 0.5);
  const double aMedian = Percentile(absDistance, 0.5);
  const double aP99 = Percentile(absDistance, 0.99);
  const double lMedian = Percentile(lateness, 0.5);
  const double lP99 = Percentile(lateness, 0.99);
  std::printf("simulated screen: %u lines + %u blank, %.0f Hz; %.1f s; blank located to +-%.2f us\n", kLines,
              kBlankLines, kRate, seconds, uncertainty / 1000.0);
  std::printf("callbacks: %zu (first %zu left out), frames missed %lld, doubled %lld\n", calls, kSettling, missed,
              doubled);
  std::printf("distance from blank start (us): median %+.1f, p1 %+.1f, p99 %+.1f; |distance| median %.1f, p99 %.1f\n",
              dMedian, Percentile(distance, 0.01), Percentile(distance, 0.99), aMedian, aP99);
  std::printf("bare loop wake-up lateness (us): %zu wakes, median %.1f, p99 %.1f\n", lateness.size(), lMedian, lP99);
  std::printf("ratio |distance| / lateness: median %.2f, p99 %.2f\n", lMedian > 0 ? aMedian / lMedian : 0.0,
              lP99 > 0 ? aP99 / lP99 : 0.0);
  return 0;
}
