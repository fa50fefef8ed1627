// Retrace procedures and the wait for the retrace against simulated screens:
// outcomes when no timing is possible, the callback and its refCon, clean
// failures of installation, and disposal, also while a callback runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/CoreServices.h"
#include "platform/SimControl.h"
#include "rl/ResolutionLibrary.h"
#include "CocoaRetrace.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr uint32_t kScreen = 1;

json Mode(json rate, int flags = 2) {
  json mode = {{"Mode", 1}, {"Width", 1600}, {"Height", 1200}, {"BitsPerPixel", 32}, {"IOFlags", flags}};
  if (!rate.is_null()) mode["RefreshRate"] = rate;
  return mode;
}

// One screen of 1200 lines plus 30 in the vertical blank, whose current mode
// is `current` (listed as its only mode when it is usable).
void LoadScreen(const json& current, const json& faults = json::object()) {
  json screen = {{"id", kScreen}, {"origin", {0, 0}}, {"main", true}, {"active", true},
                 {"modes", json::array({Mode(60.0)})}, {"current", current}, {"vblank_lines", 30},
                 {"faults", faults}};
  qjv::sim::LoadConfig(json{{"screens", json::array({screen})}}.dump());
}

bool Eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

// What the callbacks saw, per refCon.
struct Slot {
  SInt32 refCon = 0;
  std::atomic<int> calls{0};
  std::atomic<int> inside{0};
  std::atomic<int> left{0};
};
Slot slots[2];
std::atomic<int> strayCalls{0};
std::atomic<int> holdMilliseconds{0};

Slot* SlotFor(SInt32 refCon) {
  for (Slot& slot : slots)
    if (slot.refCon == refCon) return &slot;
  return nullptr;
}

void Callback(SInt32 refCon) {
  Slot* slot = SlotFor(refCon);
  if (slot == nullptr) {
    ++strayCalls;
    return;
  }
  slot->inside.store(1);
  ++slot->calls;
  if (int hold = holdMilliseconds.load(); hold > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold));
  ++slot->left;
  slot->inside.store(0);
}

// Task creation as the tests want it, forwarded to the platform.
struct Creation {
  std::atomic<int> calls{0};
  std::atomic<ByteCount> stackSize{0};
  bool refuse = false;
  bool waitForEnd = false;  // return only once the task's entry has returned
  bool gated = false;       // the task starts only when the gate opens
  std::function<void()> beforeStart;
  std::atomic<bool> gateOpen{false};
  std::atomic<bool> entryReturned{false};
};
Creation* creation = nullptr;

// The task's real entry and parameter, handed to the wrapping entry.
struct Start {
  TaskProc entry;
  void* parameter;
};

OSStatus WrappedEntry(void* parameter) {
  const Start start = *static_cast<Start*>(parameter);
  delete static_cast<Start*>(parameter);
  while (creation->gated && !creation->gateOpen.load()) std::this_thread::sleep_for(200us);
  start.entry(start.parameter);
  creation->entryReturned.store(true);
  return 0;
}

OSStatus TestCreator(TaskProc entry, void* parameter, ByteCount stackSize, MPQueueID queue, void* one, void* two,
                     MPTaskOptions options, MPTaskID* task) {
  ++creation->calls;
  creation->stackSize.store(stackSize);
  if (creation->refuse) return kMPInsufficientResourcesErr;
  if (creation->beforeStart) creation->beforeStart();
  auto* start = new Start{entry, parameter};
  OSStatus result = MPCreateTask(&WrappedEntry, start, stackSize, queue, one, two, options, task);
  if (result != noErr) delete start;
  if (result == noErr && creation->waitForEnd) {
    EXPECT_TRUE(Eventually([] { return creation->entryReturned.load(); }));
  }
  return result;
}

class RetraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadScreen(1);
    for (Slot& slot : slots) {
      slot.calls = 0;
      slot.inside = 0;
      slot.left = 0;
    }
    slots[0].refCon = 0x5EED0001;
    slots[1].refCon = -42;
    strayCalls = 0;
    holdMilliseconds = 0;
    creation = &creation_;
    SetRetraceTaskCreator(&TestCreator);
  }
  void TearDown() override {
    SetRetraceTaskCreator(nullptr);
    qjv::sim::SetAllocFailAfter(-1);
    creation = nullptr;
  }

  RLDisplay* Ref() {
    SInt32 error = -1;
    ref_ = NewScreenRef(nullptr, &error);
    EXPECT_EQ(error, 0);
    return ref_;
  }
  ~RetraceTest() override { DisposeScreenRef(ref_); }

  Creation creation_;
  RLDisplay* ref_ = nullptr;
};

