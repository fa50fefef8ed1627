// How closely retrace procedures follow the vertical blank, measured
// against a reference the retrace loop does not read:
//   - on simulated screens, the blank times the screen's configuration gives
//     (the truth its jittered, drifting reports spread around);
//   - on an X server (--x11), the time (UST) of each blank the server
//     reports to a Present connection of the benchmark's own.
// Beside it runs a bare loop that sleeps to absolute deadlines: the blanks
// the reference predicts, less the same lateness lead the retrace loop uses.
// It shows what this machine's sleeps allow at best.
//
// For each loop and run: the signed distance of each callback (wake-up)
// from the nearest reference blank (positive: after it), its median, p1,
// p99 and p99.9, frames missed or doubled, and the share of a core the
// loop's thread used, once settled; the callbacks' frames missed and doubled
// also from the very first callback on (no settling: the lock-on counts).
// Then one-shot waits for the retrace in a row on a thread of the
// benchmark's (WaitForVerticalRetrace): each return's distance from the
// nearest reference blank, how many returned before it, and how many
// returned twice in a frame or left one out. The core's blank pump thread's
// share of a core is printed beside the loops', and the loop's thread and
// the pump together against the bare loop's. Several runs; the summary
// gives the median over the runs and their spread (lowest..highest).
//
// On an X server a second connection of the benchmark's own asks for the
// same blanks: how far its reports of each blank lie from the first one's
// is how precisely the server reports a blank at all, the floor under any
// median measured against it. A server whose timer reports each blank late
// by a varying amount (the dummy driver's fires on whole milliseconds)
// spreads single reports far wider than its frames are: so both loops are
// also measured against the server's frame clock, the straight line through
// all the run's reports, fitted afterwards (which no loop could know while
// it ran).
#include <CLI/CLI.hpp>
#if defined(QJV_BENCH_X11)
#include "../tests/common/PresentListener.h"
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <time.h>

#include "RetraceTiming.h"
#include "platform/CoreGraphics.h"
#include "platform/CoreServices.h"
#include "platform/SimControl.h"
#include "rl/ResolutionLibrary.h"

namespace {

uint64_t Ns(AbsoluteTime time) { return (static_cast<uint64_t>(time.hi) << 32) | time.lo; }
AbsoluteTime At(uint64_t ns) { return AbsoluteTime{static_cast<UInt32>(ns & 0xFFFFFFFFu), static_cast<UInt32>(ns >> 32)}; }
uint64_t Now() { return Ns(UpTime()); }

// The CPU time the calling thread has used, in nanoseconds.
uint64_t ThreadCpu() {
  timespec spent{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
  return static_cast<uint64_t>(spent.tv_sec) * 1000000000u + static_cast<uint64_t>(spent.tv_nsec);
}

// The CPU time, in nanoseconds, the threads of this process named `name`
// have used (the core's blank pump is "qjv-blanks"); 0 when there is none.
uint64_t NamedThreadsCpu(const char* name) {
  uint64_t total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    char comm[64] = {};
    if (FILE* f = std::fopen((base + "/comm").c_str(), "r")) {
      if (std::fgets(comm, sizeof comm, f) == nullptr) comm[0] = 0;
      std::fclose(f);
    }
    comm[std::strcspn(comm, "\n")] = 0;
    if (std::strcmp(comm, name) != 0) continue;
    // The first number of schedstat: the time it has run, in nanoseconds.
    unsigned long long ran = 0;
    if (FILE* f = std::fopen((base + "/schedstat").c_str(), "r")) {
      if (std::fscanf(f, "%llu", &ran) != 1) ran = 0;
      std::fclose(f);
    }
    total += ran;
  }
  closedir(tasks);
  return total;
}

// Times recorded by one loop, filled from its own thread, with the CPU time
// its thread had used by then.
struct Record {
  std::vector<uint64_t> times;
  std::vector<uint64_t> cpu;
  std::atomic<size_t> count{0};
  void Reset(size_t capacity) {
    times.assign(capacity, 0);
    cpu.assign(capacity, 0);
    count = 0;
  }
  void Add(uint64_t time) {
    const size_t index = count.load(std::memory_order_relaxed);
    if (index < times.size()) {
      times[index] = time;
      cpu[index] = ThreadCpu();
      count.store(index + 1, std::memory_order_release);
    }
  }
};

Record callbacks;
void OnRetrace(SInt32) { callbacks.Add(Now()); }

// The one-shot waits' returns.
Record waits;

// The reference blanks: the blank predicted next after a moment (for the
// bare loop, while running), and afterwards the blank nearest a moment with
// its frame number.
class Reference {
 public:
  virtual ~Reference() = default;
  // Reads what has arrived (the X server's reports); called often.
  virtual void Pump() {}
  // The first predicted blank after `t`; 0 while nothing is known.
  virtual double NextBlank(double t) = 0;
  // The reference blank nearest `t` and its frame; false when none.
  virtual bool Nearest(double t, double* blank, int64_t* frame) = 0;
  virtual double Period() = 0;
};

class SimReference : public Reference {
 public:
  SimReference(double first, double period) : first_(first), period_(period) {}
  double NextBlank(double t) override { return first_ + std::ceil((t - first_) / period_) * period_; }
  bool Nearest(double t, double* blank, int64_t* frame) override {
    *frame = std::llround((t - first_) / period_);
    *blank = first_ + static_cast<double>(*frame) * period_;
    return true;
  }
  double Period() override { return period_; }

