// The beam from the vertical blanks a backend reports (Backend::readBlanks):
// per display, the reports feed a blank estimator; the estimate is used once
// it is locked and while its newest report is recent, and the beam is the
// line reached since the estimated last blank. Otherwise the caller models
// the beam from the mode's timing. The same rules for every backend that
// reports blanks.
//
// The reports are collected off the beam's path: a thread of the core's
// own (the blank pump) calls readBlanks for every display whose beam was
// read lately, every few frames, shortly after a blank is due, and
// reads the display's current mode with it. A beam read is then a
// computation on what the pump gathered. The first read of a display (or
// the first after it was not read for a while) starts its pump at once and
// waits, a few frames at most, for the first reports and the lock, so that
// the first retrace wait or callback lands on a reported blank rather than
// on the model's.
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

// A display whose beam was not read for this long is no longer pumped; its
// next read waits for the lock again.
inline constexpr uint64_t kBlankPumpIdle = 5000000000;  // nanoseconds
// The first read waits for the lock at most this many frames of the mode
// (and at least kFirstWaitLeast, at most kFirstWaitMost nanoseconds).
inline constexpr double kFirstWaitFrames = 6.0;
inline constexpr uint64_t kFirstWaitLeast = 60000000;
inline constexpr uint64_t kFirstWaitMost = 200000000;

// The beam line of `display` from its reported blanks, at the moment this
// returns. kOk with the line; kNotAvailable when the backend reports no
// blanks for it, the model was chosen, or the estimate is not usable now
// (the caller then models the beam); another status when the display or
// the server has gone.
Result BeamFromBlanks(const Backend& backend, uint32_t display, uint32_t* line);

// Waits until the pump has taken the backend's report of the display's
// blank at (or just before) `blankNs`, where such a report is due: the
// display reports blanks, the estimate is locked and its reports come frame
// by frame; and until the estimate's blank plus a few of its standard
// errors has passed (the latest the blank lies by the estimate). The
// waiting thread asks the backend itself, a few microseconds apart, for
// what came only (BlankReports::takeOnly); the pump sends the requests for
// further blanks a little later.
// Returns true with the newest report's time once it came; false at once
// when none is due, or at `latestNs` when it did not come by then.
bool AwaitReportedBlank(uint32_t display, uint64_t blankNs, uint64_t latestNs, uint64_t* reportedNs);

// The standard error of the display's estimated blank, in nanoseconds,
// where its beam follows the reported blanks now; 0 where it does not (the
// model's beam has no error of its own to speak of).
double BlankUncertainty(uint32_t display);

// The display's mode was switched by this process: the beam is modelled
// until the pump has read the new mode (at once).
void BlanksModeChanged(uint32_t display);

// Forgets every display's reports and reads QJV_BEAM again (a test's fresh
// start).
void ResetBlanks();

// Waits until the pump has taken what the backend had for `display` when
// this was called (a test's synchronisation); at most a second.
void SettleBlanks(uint32_t display);

}  // namespace core

}  // namespace qjv::platform