TEST_F(RetraceTest, WaitAnswersWhenItCannotWait) {
  struct Case {
    const char* what;
    json current;
    json faults;
    SInt32 expected;
  };
  const Case cases[] = {
      {"no current mode", 1, {{"no_current", true}}, kRLNoModeInfo},
      {"stretched current mode", Mode(60.0, 0x802), json::object(), kRLStretchedMode},
      {"refresh rate 0", Mode(0.0), json::object(), kRLNoRefreshRate},
      {"no refresh rate", Mode(nullptr), json::object(), kRLNoRefreshRate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadScreen(c.current, c.faults);
    SInt32 error = -1;
    RLDisplay* ref = NewScreenRef(nullptr, &error);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->WaitForVerticalRetrace(), c.expected);
    DisposeScreenRef(ref);
  }
}

TEST_F(RetraceTest, WaitSleepsUntilTheBeamReachesTheBottom) {
  RLDisplay* ref = Ref();
  ASSERT_NE(ref, nullptr);
  struct Case {
    int64_t beam;
    std::chrono::microseconds atLeast;
  };
  // The beam runs through 1230 lines a period: from line 600 to the bottom
  // about 8.1 ms, from line 1210 of the blank the rest of it and a whole
  // screen, about 16.5 ms; lower bounds only.
  for (const Case& c : {Case{600, 8100us}, Case{1210, 16400us}}) {
    SCOPED_TRACE(c.beam);
    qjv::sim::SetBeamPosition(kScreen, c.beam);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ref->WaitForVerticalRetrace(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, c.atLeast);
  }
  qjv::sim::SetBeamPosition(kScreen, -1);
}

TEST_F(RetraceTest, CallsBackOncePerFrameWithItsRefCon) {
  RLDisplay* ref = Ref();
  ASSERT_NE(ref, nullptr);
  RetraceProc* first = ref->InstallVerticalRetraceProcedure(&Callback, slots[0].refCon);
  RetraceProc* second = ref->InstallVerticalRetraceProcedure(&Callback, slots[1].refCon);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(creation_.stackSize.load(), 16384u);
  EXPECT_TRUE(Eventually([] { return slots[0].calls >= 3 && slots[1].calls >= 3; }));
  EXPECT_EQ(ref->DisposeVerticalRetraceProcedure(first), 0);
  EXPECT_EQ(ref->DisposeVerticalRetraceProcedure(second), 0);
  EXPECT_EQ(strayCalls.load(), 0);

  // A procedure without a function runs and calls nothing; null disposes
  // as nothing.
  RetraceProc* empty = ref->InstallVerticalRetraceProcedure(nullptr, 0);
  ASSERT_NE(empty, nullptr);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ref->DisposeVerticalRetraceProcedure(empty), 0);
  EXPECT_EQ(ref->DisposeVerticalRetraceProcedure(nullptr), 0);
}

TEST_F(RetraceTest, InstallsOnAFractionalRefreshRate) {
  // 59.94 Hz reads inexactly as the whole number 59; that is still a rate.
  LoadScreen(Mode(59.94));
  RLDisplay* ref = Ref();
  ASSERT_NE(ref, nullptr);
  RetraceProc* procedure = ref->InstallVerticalRetraceProcedure(&Callback, slots[0].refCon);
  ASSERT_NE(procedure, nullptr);
  EXPECT_TRUE(Eventually([] { return slots[0].calls >= 2; }));
  ref->DisposeVerticalRetraceProcedure(procedure);
}