 private:
  double first_;
  double period_;
};

#if defined(QJV_BENCH_X11)
// The blanks an X server reports on the CRTC at the origin, through a
// window and Present requests of the benchmark's own connection.
class X11Reference : public Reference {
 public:
  explicit X11Reference(const char* name) : listener_(name) {}
  bool ok() const { return listener_.ok(); }

  void Pump() override {
    if (listener_.Read() > 0) Fit();
  }
  double NextBlank(double t) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (!(period_ > 0)) return 0.0;
    return base_ + std::ceil((t - base_) / period_) * period_;
  }
  bool Nearest(double t, double* blank, int64_t* frame) override {
    const std::vector<uint64_t>& times = listener_.times();
    auto next = std::lower_bound(times.begin(), times.end(), t,
                                 [](uint64_t time, double moment) { return static_cast<double>(time) < moment; });
    if (next == times.end() && next == times.begin()) return false;
    if (next == times.end() ||
        (next != times.begin() && t - static_cast<double>(*(next - 1)) < static_cast<double>(*next) - t))
      --next;
    *blank = static_cast<double>(*next);
    *frame = static_cast<int64_t>(listener_.frames()[static_cast<size_t>(next - times.begin())]);
    return true;
  }
  double Period() override {
    std::lock_guard<std::mutex> guard(lock_);
    return period_;
  }
  // The time this connection heard for frame `msc`; false when it heard none.
  bool Heard(uint64_t msc, double* ust) const {
    const std::vector<uint64_t>& frames = listener_.frames();
    auto at = std::lower_bound(frames.begin(), frames.end(), msc);
    if (at == frames.end() || *at != msc) return false;
    *ust = Time(static_cast<size_t>(at - frames.begin()));
    return true;
  }
  const std::vector<uint64_t>& frames() const { return listener_.frames(); }
  // The line through the reports heard between `from` and `to` (least
  // squares, then again without the reports far from it): the time of the
  // blank of the first such frame and the period. False with too few.
  bool Line(double from, double to, double* first, double* period) const {
    const std::vector<uint64_t>& frames = listener_.frames();
    std::vector<double> x, y;
    for (size_t k = 0; k < frames.size(); ++k)
      if (Time(k) >= from && Time(k) <= to) {
        x.push_back(static_cast<double>(frames[k] - frames.front()));
        y.push_back(Time(k));
      }
    if (x.size() < 8) return false;
    std::vector<bool> used(x.size(), true);
    double slope = 0, offset = 0;
    for (int pass = 0; pass < 2; ++pass) {
      double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
      const double y0 = y.front();
      for (size_t k = 0; k < x.size(); ++k) {
        if (!used[k]) continue;
        n += 1;
        sx += x[k];
        sy += y[k] - y0;
        sxx += x[k] * x[k];
        sxy += x[k] * (y[k] - y0);
      }
      slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
      offset = y0 + (sy - slope * sx) / n;
      std::vector<double> spread;
      for (size_t k = 0; k < x.size(); ++k) spread.push_back(std::fabs(y[k] - offset - slope * x[k]));
      std::vector<double> sorted = spread;
      std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
      const double limit = 5 * 1.4826 * sorted[sorted.size() / 2];
      for (size_t k = 0; k < x.size(); ++k) used[k] = spread[k] <= limit;
    }
    *first = offset;
    *period = slope;
    return true;
  }

