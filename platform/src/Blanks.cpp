// The beam from reported blanks: one estimator per display, fed from the
// backend's reports at each beam read.
#include "Blanks.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "Clock.h"

namespace qjv::platform {
namespace {

// Whether `laterNs` lies more than `span` after `earlierNs`. A moment before
// the one compared with is not long after it.
bool LongAfter(uint64_t laterNs, uint64_t earlierNs, uint64_t span) {
  return laterNs > earlierNs && laterNs - earlierNs > span;
}

struct BlankState {
  // Held across the backend's readBlanks, so that reports reach the
  // estimator in the order the backend handed them over.
  std::mutex lock;
  std::map<uint32_t, std::unique_ptr<ReportedBlanks>> displays;
  BlankReports scratch;  // reused: the beam is read every frame
  std::atomic<BeamChoice> choice{BeamChoiceFromEnvironment()};
};

BlankState& TheBlanks() {
  static auto* state = new BlankState;  // never freed: used until the process ends
  return *state;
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

Result BeamFromBlanks(const Backend& backend, uint32_t display, const BeamTiming& timing, uint32_t* line) {
  if (backend.readBlanks == nullptr) return Status::kNotAvailable;
  BlankState& state = TheBlanks();
  if (state.choice.load(std::memory_order_relaxed) == BeamChoice::kModel) return Status::kNotAvailable;
  const uint64_t now = NowNanoseconds();
  std::lock_guard<std::mutex> guard(state.lock);
  std::unique_ptr<ReportedBlanks>& slot = state.displays[display];
  if (slot == nullptr) slot = std::make_unique<ReportedBlanks>();
  ReportedBlanks& kept = *slot;
  BlankReports& out = state.scratch;
  out.reports.clear();
  out.restarted = false;
  const Result result = backend.readBlanks(backend.context, display, &out);
  if (!result.ok()) return result;
  if (out.restarted) kept.Reset();
  for (const BlankReport& report : out.reports) kept.Add(report);
  uint64_t lastBlank = 0;
  double period = 0.0;
  if (!kept.LastBlank(now, &lastBlank, &period)) return Status::kNotAvailable;
  // The line as the query returns: reading and fitting the reports takes
  // time.
  const uint64_t at = NowNanoseconds();
  *line = LineSinceBlank(at - lastBlank, period, timing.visibleLines,
                         std::max(timing.totalLines, timing.visibleLines));
  return Status::kOk;
}

void ResetBlanks() {
  BlankState& state = TheBlanks();
  std::lock_guard<std::mutex> guard(state.lock);
  state.displays.clear();
  state.choice.store(BeamChoiceFromEnvironment());
}

}  // namespace core

}  // namespace qjv::platform