TEST_F(RetraceTest, InstallationFailsCleanly) {
  struct Case {
    const char* what;
    json current;
    json faults;
    bool refuseTask;
    bool outOfMemory;
    int expectedCreations;
  };
  const Case cases[] = {
      {"refresh rate 0", Mode(0.0), json::object(), false, false, 0},
      {"refresh rate below one hertz", Mode(0.5), json::object(), false, false, 0},
      {"no refresh rate", Mode(nullptr), json::object(), false, false, 0},
      {"no current mode", 1, {{"no_current", true}}, false, false, 0},
      {"task creation refused", 1, json::object(), true, false, 1},
      {"no memory for the procedure", 1, json::object(), false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadScreen(c.current, c.faults);
    SInt32 error = -1;
    RLDisplay* ref = NewScreenRef(nullptr, &error);
    ASSERT_NE(ref, nullptr);
    creation_.calls = 0;
    creation_.refuse = c.refuseTask;
    if (c.outOfMemory) qjv::sim::SetAllocFailAfter(0);
    EXPECT_EQ(ref->InstallVerticalRetraceProcedure(&Callback, slots[0].refCon), nullptr);
    qjv::sim::SetAllocFailAfter(-1);
    EXPECT_EQ(creation_.calls.load(), c.expectedCreations);
    DisposeScreenRef(ref);
  }
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(slots[0].calls.load(), 0);
}

TEST_F(RetraceTest, FailsWhenTheTasksModeReadHasAlreadyFailed) {
  struct Case {
    const char* what;
    json current;
    bool loseModeAtStart;
  };
  // The rate reads fine at installation, but the task finds no usable mode:
  // a stretched one, or none at all. The constructor sees it, and the task
  // has ended before the block goes back.
  const Case cases[] = {
      {"stretched mode", Mode(60.0, 0x802), false},
      {"mode gone when the task starts", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadScreen(c.current);
    SInt32 error = -1;
    RLDisplay* ref = NewScreenRef(nullptr, &error);
    ASSERT_NE(ref, nullptr);
    creation_.entryReturned = false;
    creation_.waitForEnd = true;
    creation_.beforeStart = [&c] {
      if (c.loseModeAtStart) qjv::sim::SetFault(kScreen, "no_current", 1);
    };
    EXPECT_EQ(ref->InstallVerticalRetraceProcedure(&Callback, slots[0].refCon), nullptr);
    EXPECT_EQ(creation_.calls.exchange(0), 1);
    DisposeScreenRef(ref);
  }
  EXPECT_EQ(slots[0].calls.load(), 0);
}

TEST_F(RetraceTest, TaskThatFindsNoModeAfterInstallationNeverCallsBack) {
  RLDisplay* ref = Ref();
  ASSERT_NE(ref, nullptr);
  creation_.gated = true;
  RetraceProc* procedure = ref->InstallVerticalRetraceProcedure(&Callback, slots[0].refCon);
  ASSERT_NE(procedure, nullptr);
  qjv::sim::SetFault(kScreen, "no_current", 1);
  creation_.gateOpen = true;
  EXPECT_TRUE(Eventually([this] { return creation_.entryReturned.load(); }));
  EXPECT_EQ(slots[0].calls.load(), 0);
  // The task has ended by itself; disposal still waits for its thread.
  EXPECT_EQ(ref->DisposeVerticalRetraceProcedure(procedure), 0);
}

TEST_F(RetraceTest, NoCallbackAfterDisposal) {
  RLDisplay* ref = Ref();
  ASSERT_NE(ref, nullptr);
  RetraceProc* procedure = ref->InstallVerticalRetraceProcedure(&Callback, slots[0].refCon);
  ASSERT_NE(procedure, nullptr);
  EXPECT_TRUE(Eventually([] { return slots[0].calls >= 2; }));
  ref->DisposeVerticalRetraceProcedure(procedure);
  const int calls = slots[0].calls.load();
  std::this_thread::sleep_for(60ms);  // more than three frames
  EXPECT_EQ(slots[0].calls.load(), calls);
}

// Disposing the screen reference ends the procedures still installed
// through it, one disposed before included, and leaves another reference's
// procedure running. The ended procedure's handle stays valid: disposing it
// afterwards, through another reference, frees it.
TEST_F(RetraceTest, DisposingTheReferenceEndsItsProcedures) {
  SInt32 error = -1;
  RLDisplay* ref = NewScreenRef(nullptr, &error);
  RLDisplay* other = Ref();
  ASSERT_NE(ref, nullptr);
  ASSERT_NE(other, nullptr);
  RetraceProc* kept = ref->InstallVerticalRetraceProcedure(&Callback, slots[0].refCon);
  RetraceProc* disposed = ref->InstallVerticalRetraceProcedure(&Callback, 7);
  RetraceProc* elsewhere = other->InstallVerticalRetraceProcedure(&Callback, slots[1].refCon);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(disposed, nullptr);
  ASSERT_NE(elsewhere, nullptr);
  EXPECT_EQ(ref->DisposeVerticalRetraceProcedure(disposed), 0);
  EXPECT_TRUE(Eventually([] { return slots[0].calls >= 2 && slots[1].calls >= 2; }));

  holdMilliseconds = 5;  // a callback may be in progress when the reference goes
  DisposeScreenRef(ref);
  EXPECT_EQ(slots[0].inside.load(), 0);
  const int calls = slots[0].calls.load();
  const int otherCalls = slots[1].calls.load();
  std::this_thread::sleep_for(100ms);  // six frames
  EXPECT_EQ(slots[0].calls.load(), calls);
  EXPECT_GT(slots[1].calls.load(), otherCalls);
  holdMilliseconds = 0;
  EXPECT_EQ(other->DisposeVerticalRetraceProcedure(kept), 0);
  EXPECT_EQ(other->DisposeVerticalRetraceProcedure(elsewhere), 0);
}

// A procedure outlives neither order of disposal: disposed through another
// reference before or after the reference that installed it goes.
TEST_F(RetraceTest, AProcedureAndItsReferenceGoInEitherOrder) {
  for (bool referenceFirst : {true, false}) {
    SCOPED_TRACE(referenceFirst ? "reference first" : "procedure first");
    SInt32 error = -1;
    RLDisplay* installer = NewScreenRef(nullptr, &error);
    RLDisplay* other = NewScreenRef(nullptr, &error);
    ASSERT_NE(installer, nullptr);
    ASSERT_NE(other, nullptr);
    slots[0].calls = 0;
    RetraceProc* procedure = installer->InstallVerticalRetraceProcedure(&Callback, slots[0].refCon);
    ASSERT_NE(procedure, nullptr);
    EXPECT_TRUE(Eventually([] { return slots[0].calls >= 2; }));
    if (referenceFirst) {
      DisposeScreenRef(installer);
      EXPECT_EQ(other->DisposeVerticalRetraceProcedure(procedure), 0);
    } else {
      EXPECT_EQ(other->DisposeVerticalRetraceProcedure(procedure), 0);
      DisposeScreenRef(installer);
    }
    const int calls = slots[0].calls.load();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(slots[0].calls.load(), calls);
    DisposeScreenRef(other);
  }
}

// A callback that disposes its own procedure: that call returns, no other
// follows, and the task gives the block back itself (the sanitizer builds
// see a use after the free or a leak). The task runs before the install
// returns, so the callback learns its procedure only once the test has
// published it; it disposes at its third call or the first after that.
std::atomic<RetraceProc*> selfDisposing{nullptr};
RLDisplay* selfDisposingRef = nullptr;
std::atomic<int> selfCalls{0};
std::atomic<int> selfDisposedAt{0};

void DisposeItself(SInt32) {
  const int call = ++selfCalls;
  RetraceProc* self = selfDisposing.load();
  if (call >= 3 && self != nullptr && selfDisposedAt.load() == 0) {
    selfDisposedAt = call;
    selfDisposingRef->DisposeVerticalRetraceProcedure(self);
  }
}

TEST_F(RetraceTest, ACallbackDisposesItsOwnProcedure) {
  for (bool thenTheReference : {false, true}) {
    SCOPED_TRACE(thenTheReference ? "the reference disposed after" : "the reference kept");
    RLDisplay* ref = NewScreenRef(nullptr, nullptr);
    ASSERT_NE(ref, nullptr);
    selfCalls = 0;
    selfDisposedAt = 0;
    selfDisposing = nullptr;
    selfDisposingRef = ref;
    creation_.entryReturned = false;
    RetraceProc* installed = ref->InstallVerticalRetraceProcedure(&DisposeItself, 0);
    ASSERT_NE(installed, nullptr);
    selfDisposing = installed;
    EXPECT_TRUE(Eventually([this] { return creation_.entryReturned.load(); }));
    std::this_thread::sleep_for(60ms);
    EXPECT_GE(selfDisposedAt.load(), 3);
    EXPECT_EQ(selfCalls.load(), selfDisposedAt.load()) << "called after it disposed itself";
    if (thenTheReference) DisposeScreenRef(ref);
    // A procedure installed afterwards on the same reference still runs.
    if (!thenTheReference) {
      RetraceProc* next = ref->InstallVerticalRetraceProcedure(&Callback, slots[1].refCon);
      ASSERT_NE(next, nullptr);
      EXPECT_TRUE(Eventually([] { return slots[1].calls >= 2; }));
      DisposeScreenRef(ref);
      RLDisplay* again = NewScreenRef(nullptr, nullptr);
      EXPECT_EQ(again->DisposeVerticalRetraceProcedure(next), 0);
      DisposeScreenRef(again);
    }
  }
}

TEST_F(RetraceTest, DisposalRacingACallback) {
  RLDisplay* ref = Ref();
  ASSERT_NE(ref, nullptr);
  Slot& slot = slots[0];
  // Disposal while a callback is surely in progress: it waits for that call
  // to return, and no further call starts.
  holdMilliseconds = 15;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    RetraceProc* procedure = ref->InstallVerticalRetraceProcedure(&Callback, slot.refCon);
    ASSERT_NE(procedure, nullptr);
    ASSERT_TRUE(Eventually([&] { return slot.inside.load() == 1; }));
    ref->DisposeVerticalRetraceProcedure(procedure);
    EXPECT_EQ(slot.inside.load(), 0);
    EXPECT_EQ(slot.left.load(), slot.calls.load());
  }
  // Disposal at every phase of the frame, with short callbacks.
  holdMilliseconds = 1;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    RetraceProc* procedure = ref->InstallVerticalRetraceProcedure(&Callback, slot.refCon);
    ASSERT_NE(procedure, nullptr);
    std::this_thread::sleep_for(std::chrono::microseconds(10000 + 1700 * round));
    ref->DisposeVerticalRetraceProcedure(procedure);
    EXPECT_EQ(slot.inside.load(), 0);
    EXPECT_EQ(slot.left.load(), slot.calls.load());
  }
  const int calls = slot.calls.load();
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(slot.calls.load(), calls);
}

}  // namespace

