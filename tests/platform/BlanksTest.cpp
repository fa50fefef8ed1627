// The beam from reported blanks, through the core: a backend of the test's
// own reports a synthetic stream of blanks (a program of its own: it is the
// process's backend). Which reports count, when the estimate is used, when
// the beam falls back to the clock model, the switch that forces it, and
// the first read's wait for the lock. The core's pump calls the backend on
// a thread of its own; after changing what the backend reports, a test
// waits for the pump to take it (SettleBlanks).
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "BeamModel.h"
#include "Blanks.h"
#include "Clock.h"
#include "DisplayCore.h"
#include "DisplayServer.h"

namespace {

using namespace qjv::platform;

// One display of 600 visible lines and 625 a frame at 50 Hz (the model's
// rate); its server's blanks come every `period` from `origin` on, out of
// phase with the model.
constexpr uint32_t kHeight = 600;
constexpr uint32_t kTotal = 625;
constexpr double kModelRate = 50.0;

struct Fake {
  std::mutex lock;
  Result answer = Status::kOk;
  double period = 1e9 / 50.0;
  double origin = 0.0;      // the blank of frame 0, ns
  uint64_t nextFrame = 0;   // the next frame to hand over
  uint64_t stopAt = ~0ull;  // frames from here on are not reported
  std::vector<BlankReport> extra;  // handed over once, after the stream's
  bool restart = false;     // the next call says the earlier reports no longer hold
  double handOverAfter = 0.0;  // a blank's report is handed over this long after it, ns
  double alternate = 0.0;      // odd frames reported this much early, even ones late, ns
  int calls = 0;
  uint64_t firstAnswerAt = 0;  // when the backend was first called; 0: not yet
  // Every call: when it came, from which thread, whether it was to take
  // what came only, and how many reports it handed over.
  struct Call {
    uint64_t at;
    std::thread::id thread;
    bool takeOnly;
    size_t reports;
  };
  std::vector<Call> log;

