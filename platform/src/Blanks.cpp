// The beam from reported blanks: one estimator per display, fed by the
// core's blank pump; a beam read computes the line from what it gathered.
#include "Blanks.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "Clock.h"

namespace qjv::platform {
namespace {

// Whether `laterNs` lies more than `span` after `earlierNs`. A moment before
// the one compared with is not long after it.
bool LongAfter(uint64_t laterNs, uint64_t earlierNs, uint64_t span) {
  return laterNs > earlierNs && laterNs - earlierNs > span;
}

// When the pump asks again. While a display has not locked, the reports the
// lock needs come one a frame (the backends keep what comes meanwhile): the
// pump asks once the last of them is due, from the newest report (or from
// the first request) at the mode's period, kReportDelay after that blank
// (a server's report of a blank arrives shortly after it), and again every
// kRetry while it has not come, every kLongestWait once it is long overdue.
// Once locked, it asks kReportDelay after a blank is due, again every
// kRetry while the due report has not come, at least every kLongestWait
// beyond it; a display without reports every kRecheck (a simulated
// configuration may change that). The blank it waits for lies one frame
// after the newest report for every kReportsAFrame reports the window
// holds, kSteadyFrames at most: the line's slope then carries the estimate
// over the frames in between with an error below that of its offset, and
// the pump's wake-ups and calls (a wake-up of the server each) become few
// (the backends keep what comes meanwhile; the X server's Present answers
// sixteen frames ahead).
//
// Without a period to go by (no mode read yet), the pump asks this often
// until the lock.
constexpr uint64_t kAcquiring = 2000000;
constexpr uint64_t kReportDelay = 1500000;
constexpr uint64_t kRetry = 2000000;
constexpr uint64_t kLongestWait = 20000000;
constexpr uint64_t kRecheck = 250000000;
constexpr size_t kReportsAFrame = 4;
constexpr double kSteadyFrames = 12.0;
// The pump reads a display's current mode again once this long has passed
// since it last did (a switch by this process asks at once; one by another
// client shows within that time).
constexpr uint64_t kModeAge = 130000000;
// A waiter waits for a report only when the newest is of one of the last
// this many blanks before the one it waits for.
constexpr double kDueWithin = 3.0;
// A waiter does not end before the estimated blank plus this many of the
// estimate's standard errors: where a server reports its blanks precisely
// that is next to nothing. Where its reports spread (the X dummy driver's
// timer fires on whole milliseconds), the blank as the line through all of
// a run's reports of another connection puts it lies off this estimate by
// the errors of both lines, each about as large (the same server's reports
// of the same blanks): four of their joint standard error, the square root
// of two times this one, come to about six.
constexpr double kSureErrors = 6.0;
// At most this share of a period, though (0.5 ms at 60 Hz): with the first
// few reports of a widely spread server the standard error runs to
// milliseconds.
constexpr double kMostSureShare = 1.0 / 32;
// A thread that waits for the report of a blank asks the backend itself,
// this long apart (the pump's sleeps and the waiter's wake-up would each
// add tens of microseconds).
constexpr uint64_t kAwaitStep = 5000;
// A waiter's calls only take what came (BlankReports::takeOnly); the pump
// sends the answered requests again this long after such a call left some,
// plus a share of kReaskSpread drawn at random: moments spread
// over more than the millisecond on which a server's timer may fire, so
// that the reports of the blanks asked for then are not all early or all
// late by the same amount.
constexpr uint64_t kReaskLeast = 1000000;
constexpr uint64_t kReaskSpread = 2000000;

// What the core knows of one display's blanks. Guarded by the state's lock.
struct Watch {
  ReportedBlanks blanks;
  // The current mode's lines and rate, as the pump last read them.
  BeamTiming timing;
  bool haveTiming = false;
  // The backend's answer to the pump's last call.
  Result answer = Status::kOk;
  bool answered = false;   // since the pumping began
  bool askNow = false;     // pump at once (a switch, a test)
  uint64_t readAt = 0;     // the last beam read
  uint64_t pumping = 0;    // when the pumping began; 0: not pumped
  uint64_t pumpedAt = 0;   // the pump's last call
  uint64_t rounds = 0;     // the pump's calls so far
  uint64_t modeReadAt = 0;  // when the pump last read the mode
  uint64_t restartedAt = 0;  // when the backend last said its reports start afresh
  uint64_t reaskAt = 0;    // when the pump sends the requests a waiter left (0: none left)
  bool waited = false;     // the first read's wait is over
};

struct BlankState {
  std::mutex lock;
  std::condition_variable work;     // for the pump: a display to pump, or sooner
  std::condition_variable pumped;   // for readers: a pump round is done
  std::map<uint32_t, std::shared_ptr<Watch>> displays;
  const Backend* backend = nullptr;
  bool pumpStarted = false;
  bool calling = false;  // the pump is in a call of the backend
  bool ended = false;    // the process is ending: no more calls of the backend
  uint64_t epoch = 0;  // moved by ResetBlanks: a round begun before it is dropped
  uint64_t dither = 0x9E3779B97F4A7C15u;  // the state of the draws for kReaskSpread
  std::atomic<BeamChoice> choice{BeamChoiceFromEnvironment()};
};

BlankState& TheBlanks() {
  static auto* state = new BlankState;  // never freed: used until the process ends
  return *state;
}

bool Usable(const BeamTiming& timing) {
  return timing.rate > 0 && std::isfinite(timing.rate) && timing.visibleLines > 0;
}

// When the pump should next call the backend for this display, for the
// reports' sake (see NextCall).
uint64_t NextCallAfterReports(const Watch& watch) {
  if (!watch.answer.ok()) return watch.pumpedAt + kRecheck;
  const BlankEstimator& estimator = watch.blanks.estimator();
  if (!estimator.Locked() || !(estimator.Period() > 0)) {
    const double period =
        estimator.Period() > 0 ? estimator.Period() : (watch.haveTiming ? 1e9 / watch.timing.rate : 0.0);
    if (!(period > 0) || !std::isfinite(period)) return watch.pumpedAt + kAcquiring;
    // The reports still missing for the lock (at least one: those in hand
    // may not agree), each a frame after the one before.
    const size_t have = estimator.Reports();
    const double missing = have < BlankEstimator::kLockReports ? static_cast<double>(BlankEstimator::kLockReports - have)
                                                                : 1.0;
    const double from = have > 0 ? static_cast<double>(estimator.NewestReport())
                                 : static_cast<double>(std::max(watch.pumping, watch.restartedAt));
    const double due = from + missing * period + static_cast<double>(kReportDelay);
    const uint64_t dueNs = due > 0 ? static_cast<uint64_t>(due) : 0;
    if (dueNs > watch.pumpedAt) return dueNs;
    return watch.pumpedAt + (watch.pumpedAt - dueNs > kLongestWait ? kLongestWait : kRetry);
  }
  const double frames =
      std::clamp(std::floor(static_cast<double>(estimator.Reports()) / kReportsAFrame), 1.0, kSteadyFrames);
  const double due = static_cast<double>(estimator.NewestReport()) + frames * estimator.Period() + kReportDelay;
  uint64_t at = due > 0 ? static_cast<uint64_t>(due) : 0;
  if (at <= watch.pumpedAt) at = watch.pumpedAt + kRetry;
  return std::min(at, watch.pumpedAt + static_cast<uint64_t>((frames - 1.0) * estimator.Period()) + kLongestWait);
}

// When the pump should next call the backend for this display: for the
// reports, or sooner for the requests a waiter's calls left.
uint64_t NextCall(const Watch& watch) {
  if (!watch.answered || watch.askNow) return 0;
  if (watch.reaskAt != 0) return std::min(watch.reaskAt, NextCallAfterReports(watch));
  return NextCallAfterReports(watch);
}

// A moment drawn at random in [0, span) (xorshift; quality is of no matter).
uint64_t Draw(BlankState* state, uint64_t span) {
  uint64_t& x = state->dither;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x % span;
}

// One call of the backend for display `due` (made with the state locked;
// the lock is let go during the call), and what came taken. A call for a
// waiter reads no mode.
void Call(BlankState* state, std::unique_lock<std::mutex>& lock, uint32_t due, const std::shared_ptr<Watch>& watch,
          bool forWaiter, BlankReports* reports) {
  if (state->ended) return;
  BlankReports& out = *reports;
  const Backend* backend = state->backend;
  const uint64_t epoch = state->epoch;
  const bool refreshMode = watch->askNow || !watch->haveTiming ||
                           (!forWaiter && NowNanoseconds() - watch->modeReadAt >= kModeAge);
  watch->askNow = false;
  state->calling = true;
  lock.unlock();
  out.reports.clear();
  out.restarted = false;
  out.takeOnly = forWaiter;
  out.requestsLeft = false;
  const Result answer = backend->readBlanks(backend->context, due, &out);
  // The mode is read again every kModeAge.
  ModeDescription mode;
  const bool readMode = refreshMode || out.restarted;
  const bool haveMode = readMode && backend->currentMode(backend->context, due, &mode);
  lock.lock();
  state->calling = false;
  if (epoch == state->epoch) {
    watch->answer = answer;
    watch->answered = true;
    watch->pumpedAt = NowNanoseconds();
    ++watch->rounds;
    if (readMode) {
      watch->modeReadAt = watch->pumpedAt;
      watch->timing = haveMode ? TimingOf(mode) : BeamTiming{};
      watch->haveTiming = haveMode && Usable(watch->timing);
    }
    if (answer.ok()) {
      if (out.restarted) {
        watch->blanks.Reset();
        watch->restartedAt = watch->pumpedAt;
      }
      for (const BlankReport& report : out.reports) watch->blanks.Add(report);
      // A waiter's call left the answered requests for the pump to send.
      if (forWaiter && out.requestsLeft && watch->reaskAt == 0) {
        watch->reaskAt = watch->pumpedAt + kReaskLeast + Draw(state, kReaskSpread);
        state->work.notify_one();
      }
    }
    if (!forWaiter) watch->reaskAt = 0;
  }
  state->pumped.notify_all();
}

// The pump: calls the backend for each display in turn when it is due,
// outside the lock, and takes what came.
void Pump(BlankState* state) {
  pthread_setname_np(pthread_self(), "qjv-blanks");
  BlankReports out;
  std::unique_lock<std::mutex> lock(state->lock);
  for (;;) {
    if (state->calling) {
      // A waiter calls the backend itself.
      state->pumped.wait(lock);
      continue;
    }
    if (state->ended) {
      state->work.wait(lock);
      continue;
    }
    const uint64_t now = NowNanoseconds();
    uint64_t next = UINT64_MAX;
    uint32_t due = 0;
    std::shared_ptr<Watch> watch;
    for (auto& [id, candidate] : state->displays) {
      if (candidate->pumping == 0) continue;
      if (LongAfter(now, candidate->readAt, core::kBlankPumpIdle)) {
        candidate->pumping = 0;  // nobody reads this beam any more
        continue;
      }
      const uint64_t at = NextCall(*candidate);
      if (at <= now) {
        due = id;
        watch = candidate;
        break;
      }
      next = std::min(next, at);
    }
    if (watch == nullptr) {
      if (next == UINT64_MAX)
        state->work.wait(lock);
      else
        state->work.wait_for(lock, std::chrono::nanoseconds(next - now));
      continue;
    }
    Call(state, lock, due, watch, false, &out);
  }
}

// The end of the process, as an exit handler (these run before the
// libraries' own ends): no call of the backend from here on, and the one
// under way has returned. A backend's connection goes with its library
// (Xlib frees its locks then); a call still reading it would crash the end
// of the process. A call that has not returned within a second waits for a
// server that does not answer, and the process ends without it.
void EndBlanks() {
  BlankState& state = TheBlanks();
  std::unique_lock<std::mutex> lock(state.lock);
  state.ended = true;
  state.pumped.wait_for(lock, std::chrono::seconds(1), [&] { return !state.calling; });
  state.work.notify_all();
}

}  // namespace

BeamChoice BeamChoiceFromEnvironment() {
  const char* value = std::getenv("QJV_BEAM");
  if (value == nullptr || *value == '\0') value = std::getenv("QJV_X11_BEAM");
  return value != nullptr && std::strcmp(value, "model") == 0 ? BeamChoice::kModel : BeamChoice::kReported;
}

void ReportedBlanks::Add(const BlankReport& report) {
  // Requests sent afresh may answer one frame twice, and reports may come
  // out of order: only newer frames count. A counter far behind the newest
  // is a new count (the estimator starts again on it).
  const bool newer = !any_ || report.frame > newestFrame_;
  const bool restarted = any_ && report.frame + kNewCount < newestFrame_;
  if (!newer && !restarted) return;
  estimator_.Add(report.frame, report.timeNs);
  any_ = true;
  newestFrame_ = report.frame;
}

void ReportedBlanks::Reset() {
  estimator_.Reset();
  any_ = false;
  newestFrame_ = 0;
}

bool ReportedBlanks::LastBlank(uint64_t nowNs, uint64_t* lastBlankNs, double* periodNs) const {
  // Too few reports, or none lately. The newest report may be of a blank a
  // little after `nowNs` (it came in while the reports were read); one far
  // after it is of a clock other than ours and counts as none.
  const uint64_t newest = estimator_.NewestReport();
  if (!estimator_.Locked() || LongAfter(nowNs, newest, kSilence) || LongAfter(newest, nowNs, kSilence))
    return false;
  *lastBlankNs = estimator_.LastBlank(nowNs);
  *periodNs = estimator_.Period();
  return *lastBlankNs <= nowNs;
}

namespace core {

Result BeamFromBlanks(const Backend& backend, uint32_t display, uint32_t* line) {
  if (backend.readBlanks == nullptr) return Status::kNotAvailable;
  BlankState& state = TheBlanks();
  if (state.choice.load(std::memory_order_relaxed) == BeamChoice::kModel) return Status::kNotAvailable;
  std::unique_lock<std::mutex> lock(state.lock);
  state.backend = &backend;
  std::shared_ptr<Watch>& slot = state.displays[display];
  if (slot == nullptr) slot = std::make_shared<Watch>();
  const std::shared_ptr<Watch> watch = slot;
  const uint64_t now = NowNanoseconds();
  watch->readAt = std::max(watch->readAt, now);
  if (watch->pumping == 0) {
    watch->pumping = now;
    watch->answered = false;
    watch->waited = false;
    if (!state.pumpStarted) {
      std::thread(Pump, &state).detach();
      state.pumpStarted = true;
      std::atexit(EndBlanks);
    }
    state.work.notify_one();
  }
  if (!watch->waited) {
    // The first read: the backend's first answer, and where it reports
    // blanks, the lock, a few frames at most.
    uint64_t last = 0;
    double period = 0.0;
    const auto ready = [&] {
      if (!watch->answered) return false;
      if (!watch->answer.ok()) return true;
      return watch->haveTiming && watch->blanks.LastBlank(NowNanoseconds(), &last, &period);
    };
    const auto bound = [&] {
      double frames = watch->haveTiming ? kFirstWaitFrames / watch->timing.rate * 1e9 : 0.0;
      return std::clamp<uint64_t>(static_cast<uint64_t>(frames), kFirstWaitLeast, kFirstWaitMost);
    };
    while (!ready()) {
      const uint64_t at = NowNanoseconds();
      const uint64_t until = watch->pumping + bound();
      if (at >= until) break;
      state.pumped.wait_for(lock, std::chrono::nanoseconds(until - at));
    }
    watch->waited = true;
  }
  if (!watch->answered) return Status::kNotAvailable;
  if (!watch->answer.ok()) return watch->answer.status == Status::kNotAvailable ? Status::kNotAvailable : watch->answer;
  if (!watch->haveTiming) return Status::kNotAvailable;
  uint64_t lastBlank = 0;
  double period = 0.0;
  const uint64_t at = NowNanoseconds();
  if (!watch->blanks.LastBlank(at, &lastBlank, &period)) return Status::kNotAvailable;
  const BeamTiming& timing = watch->timing;
  *line = LineSinceBlank(at - lastBlank, period, timing.visibleLines, std::max(timing.totalLines, timing.visibleLines));
  return Status::kOk;
}

bool AwaitReportedBlank(uint32_t display, uint64_t blankNs, uint64_t latestNs, uint64_t* reportedNs) {
  BlankState& state = TheBlanks();
  std::unique_lock<std::mutex> lock(state.lock);
  auto found = state.displays.find(display);
  if (found == state.displays.end()) return false;
  const std::shared_ptr<Watch> watch = found->second;
  if (watch->pumping == 0 || !watch->answered || !watch->answer.ok() || state.ended) return false;
  // What the backend has now first: once steady, the pump asks only every
  // few frames.
  BlankReports out;
  if (state.calling)
    state.pumped.wait_for(lock, std::chrono::nanoseconds(kAwaitStep));
  else
    Call(&state, lock, display, watch, true, &out);
  if (watch->pumping == 0 || !watch->answer.ok()) return false;
  const BlankEstimator& estimator = watch->blanks.estimator();
  const double period = estimator.Period();
  if (!estimator.Locked() || !(period > 0)) return false;
  // The frame of the blank: the last one the estimate puts at or before
  // `blankNs` (a quarter frame's leeway: the estimate may have moved a
  // little since the beam was read).
  const uint64_t newest = estimator.NewestFrame();
  const double frames = std::floor((static_cast<double>(blankNs) - estimator.BlankOf(newest)) / period + 0.25);
  // A report is due only where they come frame by frame: the newest is of
  // one of the last few blanks.
  if (frames > kDueWithin) return false;
  const uint64_t frame = newest + static_cast<uint64_t>(static_cast<int64_t>(frames));
  // The latest the blank may lie by the estimate: a few of its standard
  // errors after it (the wait does not end before that either, where the
  // server's report came earlier than the line its reports spread around).
  const double sure =
      estimator.BlankOf(frame) + std::min(kSureErrors * estimator.Uncertainty(), kMostSureShare * period);
  const uint64_t sureNs = sure > 0 ? static_cast<uint64_t>(sure) : 0;
  for (;;) {
    if (watch->pumping == 0 || !watch->answer.ok() || state.ended) break;
    const BlankEstimator& now = watch->blanks.estimator();
    // A report of that frame or a later one, or of a new count (the
    // estimator started again on it: its newest frame went back).
    if (now.NewestFrame() < newest) break;
    const bool came = now.NewestFrame() >= frame;
    const uint64_t at = NowNanoseconds();
    if ((came && at >= sureNs) || at >= latestNs) break;
    if (!came && state.calling) {
      // The pump (or another waiter) is in a call: what it takes counts.
      state.pumped.wait_for(lock, std::chrono::nanoseconds(std::min(latestNs - at, kAwaitStep)));
      continue;
    }
    if (!came && at >= watch->pumpedAt + kAwaitStep) {
      Call(&state, lock, display, watch, true, &out);
      continue;
    }
    // A short spin outside the lock: to the next call, or to the moment
    // the blank is sure.
    const uint64_t until = std::min(latestNs, came ? sureNs : watch->pumpedAt + kAwaitStep);
    lock.unlock();
    while (NowNanoseconds() < until) {
    }
    lock.lock();
  }
  const BlankEstimator& now = watch->blanks.estimator();
  if (now.NewestFrame() < frame) return false;
  *reportedNs = now.NewestReport();
  return true;
}

double BlankUncertainty(uint32_t display) {
  BlankState& state = TheBlanks();
  if (state.choice.load(std::memory_order_relaxed) == BeamChoice::kModel) return 0.0;
  std::lock_guard<std::mutex> guard(state.lock);
  auto found = state.displays.find(display);
  if (found == state.displays.end()) return 0.0;
  const Watch& watch = *found->second;
  uint64_t last = 0;
  double period = 0.0;
  if (watch.pumping == 0 || !watch.answered || !watch.answer.ok() || !watch.haveTiming ||
      !watch.blanks.LastBlank(NowNanoseconds(), &last, &period))
    return 0.0;
  return watch.blanks.estimator().Uncertainty();
}

void BlanksModeChanged(uint32_t display) {
  BlankState& state = TheBlanks();
  std::lock_guard<std::mutex> guard(state.lock);
  auto found = state.displays.find(display);
  if (found == state.displays.end()) return;
  found->second->haveTiming = false;
  found->second->askNow = true;
  state.work.notify_one();
}

void ResetBlanks() {
  BlankState& state = TheBlanks();
  std::unique_lock<std::mutex> lock(state.lock);
  // A call under way ends first: what it takes from the backend is then
  // not lost to the fresh start.
  state.pumped.wait(lock, [&] { return !state.calling; });
  state.displays.clear();
  ++state.epoch;
  state.choice.store(BeamChoiceFromEnvironment());
}

void SettleBlanks(uint32_t display) {
  BlankState& state = TheBlanks();
  std::unique_lock<std::mutex> lock(state.lock);
  auto found = state.displays.find(display);
  if (found == state.displays.end() || found->second->pumping == 0) return;
  const std::shared_ptr<Watch> watch = found->second;
  // A round under way may have called the backend before this call: the
  // one after it is the first to see what the backend has now.
  const uint64_t target = watch->rounds + 2;
  const uint64_t until = NowNanoseconds() + 1000000000;
  while (watch->rounds < target && watch->pumping != 0) {
    watch->askNow = true;
    state.work.notify_one();
    const uint64_t now = NowNanoseconds();
    if (now >= until) break;
    state.pumped.wait_for(lock, std::chrono::nanoseconds(std::min<uint64_t>(until - now, 10000000)));
  }
}

}  // namespace core

}  // namespace qjv::platform