 private:
  // Least squares over the last reports: the bare loop's prediction.
  void Fit() {
    const std::vector<uint64_t>& frames = listener_.frames();
    const size_t n = std::min<size_t>(frames.size(), 120);
    if (n < 4) return;
    const size_t from = frames.size() - n;
    const double x0 = static_cast<double>(frames.back());
    const double y0 = Time(frames.size() - 1);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t k = from; k < frames.size(); ++k) {
      const double x = static_cast<double>(frames[k]) - x0;
      const double y = Time(k) - y0;
      sx += x;
      sy += y;
      sxx += x * x;
      sxy += x * y;
    }
    const double dn = static_cast<double>(n);
    const double period = (dn * sxy - sx * sy) / (dn * sxx - sx * sx);
    const double offset = (sy - period * sx) / dn;
    std::lock_guard<std::mutex> guard(lock_);
    period_ = period;
    base_ = y0 + offset;
  }

  // The time of report `k`, in nanoseconds.
  double Time(size_t k) const { return static_cast<double>(listener_.times()[k]); }

  qjv::probe::PresentListener listener_;
  std::mutex lock_;
  double period_ = 0.0;
  double base_ = 0.0;
};
#endif

// The bare loop: absolute deadlines at the reference's next blank less the
// lead of its own lateness, filtered as the retrace loop filters its own.
struct BareLoop {
  Reference* reference = nullptr;
  Record wakes;
};

OSStatus BareLoopTask(void* parameter) {
  auto* loop = static_cast<BareLoop*>(parameter);
  RescheduleStdThread(0, 20, 0);
  LatenessFilter lateness;
  double target = 0.0;
  for (;;) {
    const double period = loop->reference->Period();
    const double next = period > 0 ? loop->reference->NextBlank(std::max(static_cast<double>(Now()),
                                                                         target + period / 2))
                                   : 0.0;
    if (next <= 0) {
      AbsoluteTime soon = At(Now() + 5000000);
      if (MPDelayUntil(&soon) != noErr || MPTaskIsTerminating()) break;
      continue;
    }
    target = next;
    const auto deadline = static_cast<uint64_t>(target - lateness.typical() * 1e9);
    AbsoluteTime when = At(deadline);
    if (MPDelayUntil(&when) != noErr || MPTaskIsTerminating()) break;
    const uint64_t woke = Now();
    loop->wakes.Add(woke);
    lateness.Add((static_cast<double>(woke) - static_cast<double>(deadline)) * 1e-9);
  }
  return 0;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
  return values[index];
}

// One loop's figures over one run.
struct Figures {
  double median = 0, p1 = 0, p99 = 0, p999 = 0;  // signed distance, us
  double absP99 = 0;                             // |distance|, us
  double cpu = 0;                                // share of a core, percent
  long long frames = 0, missed = 0, doubled = 0;
  long long before = 0;                          // times before their blank
};