  double BlankOf(uint64_t frame) const { return origin + period * static_cast<double>(frame); }
  double ReportOf(uint64_t frame) const { return BlankOf(frame) + (frame % 2 != 0 ? -alternate : alternate); }
  void Reset() {
    answer = Status::kOk;
    period = 1e9 / 50.0;
    origin = 0.0;
    nextFrame = 0;
    stopAt = ~0ull;
    extra.clear();
    restart = false;
    handOverAfter = 0.0;
    alternate = 0.0;
    calls = 0;
    firstAnswerAt = 0;
    log.clear();
  }
};

Fake& TheFake() {
  static Fake fake;
  return fake;
}

void List(void*, std::vector<DisplayEntry>* displays) { *displays = {{1, true, true}}; }
uint64_t Generation(void*) { return 1; }
bool Bounds(void*, uint32_t display, DisplayBounds* bounds) {
  if (display != 1) return false;
  *bounds = {0, 0, 800, static_cast<int32_t>(kHeight)};
  return true;
}
bool Current(void*, uint32_t display, ModeDescription* mode) {
  if (display != 1) return false;
  mode->key = 1;
  mode->width = ModeValue::Integer(800);
  mode->height = ModeValue::Integer(kHeight);
  mode->refreshRate = ModeValue::Float(kModelRate);
  mode->totalLines = kTotal;
  return true;
}

// Every blank up to now that has not been handed over yet.
Result ReadBlanks(void* context, uint32_t display, BlankReports* out) {
  Fake& fake = *static_cast<Fake*>(context);
  if (display != 1) return Status::kUnknownDisplay;
  std::lock_guard<std::mutex> guard(fake.lock);
  ++fake.calls;
  if (fake.firstAnswerAt == 0) fake.firstAnswerAt = NowNanoseconds();
  if (!fake.answer.ok()) return fake.answer;
  out->restarted = fake.restart;
  fake.restart = false;
  const double now = static_cast<double>(NowNanoseconds());
  for (; fake.nextFrame < fake.stopAt && fake.ReportOf(fake.nextFrame) + fake.handOverAfter <= now;
       ++fake.nextFrame)
    out->reports.push_back({fake.nextFrame + 1000, static_cast<uint64_t>(fake.ReportOf(fake.nextFrame))});
  out->reports.insert(out->reports.end(), fake.extra.begin(), fake.extra.end());
  fake.extra.clear();
  // Like a server asked for each blank ahead: a call that takes reports
  // without asking again leaves requests to send.
  out->requestsLeft = out->takeOnly && !out->reports.empty();
  fake.log.push_back({NowNanoseconds(), std::this_thread::get_id(), out->takeOnly, out->reports.size()});
  return Status::kOk;
}

const Backend& Table() {
  static const Backend table{
      .name = "blanks",
      .context = &TheFake(),
      .connected = true,
      .listDisplays = List,
      .generation = Generation,
      .bounds = Bounds,
      .currentMode = Current,
      .readBlanks = ReadBlanks,
  };
  return table;
}

BeamTiming Timing() { return BeamTiming{kModelRate, kHeight, kTotal}; }

// The line of the model and the line of the fake server's blanks at `now`.
uint32_t ModelLine(uint64_t now) { return ModelBeamLine(Timing(), now - ProcessStartNanoseconds()); }
uint32_t ServerLine(uint64_t now) {
  Fake& fake = TheFake();
  std::lock_guard<std::mutex> guard(fake.lock);
  const double since = static_cast<double>(now) - fake.origin;
  const double phase = since / fake.period - std::floor(since / fake.period);
  return LineSinceBlank(static_cast<uint64_t>(phase * fake.period), fake.period, kHeight, kTotal);
}

// After a change to what the fake reports: the pump has taken it.
void Settle() { core::SettleBlanks(1); }

// Whether `line` is the line of one of the two clocks at some moment from
// `before` to `after` (give or take two lines): the lines it passes over
// that time, on the frame's circle.
bool PassesOver(uint32_t (*lineAt)(uint64_t), uint64_t before, uint64_t after, uint32_t line) {
  const uint32_t first = lineAt(before);
  const double lines = static_cast<double>(after - before) * 1e-9 * kModelRate * kTotal;
  if (lines + 4 >= kTotal) return true;
  const uint32_t along = (line + kTotal + 2 - first) % kTotal;  // lines from first - 2 to line
  return along <= static_cast<uint32_t>(lines) + 4;
}

// Which of the two the beam follows: true for the server's blanks, false
// for the model; the two are kept a quarter frame apart. The line is the
// clock's line at some moment of the read, which on a loaded machine may
// take long (the first read waits as well): a read during which the two
// clocks passed over the same line says nothing of which it followed, and
// the beam is read again (no longer a first read), a few times at most.
//
// A first read waits for the pump's first answer a few frames at most (the
// least of kFirstWaitLeast): when the backend's first answer came only
// near the end of that, the pump was kept from running (a loaded machine)
// and the read's model says nothing of the rules; that is said, and the
// beam is read again once the pump has taken what the backend reports.
bool FollowsTheServer() {
  for (int read = 0; read < 5; ++read) {
    const uint64_t before = NowNanoseconds();
    const uint32_t line = core::BeamPosition(1);
    const uint64_t after = NowNanoseconds();
    const bool server = PassesOver(ServerLine, before, after, line);
    const bool model = PassesOver(ModelLine, before, after, line);
    if (model && !server) {
      const auto firstAnswer = [] {
        std::lock_guard<std::mutex> guard(TheFake().lock);
        return TheFake().firstAnswerAt;
      };
      uint64_t answered = firstAnswer();
      if (answered == 0) {
        // Not called yet: either the beam is the model's without asking
        // (nothing is pumped, and the settling returns at once) or the
        // pump has not run yet.
        Settle();
        answered = firstAnswer();
      }
      if (answered != 0 && answered > before + core::kFirstWaitLeast * 3 / 4) {
        std::printf("[ note ] the backend was first called %.0f ms after the first read began: read again\n",
                    static_cast<double>(answered - before) / 1e6);
        Settle();
        continue;
      }
    }
    if (server != model) return server;
    // Neither: the line is no clock's line at any moment of the read.
    EXPECT_TRUE(server) << "line " << line << " server " << ServerLine(after) << " model " << ModelLine(after)
                        << " after a read of " << (after - before) / 1000 << " us";
    if (!server) return false;
  }
  ADD_FAILURE() << "five reads in a row took too long to tell the two clocks apart";
  return false;
}

class CoreBlanks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseBackendTable(Table()));
    unsetenv("QJV_BEAM");
    unsetenv("QJV_X11_BEAM");
    core::ResetBlanks();
    // A stream whose blanks started 10 frames ago, a quarter frame off the
    // model's phase, at a rate a little off the mode's.
    Fake& fake = TheFake();
    std::lock_guard<std::mutex> guard(fake.lock);
    fake.Reset();
    fake.period = 1e9 / 50.02;
    const double now = static_cast<double>(NowNanoseconds());
    const double modelBlank = static_cast<double>(ProcessStartNanoseconds()) + 1e9 / kModelRate * kHeight / kTotal;
    const double frames = std::floor((now - modelBlank) / (1e9 / kModelRate));
    fake.origin = modelBlank + (frames - 10) * (1e9 / kModelRate) + 0.25 * fake.period;
  }
};