namespace {

// Times of the callbacks on a screen whose blanks jitter and drift.
std::vector<uint64_t> callbackTimes;
std::atomic<size_t> callbackCount{0};

void RecordTime(SInt32) {
  const AbsoluteTime now = UpTime();
  const size_t index = callbackCount.load();
  if (index < callbackTimes.size()) {
    callbackTimes[index] = (static_cast<uint64_t>(now.hi) << 32) | now.lo;
    callbackCount.store(index + 1);
  }
}

TEST(RetraceOnReportedBlanks, CallbacksFollowTheScreensBlanksNotTheModesRate) {
  // 60 Hz on a clock 0.3% fast (a frame 50 us shorter: the mode's rate
  // would slip a whole 3 ms in a second), its blanks reported within
  // ±300 us.
  json screen = {{"id", kScreen}, {"modes", json::array({Mode(60.0)})}, {"current", 1}, {"vblank_lines", 30},
                 {"vblank_jitter_us", 300}, {"vblank_drift_ppm", 3000}};
  qjv::sim::LoadConfig(json{{"screens", json::array({screen})}}.dump());
  double first = 0.0;
  double period = 0.0;
  ASSERT_TRUE(qjv::sim::ConfiguredBlanks(kScreen, &first, &period));
  SInt32 error = -1;
  RLDisplay* ref = NewScreenRef(nullptr, &error);
  ASSERT_NE(ref, nullptr);
  callbackTimes.assign(200, 0);
  callbackCount = 0;
  RetraceProc* procedure = ref->InstallVerticalRetraceProcedure(&RecordTime, 0);
  ASSERT_NE(procedure, nullptr);
  EXPECT_TRUE(Eventually([] { return callbackCount.load() >= 150; }));
  ref->DisposeVerticalRetraceProcedure(procedure);
  DisposeScreenRef(ref);

  // Each callback's distance from the nearest configured blank, once the
  // loop has settled: most within the jitter, none far (a loaded machine
  // wakes some late).
  std::vector<double> distance;
  for (size_t i = 60; i < callbackCount.load(); ++i) {
    const double frames = (static_cast<double>(callbackTimes[i]) - first) / period;
    distance.push_back(std::fabs(frames - std::round(frames)) * period);
  }
  ASSERT_FALSE(distance.empty());
  std::sort(distance.begin(), distance.end());
  EXPECT_LT(distance[distance.size() / 2], 300e3);
  EXPECT_LT(distance[distance.size() * 9 / 10], 1e6);
}

}  // namespace
