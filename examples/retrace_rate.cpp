// Installs a retrace procedure on the main screen, counts its frames for a
// few seconds, and prints the measured rate, how steady the callback's
// phase was, and how many intervals between callbacks were far from a
// period (a frame given twice, or one left out).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/CoreServices.h"
#include "rl/ResolutionLibrary.h"

namespace {

uint64_t NowNs() {
  const Nanoseconds now = AbsoluteToNanoseconds(UpTime());
  return (static_cast<uint64_t>(now.hi) << 32) | now.lo;
}

AbsoluteTime AfterNs(uint64_t span) {
  const Nanoseconds wide{static_cast<UInt32>(span & 0xFFFFFFFFu), static_cast<UInt32>(span >> 32)};
  return AddAbsoluteToAbsolute(UpTime(), NanosecondsToAbsolute(wide));
}

// Filled by the retrace task, read after the procedure is disposed.
std::vector<uint64_t> frameTimes;
std::atomic<size_t> frames{0};

// Runs once per frame on the library's task: keep it short.
void CountFrame(SInt32) {
  const size_t index = frames.load(std::memory_order_relaxed);
  if (index < frameTimes.size()) frameTimes[index] = NowNs();
  frames.store(index + 1, std::memory_order_relaxed);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3.0;
  CLI::App app{"Counts retrace callbacks on the main screen"};
  app.add_option("-s,--seconds", seconds, "how long to count")->check(CLI::Range(0.1, 3600.0));
  CLI11_PARSE(app, argc, argv);

  SInt32 error = 0;
  RLDisplay* screen = NewScreenRef(nullptr, &error);
  if (screen == nullptr) {
    std::fprintf(stderr, "retrace_rate: no main screen (code %d)\n", static_cast<int>(error));
    return 1;
  }
  RLInfo mode{};
  if (GetCurrentSetting(screen, &mode) == 0)
    std::printf("main screen: %u x %u, %.2f Hz\n", mode.width, mode.height, mode.refreshRate / 65536.0);

  // Room for a fast screen; callbacks beyond it are counted, not timed.
  frameTimes.assign(static_cast<size_t>(seconds * 500.0) + 16, 0);
  RetraceProc* procedure = screen->InstallVerticalRetraceProcedure(&CountFrame, 0);
  if (procedure == nullptr) {
    std::fprintf(stderr, "retrace_rate: this screen offers no retrace timing\n");
    DisposeScreenRef(screen);
    return 1;
  }
  AbsoluteTime until = AfterNs(static_cast<uint64_t>(seconds * 1e9));
  MPDelayUntil(&until);
  // When this returns, the callback has stopped for good.
  screen->DisposeVerticalRetraceProcedure(procedure);
  DisposeScreenRef(screen);

  const size_t counted = frames.load();
  const size_t timed = std::min(counted, frameTimes.size());
  std::printf("frames: %zu in %.2f s\n", counted, seconds);
  if (timed < 3) return 0;

  // The straight line through the callbacks (least squares of each one's
  // time against its number): its slope is the period, and each callback's
  // distance from it is its phase. Nothing is folded: a callback given
  // twice or left out moves every later one by a period, which shows.
  const double n = static_cast<double>(timed);
  double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
  for (size_t i = 0; i < timed; ++i) {
    const double x = static_cast<double>(i);
    const double y = static_cast<double>(frameTimes[i] - frameTimes[0]);
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double period = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double offset = (sy - period * sx) / n;
  std::printf("measured rate: %.3f Hz (period %.1f us, the line through the callbacks)\n", 1e9 / period,
              period / 1000.0);

  std::vector<double> phase;
  double variance = 0.0;
  for (size_t i = 0; i < timed; ++i) {
    const double p = static_cast<double>(frameTimes[i] - frameTimes[0]) - offset - period * static_cast<double>(i);
    phase.push_back(p);
    variance += p * p;
  }
  const double deviation = std::sqrt(variance / n);
  const auto [low, high] = std::minmax_element(phase.begin(), phase.end());
  std::printf("phase against that line: std dev %.1f us, from %+.1f to %+.1f us\n", deviation / 1000.0,
              *low / 1000.0, *high / 1000.0);

  size_t shorter = 0, longer = 0;
  for (size_t i = 1; i < timed; ++i) {
    const double interval = static_cast<double>(frameTimes[i] - frameTimes[i - 1]);
    shorter += interval < 0.5 * period ? 1 : 0;
    longer += interval > 1.5 * period ? 1 : 0;
  }
  std::printf("intervals: %zu under half a period, %zu over one and a half, of %zu\n", shorter, longer, timed - 1);
  return 0;
}