TEST_F(CoreBlanks, TheBeamFollowsTheReportsOnceEnoughAgreeAndTheModelBefore) {
  // Ten frames have been reported: enough at the first read.
  EXPECT_TRUE(FollowsTheServer());
  EXPECT_TRUE(FollowsTheServer());
  // The same display told to start afresh: the model until a few reports
  // are in again.
  {
    std::lock_guard<std::mutex> guard(TheFake().lock);
    TheFake().restart = true;
    TheFake().stopAt = TheFake().nextFrame + 2;
  }
  Settle();
  EXPECT_FALSE(FollowsTheServer());
}

TEST_F(CoreBlanks, TooFewReportsAreTheModels) {
  {
    std::lock_guard<std::mutex> guard(TheFake().lock);
    TheFake().stopAt = BlankEstimator::kLockReports - 1;
    TheFake().nextFrame = 0;
    // The three reports are of the last three frames.
    TheFake().origin += (10 - 3 + 1) * TheFake().period;
  }
  EXPECT_FALSE(FollowsTheServer());
}

TEST_F(CoreBlanks, RepeatedAndOlderReportsCountOnceAndANewCountStartsAgain) {
  ASSERT_TRUE(FollowsTheServer());
  {
    // Every frame so far again, and one far off the line: taken for
    // repeats, they move nothing.
    std::lock_guard<std::mutex> guard(TheFake().lock);
    Fake& fake = TheFake();
    for (uint64_t frame = 0; frame < fake.nextFrame; ++frame)
      fake.extra.push_back({frame + 1000, static_cast<uint64_t>(fake.BlankOf(frame) + 3e6)});
  }
  Settle();
  EXPECT_TRUE(FollowsTheServer());
  EXPECT_TRUE(FollowsTheServer());
  {
    // A counter far behind: a new count, of which one report is too few.
    std::lock_guard<std::mutex> guard(TheFake().lock);
    Fake& fake = TheFake();
    fake.extra.push_back({3, static_cast<uint64_t>(fake.BlankOf(fake.nextFrame - 1))});
    fake.stopAt = fake.nextFrame;
  }
  Settle();
  EXPECT_FALSE(FollowsTheServer());
}

TEST_F(CoreBlanks, SilenceFallsBackToTheModel) {
  {
    // The reports stopped more than half a second ago.
    std::lock_guard<std::mutex> guard(TheFake().lock);
    Fake& fake = TheFake();
    const double now = static_cast<double>(NowNanoseconds());
    fake.origin -= 100 * fake.period;
    fake.stopAt = static_cast<uint64_t>((now - 0.6e9 - fake.origin) / fake.period);
  }
  EXPECT_FALSE(FollowsTheServer());
  {
    std::lock_guard<std::mutex> guard(TheFake().lock);
    TheFake().stopAt = ~0ull;
  }
  Settle();
  EXPECT_TRUE(FollowsTheServer());
}

TEST_F(CoreBlanks, ABackendWithoutBlanksForADisplayIsModelled) {
  {
    std::lock_guard<std::mutex> guard(TheFake().lock);
    TheFake().answer = Status::kNotAvailable;
  }
  EXPECT_FALSE(FollowsTheServer());
  {
    std::lock_guard<std::mutex> guard(TheFake().lock);
    TheFake().answer = Status::kLostConnection;
  }
  Settle();
  EXPECT_EQ(core::BeamPosition(1), 0u);
  EXPECT_EQ(core::BeamPosition(2), 0u);  // no such display
}