Figures Measure(const Record& record, Reference& reference, uint64_t from, uint64_t to) {
  // (The figures of a record whose CPU times are not kept read 0 there.)
  Figures figures;
  std::vector<double> distance;
  std::vector<double> absolute;
  int64_t previous = INT64_MIN;
  const size_t count = record.count.load(std::memory_order_acquire);
  size_t first = SIZE_MAX, last = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t time = record.times[i];
    if (time < from || time > to) continue;
    first = std::min(first, i);
    last = i;
    double blank = 0;
    int64_t frame = 0;
    if (!reference.Nearest(static_cast<double>(time), &blank, &frame)) continue;
    const double d = (static_cast<double>(time) - blank) / 1000.0;
    distance.push_back(d);
    absolute.push_back(std::fabs(d));
    if (d < 0) ++figures.before;
    if (previous != INT64_MIN) {
      if (frame == previous) ++figures.doubled;
      if (frame > previous + 1) figures.missed += frame - previous - 1;
    }
    previous = frame;
  }
  figures.frames = static_cast<long long>(distance.size());
  figures.median = Percentile(distance, 0.5);
  figures.p1 = Percentile(distance, 0.01);
  figures.p99 = Percentile(distance, 0.99);
  figures.p999 = Percentile(distance, 0.999);
  figures.absP99 = Percentile(absolute, 0.99);
  if (first < last && record.times[last] > record.times[first])
    figures.cpu = 100.0 * static_cast<double>(record.cpu[last] - record.cpu[first]) /
                  static_cast<double>(record.times[last] - record.times[first]);
  return figures;
}

// The figures of one run, a loop's and the bare loop's, kept for the
// summary, with the ratio of their |d| p99.
constexpr int kFigures = 6;
void Keep(const Figures& a, const Figures& b, std::vector<double>* ours, std::vector<double>* bares,
          std::vector<double>* ratio) {
  const double av[kFigures] = {a.median, a.p1, a.p99, a.p999, a.absP99, a.cpu};
  const double bv[kFigures] = {b.median, b.p1, b.p99, b.p999, b.absP99, b.cpu};
  for (int k = 0; k < kFigures; ++k) {
    ours[k].push_back(av[k]);
    bares[k].push_back(bv[k]);
  }
  ratio->push_back(b.absP99 > 0 ? a.absP99 / b.absP99 : 0.0);
}

// Median and spread of one figure over the runs.
std::string Summary(const std::vector<double>& values, const char* format) {
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  char text[128];
  const std::string f = std::string(format) + " [" + format + ".." + format + "]";
  std::snprintf(text, sizeof text, f.c_str(), sorted[sorted.size() / 2], sorted.front(), sorted.back());
  return text;
}


// What one beam read costs, beside one read of the clock (the
// floor under any timed call): each read timed on its own, in rounds that
// take turns; the median and p99 in microseconds.
struct BeamCost {
  double median = 0, p99 = 0, clockMedian = 0;
};
BeamCost TimeBeamReads(CGDirectDisplayID display, int count) {
  std::vector<double> beam, clock;
  beam.reserve(static_cast<size_t>(count));
  clock.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    uint64_t t0 = Now();
    volatile UInt32 line = CGDisplayBeamPosition(display);
    (void)line;
    uint64_t t1 = Now();
    beam.push_back(static_cast<double>(t1 - t0) / 1000.0);
    t0 = Now();
    t1 = Now();
    clock.push_back(static_cast<double>(t1 - t0) / 1000.0);
    // Reads a few frames' worth apart, as a loop would make them, also
    // while the pump takes reports.
    if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return BeamCost{Percentile(beam, 0.5), Percentile(beam, 0.99), Percentile(clock, 0.5)};
}
}  // namespace

