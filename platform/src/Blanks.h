// The beam from the vertical blanks a backend reports (Backend::readBlanks):
// per display, the reports feed a blank estimator; the estimate is used once
// it is locked and while its newest report is recent, and the beam is the
// line reached since the estimated last blank. Otherwise the caller models
// the beam from the mode's timing. The same rules for every backend that
// reports blanks.
#pragma once

#include <cstdint>

#include "Backend.h"
#include "BeamModel.h"
#include "BlankEstimator.h"

namespace qjv::platform {

// How the beam is found: from the blanks the server reports where it does
// (the default), or always from the mode's timing (QJV_BEAM=model; the older
// QJV_X11_BEAM=model means the same where QJV_BEAM is not set).
enum class BeamChoice { kReported, kModel };
BeamChoice BeamChoiceFromEnvironment();

// One display's reported blanks: which reports count, and when the estimate
// may be used. Not thread-safe: its owner guards it.
class ReportedBlanks {
 public:
  // A newest report older than this (or this much newer than the moment
  // asked about: a clock other than ours) leaves the estimate unused: the
  // server has gone silent, or nobody asked for a long while.
  static constexpr uint64_t kSilence = 500000000;  // nanoseconds
  // A counter this many frames behind the newest is a new count (the server
  // restarted it); one less far behind is a late or repeated report.
  static constexpr uint64_t kNewCount = 16;

  // Takes a report of a newer frame than any so far, or of a new count.
  void Add(const BlankReport& report);
  // Forgets every report.
  void Reset();

  // The estimated start of the last blank at or before `nowNs` and the
  // fitted period; false while too few reports agree, when the newest is
  // too old (or too new), or when the estimate puts the last blank after
  // `nowNs`.
  bool LastBlank(uint64_t nowNs, uint64_t* lastBlankNs, double* periodNs) const;

  const BlankEstimator& estimator() const { return estimator_; }

 private:
  BlankEstimator estimator_;
  bool any_ = false;
  uint64_t newestFrame_ = 0;
};

namespace core {

// The beam line of `display` from its reported blanks, at the moment this
// returns. kOk with the line; kNotAvailable when the backend reports no
// blanks for it, the model was chosen, or the estimate is not usable now
// (the caller then models the beam); another status when the display or
// the server has gone.
Result BeamFromBlanks(const Backend& backend, uint32_t display, const BeamTiming& timing, uint32_t* line);

// Forgets every display's reports (a test's fresh start).
void ResetBlanks();

}  // namespace core

}  // namespace qjv::platform