TEST_F(CoreBlanks, TheModelWhenChosenAndTheServerIsNotAskedThen) {
  struct Case {
    const char* beam;
    const char* x11Beam;
    bool model;
  };
  const Case cases[] = {
      {nullptr, nullptr, false}, {"model", nullptr, true},   {nullptr, "model", true},
      {"reported", "model", false}, {"", "model", true}, {"present", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.beam ? c.beam : "unset") + " / " + (c.x11Beam ? c.x11Beam : "unset"));
    if (c.beam) setenv("QJV_BEAM", c.beam, 1); else unsetenv("QJV_BEAM");
    if (c.x11Beam) setenv("QJV_X11_BEAM", c.x11Beam, 1); else unsetenv("QJV_X11_BEAM");
    EXPECT_EQ(BeamChoiceFromEnvironment(), c.model ? BeamChoice::kModel : BeamChoice::kReported);
  }
  setenv("QJV_BEAM", "model", 1);
  core::ResetBlanks();
  int before = 0;
  {
    std::lock_guard<std::mutex> guard(TheFake().lock);
    before = TheFake().calls;
  }
  EXPECT_FALSE(FollowsTheServer());
  EXPECT_FALSE(FollowsTheServer());
  std::lock_guard<std::mutex> guard(TheFake().lock);
  EXPECT_EQ(TheFake().calls, before) << "nothing is asked of the backend for blanks";
}