int main(int argc, char** argv) {
  double seconds = 10.0;
  double settle = 1.0;
  int runs = 5;
  bool x11 = false;
  double jitterUs = 0.0;
  double driftPpm = 0.0;
  int waitCount = 200;
  int beamReads = 20000;
  bool waitsFirst = false;
  CLI::App app{"Retrace callbacks against the reference blanks, beside a bare absolute-deadline loop"};
  app.add_option("-s,--seconds", seconds, "measured time of each run")->check(CLI::PositiveNumber);
  app.add_option("--settle", settle, "time before the measurement of each run")->check(CLI::NonNegativeNumber);
  app.add_option("-r,--runs", runs, "runs")->check(CLI::PositiveNumber);
  app.add_flag("--x11", x11, "real screens of $DISPLAY, against the blanks the server reports");
  app.add_option("--jitter-us", jitterUs, "simulated screen: jitter of its blank reports");
  app.add_option("--drift-ppm", driftPpm, "simulated screen: its clock's drift from the mode's rate");
  app.add_option("--waits", waitCount, "one-shot waits for the retrace in a row in each run (0: none)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--beam-reads", beamReads, "beam reads timed one by one after the runs (0: none)")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--waits-first", waitsFirst, "the waits before the retrace procedure in each run, not after");
  CLI11_PARSE(app, argc, argv);

  if (x11) {
    setenv("QJV_DISPLAYS", "x11", 1);
  } else {
    nlohmann::json screen = {
        {"id", 1}, {"origin", {0, 0}}, {"main", true}, {"active", true},
        {"modes", {{{"Mode", 1}, {"Width", 1600}, {"Height", 1200}, {"RefreshRate", 60.0}, {"BitsPerPixel", 32},
                    {"IOFlags", 2}}}},
        {"current", 1}, {"vblank_lines", 30}, {"vblank_jitter_us", jitterUs}, {"vblank_drift_ppm", driftPpm}};
    qjv::sim::LoadConfig(nlohmann::json{{"screens", {screen}}}.dump());
  }

  std::vector<double> ours[kFigures], bares[kFigures], ratio;
  // X server: the second connection's reports against the first's, and the
  // callbacks' median against the second connection's reports.
  std::vector<double> floorMedian, floorP1, floorP99, againstSecond;
  // X server: both loops against the line through the run's reports.
  std::vector<double> lineOurs[kFigures], lineBares[kFigures], lineRatio;
  long long missedAll = 0, doubledAll = 0, bareMissedAll = 0, bareDoubledAll = 0;
  // From the first callback on, and the one-shot waits.
  long long firstMissedAll = 0, firstDoubledAll = 0;
  std::vector<double> pumpCpu;
  // The loop's thread and the pump together against the bare loop's thread.
  std::vector<double> shareRatio;
  std::vector<double> waitMedian, waitP99, waitLineMedian, waitLineP99;
  long long waitBeforeAll = 0, waitLineBeforeAll = 0, waitMissedAll = 0, waitDoubledAll = 0, waitsAll = 0;
  for (int run = 0; run < runs; ++run) {
    SInt32 error = 0;
    RLDisplay* ref = NewScreenRef(nullptr, &error);
    if (ref == nullptr) {
      std::fprintf(stderr, "bench_retrace: no screen reference (code %d)\n", static_cast<int>(error));
      return 1;
    }
    std::unique_ptr<Reference> reference;
#if defined(QJV_BENCH_X11)
    std::unique_ptr<X11Reference> second;
    X11Reference* first = nullptr;
#endif
    if (x11) {
#if defined(QJV_BENCH_X11)
      auto server = std::make_unique<X11Reference>(std::getenv("DISPLAY"));
      second = std::make_unique<X11Reference>(std::getenv("DISPLAY"));
      if (!server->ok() || !second->ok()) {
        std::fprintf(stderr, "bench_retrace: no Present on the X server %s\n", std::getenv("DISPLAY"));
        return 1;
      }
      first = server.get();
      reference = std::move(server);
#else
      std::fprintf(stderr, "bench_retrace: built without X11\n");
      return 1;
#endif
    } else {
      double first = 0, period = 0;
      if (!qjv::sim::ConfiguredBlanks(1, &first, &period)) {
        std::fprintf(stderr, "bench_retrace: the simulated screen has no blanks\n");
        return 1;
      }
      reference = std::make_unique<SimReference>(first, period);
    }

    const size_t capacity = static_cast<size_t>((seconds + settle + 2) * 250);
    callbacks.Reset(capacity);
    waits.Reset(static_cast<size_t>(waitCount));
    BareLoop bare;
    bare.reference = reference.get();
    bare.wakes.Reset(capacity);

    // Both connections are read in turn, so that each asks again as soon
    // as it hears (the same way and as promptly).
    const auto pump = [&] {
      reference->Pump();
#if defined(QJV_BENCH_X11)
      if (second) second->Pump();
#endif
    };
    // The one-shot waits, on a thread of their own while this one reads the
    // reference.
    uint64_t waitsFrom = 0, waitsTo = 0;
    const auto runWaits = [&] {
      if (waitCount == 0) return;
      std::atomic<bool> done{false};
      waitsFrom = Now();
      std::thread waiter([&] {
        for (int i = 0; i < waitCount; ++i) {
          if (ref->WaitForVerticalRetrace() != 0) break;
          waits.Add(Now());
        }
        done = true;
      });
      while (!done) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      waiter.join();
      waitsTo = Now();
    };
    const uint64_t runStart = Now();
    if (waitsFirst) runWaits();

    MPTaskID bareTask = nullptr;
    if (MPCreateTask(&BareLoopTask, &bare, 16384, nullptr, nullptr, nullptr, 0, &bareTask) != noErr) {
      std::fprintf(stderr, "bench_retrace: cannot start the bare loop\n");
      return 1;
    }
    const uint64_t start = Now();
    const uint64_t pumpBefore = NamedThreadsCpu("qjv-blanks");
    RetraceProc* procedure = ref->InstallVerticalRetraceProcedure(&OnRetrace, 0);
    if (procedure == nullptr) {
      std::fprintf(stderr, "bench_retrace: cannot install the retrace procedure\n");
      return 1;
    }
    const uint64_t from = start + static_cast<uint64_t>(settle * 1e9);
    const uint64_t to = from + static_cast<uint64_t>(seconds * 1e9);
    while (Now() < to + 50000000) {
      pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ref->DisposeVerticalRetraceProcedure(procedure);
    const uint64_t pumpAfter = NamedThreadsCpu("qjv-blanks");
    const uint64_t stopped = Now();
    MPTerminateTask(bareTask, 0);
    if (!waitsFirst) runWaits();
    for (int i = 0; i < 50; ++i) {
      pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const uint64_t runEnd = Now();
    DisposeScreenRef(ref);

    const Figures a = Measure(callbacks, *reference, from, to);
    const Figures b = Measure(bare.wakes, *reference, from, to);
    std::printf("run %d: period %.3f us; callbacks %lld: median %+.1f p1 %+.1f p99 %+.1f p99.9 %+.1f |p99| %.1f "
                "cpu %.2f%% missed %lld doubled %lld; bare %lld: median %+.1f p1 %+.1f p99 %+.1f p99.9 %+.1f "
                "|p99| %.1f cpu %.2f%% missed %lld doubled %lld\n",
                run + 1, reference->Period() / 1000.0, a.frames, a.median, a.p1, a.p99, a.p999, a.absP99, a.cpu,
                a.missed, a.doubled, b.frames, b.median, b.p1, b.p99, b.p999, b.absP99, b.cpu, b.missed, b.doubled);
    // From the first callback on: the lock-on included.
    const Figures early = Measure(callbacks, *reference, start, to);
    firstMissedAll += early.missed;
    firstDoubledAll += early.doubled;
    pumpCpu.push_back(stopped > start ? 100.0 * static_cast<double>(pumpAfter - pumpBefore) /
                                            static_cast<double>(stopped - start)
                                      : 0.0);
    if (b.cpu > 0) shareRatio.push_back((a.cpu + pumpCpu.back()) / b.cpu);
    std::printf("       from the first callback: %lld frames, median %+.1f |p99| %.1f missed %lld doubled %lld; "
                "the core's blank pump: cpu %.2f%%; loop + pump / bare: %.2f\n",
                early.frames, early.median, early.absP99, early.missed, early.doubled, pumpCpu.back(),
                b.cpu > 0 ? (a.cpu + pumpCpu.back()) / b.cpu : 0.0);
    Figures w;
    if (waitCount > 0) {
      w = Measure(waits, *reference, waitsFrom, waitsTo);
      waitMedian.push_back(w.median);
      waitP99.push_back(w.p99);
      waitBeforeAll += w.before;
      waitMissedAll += w.missed;
      waitDoubledAll += w.doubled;
      waitsAll += w.frames;
      std::printf("       %lld one-shot waits: median %+.1f p1 %+.1f p99 %+.1f; %lld before the blank, missed %lld "
                  "doubled %lld\n",
                  w.frames, w.median, w.p1, w.p99, w.before, w.missed, w.doubled);
    }
#if defined(QJV_BENCH_X11)
    if (second) {
      std::vector<double> apart;
      for (uint64_t msc : first->frames()) {
        double at = 0, again = 0;
        if (first->Heard(msc, &at) && at >= static_cast<double>(from) && at <= static_cast<double>(to) &&
            second->Heard(msc, &again))
          apart.push_back((again - at) / 1000.0);
      }
      const double against = Measure(callbacks, *second, from, to).median;
      floorMedian.push_back(Percentile(apart, 0.5));
      floorP1.push_back(Percentile(apart, 0.01));
      floorP99.push_back(Percentile(apart, 0.99));
      againstSecond.push_back(against);
      std::printf("       the second connection's reports of %zu blanks, against the first's: median %+.1f p1 %+.1f "
                  "p99 %+.1f; callbacks against them: median %+.1f\n",
                  apart.size(), floorMedian.back(), floorP1.back(), floorP99.back(), against);
      double lineFirst = 0, linePeriod = 0;
      if (first->Line(static_cast<double>(from) - 1e9, static_cast<double>(to) + 1e9, &lineFirst, &linePeriod)) {
        SimReference line(lineFirst, linePeriod);
        const Figures la = Measure(callbacks, line, from, to);
        const Figures lb = Measure(bare.wakes, line, from, to);
        std::printf("       against the line through the run's reports: callbacks median %+.1f p1 %+.1f p99 %+.1f "
                    "|p99| %.1f; bare median %+.1f p1 %+.1f p99 %+.1f |p99| %.1f\n",
                    la.median, la.p1, la.p99, la.absP99, lb.median, lb.p1, lb.p99, lb.absP99);
        Keep(la, lb, lineOurs, lineBares, &lineRatio);
      }
      if (waitCount > 0 &&
          first->Line(static_cast<double>(runStart) - 1e9, static_cast<double>(runEnd) + 1e9, &lineFirst, &linePeriod)) {
        SimReference line(lineFirst, linePeriod);
        const Figures lw = Measure(waits, line, waitsFrom, waitsTo);
        waitLineMedian.push_back(lw.median);
        waitLineP99.push_back(lw.p99);
        waitLineBeforeAll += lw.before;
        std::printf("       the one-shot waits against the line through the run's reports: median %+.1f p1 %+.1f "
                    "p99 %+.1f; %lld before the blank\n",
                    lw.median, lw.p1, lw.p99, lw.before);
      }
    }
#endif
    Keep(a, b, ours, bares, &ratio);
    missedAll += a.missed;
    doubledAll += a.doubled;
    bareMissedAll += b.missed;
    bareDoubledAll += b.doubled;
  }

  std::printf("\n%s, %d runs of %.0f s (after %.1f s settling); distance from the reference blank, us "
              "(median over the runs [lowest..highest]):\n",
              x11 ? "X server (blanks reported by Present)" : "simulated screen (configured blanks)", runs, seconds,
              settle);
  const char* names[kFigures] = {"median", "p1", "p99", "p99.9", "|d| p99", "CPU %"};
  for (int k = 0; k < kFigures; ++k)
    std::printf("  %-8s callback %s   bare %s\n", names[k], Summary(ours[k], k == 5 ? "%8.2f" : "%+8.1f").c_str(),
                Summary(bares[k], k == 5 ? "%8.2f" : "%+8.1f").c_str());
  std::printf("  ratio |d| p99 callback / bare: %s\n", Summary(ratio, "%.2f").c_str());
  std::printf("  frames missed %lld, doubled %lld (bare loop: missed %lld, doubled %lld), all runs\n", missedAll,
              doubledAll, bareMissedAll, bareDoubledAll);
  std::printf("  from the first callback: frames missed %lld, doubled %lld, all runs\n", firstMissedAll,
              firstDoubledAll);
  std::printf("  the core's blank pump: CPU %% %s\n", Summary(pumpCpu, "%.2f").c_str());
  if (!shareRatio.empty())
    std::printf("  CPU of the loop's thread and the pump together / the bare loop's: %s\n",
                Summary(shareRatio, "%.2f").c_str());
  if (!waitMedian.empty()) {
    std::printf("  one-shot waits (%lld in all), against the reference blank, us: median %s p99 %s; %lld before the "
                "blank, missed %lld, doubled %lld\n",
                waitsAll, Summary(waitMedian, "%+.1f").c_str(), Summary(waitP99, "%+.1f").c_str(), waitBeforeAll,
                waitMissedAll, waitDoubledAll);
  }
  if (!waitLineMedian.empty())
    std::printf("  one-shot waits against the server's frame clock, us: median %s p99 %s; %lld before the blank\n",
                Summary(waitLineMedian, "%+.1f").c_str(), Summary(waitLineP99, "%+.1f").c_str(), waitLineBeforeAll);
  if (!floorMedian.empty()) {
    std::printf("  the same blanks reported to a second connection, against the first, us: median %s p1 %s p99 %s\n",
                Summary(floorMedian, "%+.1f").c_str(), Summary(floorP1, "%+.1f").c_str(),
                Summary(floorP99, "%+.1f").c_str());
    std::printf("  callback median against the second connection's reports: %s\n",
                Summary(againstSecond, "%+.1f").c_str());
  }
  if (!lineRatio.empty()) {
    std::printf("  against the server's frame clock (the line through each run's reports), us:\n");
    for (int k = 0; k < kFigures - 1; ++k)
      std::printf("  %-8s callback %s   bare %s\n", names[k], Summary(lineOurs[k], "%+8.1f").c_str(),
                  Summary(lineBares[k], "%+8.1f").c_str());
    std::printf("  ratio |d| p99 callback / bare: %s\n", Summary(lineRatio, "%.2f").c_str());
  }
  if (beamReads > 0) {
    // The display at the origin (the main screen), its beam read often, as
    // a loop and a wait read it.
    CGDirectDisplayID display = 0;
    CGDisplayCount found = 0;
    if (CGGetDisplaysWithRect(CGRect{{0, 0}, {1, 1}}, 1, &display, &found) != kCGErrorSuccess || found == 0) {
      std::fprintf(stderr, "bench_retrace: no display at the origin\n");
      return 1;
    }
    CGDisplayBeamPosition(display);
    const BeamCost cost = TimeBeamReads(display, beamReads);
    std::printf("  one beam read (CGDisplayBeamPosition), us: median %.2f p99 %.2f (reading the clock: %.2f)\n",
                cost.median, cost.p99, cost.clockMedian);
  }
  return 0;
}