TEST_F(CoreBlanks, TheFirstReadWaitsForTheFirstReportsAndTheLock) {
  {
    // The server's first blank comes 5 ms from now or a little later (its
    // phase against the model's kept): the lock needs four, three frames
    // later.
    std::lock_guard<std::mutex> guard(TheFake().lock);
    Fake& fake = TheFake();
    const double soon = static_cast<double>(NowNanoseconds()) + 5e6;
    fake.origin += std::ceil((soon - fake.origin) / fake.period) * fake.period;
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(FollowsTheServer()) << "the first read is of the reported blanks, not the model";
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

TEST_F(CoreBlanks, TheFirstReadWaitsAFewFramesAtMostThenTheModel) {
  {
    // The backend says it reports blanks, but none come.
    std::lock_guard<std::mutex> guard(TheFake().lock);
    TheFake().stopAt = 0;
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(FollowsTheServer());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::nanoseconds(core::kFirstWaitLeast));
  // Six frames of the mode, and the time for the read.
  EXPECT_LT(waited, std::chrono::milliseconds(static_cast<int>(core::kFirstWaitFrames * 1000 / kModelRate) + 500));
  // Later reads do not wait again.
  const auto again = std::chrono::steady_clock::now();
  EXPECT_FALSE(FollowsTheServer());
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::nanoseconds(core::kFirstWaitLeast));
}

TEST_F(CoreBlanks, AWaitForABlanksReportEndsOnceItCameAtItsBoundOrAtOnceWhenNoneIsDue) {
  // Reports handed over 3 ms after their blanks.
  {
    std::lock_guard<std::mutex> guard(TheFake().lock);
    TheFake().handOverAfter = 3e6;
  }
  ASSERT_TRUE(FollowsTheServer());
  const auto nextBlank = [] {
    std::lock_guard<std::mutex> guard(TheFake().lock);
    Fake& fake = TheFake();
    const double now = static_cast<double>(NowNanoseconds());
    const uint64_t frame = static_cast<uint64_t>(std::ceil((now - fake.origin) / fake.period));
    return std::pair<uint64_t, uint64_t>{frame, static_cast<uint64_t>(fake.BlankOf(frame))};
  };
  const auto sleepUntil = [](uint64_t ns) {
    while (NowNanoseconds() < ns) std::this_thread::sleep_for(std::chrono::nanoseconds(ns - NowNanoseconds()));
  };
  // A wait from the blank: it ends once the pump has the report, not before.
  auto [frame, blank] = nextBlank();
  sleepUntil(blank);
  uint64_t reported = 0;
  EXPECT_TRUE(core::AwaitReportedBlank(1, blank, blank + 1000000000, &reported));
  EXPECT_GE(NowNanoseconds(), blank + 3000000) << "ended before the backend had the report";
  EXPECT_NEAR(static_cast<double>(reported), static_cast<double>(blank), 1.0) << "the report of that blank";
  // Asked again once it came: at once, with it.
  EXPECT_TRUE(core::AwaitReportedBlank(1, blank, blank, &reported));
  EXPECT_NEAR(static_cast<double>(reported), static_cast<double>(blank), 1.0);

  // The reports stop: the wait for the next one ends at its bound.
  std::tie(frame, blank) = nextBlank();
  {
    std::lock_guard<std::mutex> guard(TheFake().lock);
    TheFake().stopAt = frame;
  }
  sleepUntil(blank);
  const uint64_t bound = NowNanoseconds() + 30000000;
  EXPECT_FALSE(core::AwaitReportedBlank(1, blank, bound, &reported));
  EXPECT_GE(NowNanoseconds(), bound);

  // A blank several frames past the newest report: none is due (the reports
  // do not come frame by frame), the answer comes at once.
  const uint64_t far = blank + static_cast<uint64_t>(5 * TheFake().period);
  const uint64_t asked = NowNanoseconds();
  EXPECT_FALSE(core::AwaitReportedBlank(1, far, asked + 10000000000ull, &reported));
  EXPECT_LT(NowNanoseconds() - asked, 5000000000ull);

  // A display without reports: at once.
  {
    std::lock_guard<std::mutex> guard(TheFake().lock);
    TheFake().answer = Status::kNotAvailable;
  }
  Settle();
  const uint64_t again = NowNanoseconds();
  EXPECT_FALSE(core::AwaitReportedBlank(1, again, again + 10000000000ull, &reported));
  EXPECT_LT(NowNanoseconds() - again, 5000000000ull);
}

// A server that reports a blank by a timer it sets when asked (the X dummy
// driver's, on whole milliseconds) reports it early or late by an amount
// that follows from the moment of the request. A waiter reads each report
// the moment it comes: the requests it sent then would all be sent in the
// same step with the server's timer, and every blank after reported early
// by the same amount, beyond the waits' guard. So a waiter's calls only
// take what came, and the pump sends the requests again later, at moments
// drawn over a few milliseconds.
TEST_F(CoreBlanks, AWaitersCallsOnlyTakeAndThePumpAsksAgainAtSpreadMoments) {
  ASSERT_TRUE(FollowsTheServer());
  const std::thread::id waiter = std::this_thread::get_id();
  std::vector<uint64_t> delays;
  for (int k = 0; k < 8 && !HasFailure(); ++k) {
    uint64_t blank = 0;
    {
      std::lock_guard<std::mutex> guard(TheFake().lock);
      Fake& fake = TheFake();
      const double now = static_cast<double>(NowNanoseconds());
      blank = static_cast<uint64_t>(fake.BlankOf(static_cast<uint64_t>(std::ceil((now - fake.origin) / fake.period))));
      fake.log.clear();
    }
    const uint64_t from = blank - 200000;
    while (NowNanoseconds() < from) std::this_thread::sleep_for(std::chrono::nanoseconds(from - NowNanoseconds()));
    uint64_t reported = 0;
    EXPECT_TRUE(core::AwaitReportedBlank(1, blank, blank + 1000000000, &reported));
    // The pump's next call after the waiter's that took the report (a
    // second at most: a loaded machine).
    uint64_t took = 0, asked = 0;
    for (const uint64_t until = NowNanoseconds() + 1000000000; asked == 0 && NowNanoseconds() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard<std::mutex> guard(TheFake().lock);
      for (const Fake::Call& call : TheFake().log) {
        if (call.thread == waiter) {
          EXPECT_TRUE(call.takeOnly) << "a waiter's call sends requests";
          if (call.reports > 0 && took == 0) took = call.at;
        } else if (took != 0 && asked == 0) {
          EXPECT_FALSE(call.takeOnly) << "the pump's call sends none";
          asked = call.at;
        }
      }
    }
    ASSERT_NE(took, 0u) << "the waiter took no report";
    ASSERT_NE(asked, 0u) << "the pump did not ask again";
    EXPECT_GE(asked - took, 1000000u) << "asked again in step with the report";
    delays.push_back(asked - took);
  }
  if (!delays.empty()) {
    const auto [least, most] = std::minmax_element(delays.begin(), delays.end());
    EXPECT_GT(*most - *least, 200000u) << "the pump asks again the same time after each report";
  }
}

TEST_F(CoreBlanks, AWaitDoesNotEndBeforeTheLineWhereTheBlanksReportCameEarly) {
  // Reports 300 us either side of the line, alternately, each handed over
  // the moment it is due: the report of an odd frame comes before the line.
  {
    std::lock_guard<std::mutex> guard(TheFake().lock);
    TheFake().alternate = 300000;
  }
  // The first read waits for the lock (the beam itself lies a few lines
  // either way with so few reports this far apart).
  core::BeamPosition(1);
  Settle();
  for (int k = 0; k < 4; ++k) {
    uint64_t frame = 0, blank = 0;
    {
      std::lock_guard<std::mutex> guard(TheFake().lock);
      Fake& fake = TheFake();
      const double now = static_cast<double>(NowNanoseconds());
      frame = static_cast<uint64_t>(std::ceil((now - fake.origin) / fake.period)) + 1;
      if (frame % 2 == 0) ++frame;
      blank = static_cast<uint64_t>(fake.BlankOf(frame));
    }
    SCOPED_TRACE(frame);
    // From the moment the early report is out.
    const uint64_t early = blank - 300000;
    while (NowNanoseconds() < early) std::this_thread::sleep_for(std::chrono::nanoseconds(early - NowNanoseconds()));
    uint64_t reported = 0;
    EXPECT_TRUE(core::AwaitReportedBlank(1, early, early + 1000000000, &reported));
    EXPECT_GE(NowNanoseconds(), blank) << "ended on the early report, before the line";
  }
}

TEST_F(CoreBlanks, TheBeamsUncertaintyIsTheEstimatesWhereItFollowsTheReportsAndNoneElse) {
  // Before the first read: nothing is known of the display.
  EXPECT_EQ(core::BlankUncertainty(1), 0.0);
  {
    // Reports 300 us either side of the line, alternately.
    std::lock_guard<std::mutex> guard(TheFake().lock);
    TheFake().alternate = 300000;
  }
  core::BeamPosition(1);
  Settle();
  const double uncertainty = core::BlankUncertainty(1);
  EXPECT_GT(uncertainty, 0.0);
  EXPECT_LT(uncertainty, 300000.0) << "the line through several reports is surer than one report";
  // The model chosen: the beam is no estimate's.
  setenv("QJV_BEAM", "model", 1);
  core::ResetBlanks();
  core::BeamPosition(1);
  EXPECT_EQ(core::BlankUncertainty(1), 0.0);
  unsetenv("QJV_BEAM");
  core::ResetBlanks();
}

// The end of the process stops the pump before the libraries end (a
// backend's connection goes with its library): once the core's exit handler
// has run, no call of the backend is under way and none starts. The check is
// an exit handler registered before the pump starts, so it runs after the
// core's.
int CallsSoFar() {
  std::lock_guard<std::mutex> guard(TheFake().lock);
  return TheFake().calls;
}

void NoCallsAfterTheEnd() {
  const int before = CallsSoFar();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const int after = CallsSoFar();
  std::fprintf(stderr, "backend calls at the end of the process: %d\n", after - before);
  std::_Exit(after == before ? 0 : 3);
}

TEST_F(CoreBlanks, NoBackendCallAtTheEndOfTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        {
          // No reports: the pump asks every few milliseconds.
          std::lock_guard<std::mutex> guard(TheFake().lock);
          TheFake().stopAt = 0;
        }
        std::atexit(NoCallsAfterTheEnd);
        core::BeamPosition(1);
        // The pump under way (a loaded machine may hold it back a while).
        for (int i = 0; i < 10000 && CallsSoFar() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (CallsSoFar() < 2) std::_Exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "backend calls at the end of the process: 0");
}

// The rules on their own, with the moment given.
TEST(ReportedBlanks, UsedWhileLockedAndRecent) {
  ReportedBlanks blanks;
  constexpr double kPeriod = 1e9 / 60;
  const uint64_t origin = 5000000000000ull;
  uint64_t last = 0;
  double period = 0;
  for (uint64_t k = 0; k < 20; ++k) {
    blanks.Add({100 + k, origin + static_cast<uint64_t>(kPeriod * static_cast<double>(k))});
    const uint64_t now = origin + static_cast<uint64_t>(kPeriod * (static_cast<double>(k) + 0.5));
    EXPECT_EQ(blanks.LastBlank(now, &last, &period), k + 1 >= BlankEstimator::kLockReports) << k;
  }
  const uint64_t newest = blanks.estimator().NewestReport();
  EXPECT_TRUE(blanks.LastBlank(newest + ReportedBlanks::kSilence, &last, &period));
  EXPECT_NEAR(period, kPeriod, 1.0);
  EXPECT_FALSE(blanks.LastBlank(newest + ReportedBlanks::kSilence + 1, &last, &period)) << "silent";
  // A moment a little before the newest report (it came in while the
  // reports were read): still used, a blank before that moment.
  ASSERT_TRUE(blanks.LastBlank(newest - 3000000, &last, &period));
  EXPECT_LE(last, newest - 3000000);
  EXPECT_FALSE(blanks.LastBlank(newest - ReportedBlanks::kSilence - 1, &last, &period)) << "another clock";
  blanks.Reset();
  EXPECT_FALSE(blanks.LastBlank(newest, &last, &period));
}

}  // namespace
