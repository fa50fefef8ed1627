// No change without a way back: before a program's first change to a
// display, its original is recorded and the journal holding it is on disk;
// a change whose original cannot be recorded is refused and changes nothing;
// the journal is synced before it takes its name, once per growth of what
// must be put back; kept changes leave no journal; at the end only what is
// still as the program left it goes back. The process's backend is a small
// journaling table of this test's; each case runs in a child of its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "../common/FailingNew.h"
#include "DisplayServer.h"
#include "Journal.h"
#include "Leftovers.h"
#include "LifetimeCore.h"
#include "platform/CoreGraphics.h"
#include "platform/Lifetime.h"

// The sweeps below fail one allocation at a time (FailingNew.h); the fake's
// own bookkeeping (what it was asked, whether a journal is on disk) is the
// test's, not the server's, and is never made to fail.
using qjv::test::Unarmed;

namespace {

using namespace qjv::platform;
namespace fs = std::filesystem;

// Two displays with two modes each and 16-entry ramps; faults at will.
struct Fake {
  std::mutex lock;
  uint64_t generation = 1;
  ModeKey current[2] = {1, 5};
  GammaRamp ramps[2];
  bool failLayout = false, failGamma = false, failInstance = false;
  std::vector<std::string> calls;  // the changes the server was asked for
  std::string folder;              // where the journal must be before a change
  // The next ramp set by the program (not by the restore) is held inside the
  // server until the restore is seen waiting for it.
  bool holdNextSet = false;
  bool setHeld = false, restoreWaits = false;
  std::condition_variable changed;  // with `lock`
};

Fake& TheFake() {
  static Fake fake;
  return fake;
}

Fake& Of(void* context) { return *static_cast<Fake*>(context); }

bool Known(uint32_t display) { return display == 1 || display == 2; }

// Whether a journal is on disk in the folder now.
bool JournalOnDisk(const std::string& folder) {
  if (folder.empty() || !fs::is_directory(folder)) return false;
  for (const auto& item : fs::directory_iterator(folder))
    if (item.path().extension() == ".journal") return true;
  return false;
}

void List(void*, std::vector<DisplayEntry>* displays) { *displays = {{1, true, true}, {2, true, false}}; }

uint64_t Generation(void* context) {
  std::lock_guard<std::mutex> guard(Of(context).lock);
  return Of(context).generation;
}

bool Bounds(void*, uint32_t display, DisplayBounds* bounds) {
  if (!Known(display)) return false;
  *bounds = display == 1 ? DisplayBounds{0, 0, 800, 600} : DisplayBounds{800, 0, 1024, 768};
  return true;
}

ModeDescription Mode(ModeKey key) {
  ModeDescription mode;
  mode.key = key;
  mode.mode = ModeValue::Integer(static_cast<int64_t>(key));
  mode.width = ModeValue::Integer(640 + 160 * static_cast<int64_t>(key));
  mode.height = ModeValue::Integer(480 + 120 * static_cast<int64_t>(key));
  mode.refreshRate = ModeValue::Float(60.0);
  mode.bitsPerPixel = ModeValue::Integer(32);
  mode.flags.safe = true;
  return mode;
}

bool Current(void* context, uint32_t display, ModeDescription* mode) {
  if (!Known(display)) return false;
  std::lock_guard<std::mutex> guard(Of(context).lock);
  *mode = Mode(Of(context).current[display - 1]);
  return true;
}

bool Modes(void*, uint32_t display, std::vector<ModeDescription>* modes) {
  if (!Known(display)) return false;
  *modes = display == 1 ? std::vector<ModeDescription>{Mode(1), Mode(2)}
                        : std::vector<ModeDescription>{Mode(5), Mode(6)};
  return true;
}

Result Switch(void* context, uint32_t display, ModeKey key) {
  Fake& fake = Of(context);
  const Unarmed unarmed;
  std::lock_guard<std::mutex> guard(fake.lock);
  fake.calls.push_back("switch " + std::to_string(display) + " to " + std::to_string(key) +
                       (JournalOnDisk(fake.folder) ? "" : " without a journal"));
  fake.current[display - 1] = key;
  ++fake.generation;
  return Status::kOk;
}

uint32_t GammaSize(void*, uint32_t display) { return Known(display) ? 16 : 0; }

Result GetGamma(void* context, uint32_t display, GammaRamp* ramp) {
  if (!Known(display)) return Status::kUnknownDisplay;
  std::lock_guard<std::mutex> guard(Of(context).lock);
  if (Of(context).failGamma) return Status::kRefused;
  *ramp = Of(context).ramps[display - 1];
  return Status::kOk;
}

Result SetGamma(void* context, uint32_t display, const GammaRamp& ramp) {
  if (!Known(display)) return Status::kUnknownDisplay;
  Fake& fake = Of(context);
  const Unarmed unarmed;
  std::unique_lock<std::mutex> guard(fake.lock);
  if (fake.holdNextSet && !lifetime::Restoring()) {
    fake.holdNextSet = false;
    fake.setHeld = true;
    fake.changed.notify_all();
    // A bound for a restore that never waits (a fault), not a timing.
    fake.changed.wait_for(guard, std::chrono::seconds(20), [&] { return fake.restoreWaits; });
  }
  fake.calls.push_back("gamma " + std::to_string(display) + (JournalOnDisk(fake.folder) ? "" : " without a journal"));
  fake.ramps[display - 1] = ramp;
  return Status::kOk;
}

bool Instance(void* context, std::string* instance) {
  std::lock_guard<std::mutex> guard(Of(context).lock);
  if (Of(context).failInstance) return false;
  *instance = "run-1";
  return true;
}

bool ScreenKey(void*, uint32_t display, uint64_t* key) {
  *key = display + 100;
  return Known(display);
}

bool ReadLayout(void* context, journal::Layout* layout) {
  Fake& fake = Of(context);
  std::lock_guard<std::mutex> guard(fake.lock);
  if (fake.failLayout) return false;
  layout->displays = {journal::Placement{101, "one", true, fake.current[0], 0, 0, 0},
                      journal::Placement{102, "two", true, fake.current[1], 800, 0, 0}};
  layout->blob = journal::Blob{1, "fake"};
  return true;
}

const Backend& Table() {
  static const Backend table{
      .name = "jfake",
      .context = &TheFake(),
      .connected = true,
      .listDisplays = List,
      .generation = Generation,
      .bounds = Bounds,
      .currentMode = Current,
      .modes = Modes,
      .switchMode = Switch,
      .gammaSize = GammaSize,
      .getGamma = GetGamma,
      .setGamma = SetGamma,
      .identity = "jfake:0",
      .instance = Instance,
      .screenKey = ScreenKey,
      .readLayout = ReadLayout,
  };
  return table;
}

// Fails the child with a message on stderr, which the death test shows.
#define CHILD_EXPECT(condition)                                \
  do {                                                         \
    if (!(condition)) {                                        \
      std::fprintf(stderr, "child: failed: %s\n", #condition); \
      std::_Exit(2);                                           \
    }                                                          \
  } while (0)

// Folders of the test's own for the runtime and state homes; the default
// journal folder is made unusable (a symbolic link) when asked.
std::string Scratch(bool runtimeUnusable) {
  const std::string base = ::testing::TempDir() + "qjv-change-journal-" + std::to_string(::getpid());
  fs::remove_all(base);
  fs::create_directories(base + "/run");
  fs::create_directories(base + "/state");
  ::chmod((base + "/run").c_str(), 0700);
  if (runtimeUnusable) {
    fs::create_directories(base + "/elsewhere");
    fs::create_symlink(base + "/elsewhere", base + "/run/qjv");
  }
  ::setenv("XDG_RUNTIME_DIR", (base + "/run").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (base + "/state").c_str(), 1);
  if (!UseBackendTable(Table())) std::_Exit(3);
  TheFake().folder = base + (runtimeUnusable ? "/state/qjv" : "/run/qjv");
  return base;
}

void Dim(CGDirectDisplayID display) {
  float table[256];
  for (int k = 0; k < 256; ++k) table[k] = static_cast<float>(k) / 510.0f;
  CGSetDisplayTransferByTable(display, 256, table, table, table);
}

CGError SwitchTo(CGDirectDisplayID display, CFIndex index) {
  CFArrayRef modes = CGDisplayAvailableModes(display);
  return CGDisplaySwitchToMode(display, static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(modes, index)));
}

GammaRamp Identity16() {
  GammaRamp ramp;
  ramp.resize(16);
  for (uint32_t k = 0; k < 16; ++k) ramp.red[k] = ramp.green[k] = ramp.blue[k] = static_cast<float>(k) / 15.0f;
  return ramp;
}

// Every file call the journal makes, in order.
std::vector<std::string>& FileCalls() {
  static std::vector<std::string> calls;
  return calls;
}
int tempFd = -1;
int OpenAt(int folder, const char* name, int flags, mode_t mode) {
  const int fd = ::openat(folder, name, flags, mode);
  if (std::string(name).find(".tmp") != std::string::npos) tempFd = fd;
  FileCalls().push_back("open");
  return fd;
}
ssize_t Write(int fd, const void* data, size_t size) {
  FileCalls().push_back("write");
  return ::write(fd, data, size);
}
int Sync(int fd) {
  FileCalls().push_back(fd == tempFd ? "sync the journal" : "sync the folder");
  return ::fsync(fd);
}
int Rename(int from, const char* name, int to, const char* newName) {
  FileCalls().push_back("rename");
  return ::renameat(from, name, to, newName);
}
int Unlink(int folder, const char* name, int flags) {
  const int result = ::unlinkat(folder, name, flags);
  if (result == 0) FileCalls().push_back("remove");
  return result;
}
const journal::FileLayer kWatched = {OpenAt, Write, Sync, Rename, Unlink};

size_t Syncs() {
  size_t count = 0;
  for (const std::string& call : FileCalls()) count += call.rfind("sync", 0) == 0;
  return count;
}

void TheJournalIsSyncedOnDiskBeforeTheFirstChangeAndASwitchCostsTwoSyncs() {
  Scratch(false);
  TheFake().ramps[0] = TheFake().ramps[1] = Identity16();
  journal::SetFileLayer(&kWatched);
  CHILD_EXPECT(CGDisplayCapture(1) == kCGErrorSuccess);
  CHILD_EXPECT(FileCalls().empty());  // a capture ends with the process: nothing to journal
  CHILD_EXPECT(SwitchTo(1, 1) == kCGErrorSuccess);
  // Written under a temporary name, synced, then renamed into place.
  const std::vector<std::string> store = {"open", "write", "sync the journal", "rename", "sync the folder"};
  CHILD_EXPECT(FileCalls() == store);
  CHILD_EXPECT(Syncs() == 2);
  // Nothing more to put back: no more writes.
  CHILD_EXPECT(SwitchTo(1, 0) == kCGErrorSuccess);
  CHILD_EXPECT(SwitchTo(1, 1) == kCGErrorSuccess);
  CHILD_EXPECT(FileCalls().size() == store.size());
  // A ramp is something more to put back: written once more, then never
  // again however often the ramp changes.
  Dim(2);
  Dim(2);
  CHILD_EXPECT(Syncs() == 4);
  CHILD_EXPECT(TheFake().calls ==
               (std::vector<std::string>{"switch 1 to 2", "switch 1 to 1", "switch 1 to 2", "gamma 2", "gamma 2"}));
  FileCalls().clear();
  CHILD_EXPECT(RestoreProgramChanges() == 0);
  // Removed at the end without a sync.
  CHILD_EXPECT(FileCalls() == std::vector<std::string>{"remove"});
  CHILD_EXPECT(TheFake().current[0] == 1);
  CHILD_EXPECT(TheFake().ramps[1] == Identity16());
  CHILD_EXPECT(!JournalOnDisk(TheFake().folder));
  std::_Exit(0);
}

TEST(ChangeJournalDeathTest, TheJournalIsSyncedOnDiskBeforeTheFirstChangeAndASwitchCostsTwoSyncs) {
  EXPECT_EXIT(TheJournalIsSyncedOnDiskBeforeTheFirstChangeAndASwitchCostsTwoSyncs(), ::testing::ExitedWithCode(0),
              "");
}

// What cannot be recorded is not changed: the server is never asked, the
// change answers an error, and one line says why.
void RefusedWhenTheOriginalCannotBeRecorded(int fault) {
  const std::string base = Scratch(false);
  TheFake().ramps[0] = TheFake().ramps[1] = Identity16();
  if (fault == 0) TheFake().failLayout = true;
  if (fault == 1) TheFake().failGamma = true;
  if (fault == 2) TheFake().failInstance = true;
  if (fault == 3) {
    // Neither the runtime folder nor the one under home can hold a journal.
    fs::create_symlink(base + "/run", base + "/run/qjv");
    fs::remove_all(base + "/state");
    std::ofstream(base + "/state") << "a file";
  }
  if (fault != 1) CHILD_EXPECT(SwitchTo(1, 1) != kCGErrorSuccess);
  float table[256];
  for (int k = 0; k < 256; ++k) table[k] = 0.5f;
  if (fault != 0) CHILD_EXPECT(CGSetDisplayTransferByTable(2, 256, table, table, table) != kCGErrorSuccess);
  CHILD_EXPECT(TheFake().calls.empty());
  CHILD_EXPECT(TheFake().current[0] == 1);
  CHILD_EXPECT(TheFake().ramps[1] == Identity16());
  CHILD_EXPECT(!JournalOnDisk(base + "/run/qjv") && !JournalOnDisk(base + "/state/qjv"));
  CHILD_EXPECT(RestoreProgramChanges() == 0);
  std::_Exit(0);
}

TEST(ChangeJournalDeathTest, AChangeWhoseOriginalCannotBeRecordedIsRefusedAndChangesNothing) {
  const struct {
    const char* what;
    const char* said;
  } cases[] = {
      {"the layout cannot be read", "display 1: the mode was not switched: the layout of the screens could not be read"},
      {"the ramp cannot be read", "display 2: the gamma was not changed: its gamma ramp could not be read"},
      {"the server cannot be marked", "the display server could not be marked for the journal"},
      {"no folder can hold the journal", "no journal could be written"},
  };
  for (int fault = 0; fault < 4; ++fault) {
    SCOPED_TRACE(cases[fault].what);
    EXPECT_EXIT(RefusedWhenTheOriginalCannotBeRecorded(fault), ::testing::ExitedWithCode(0), cases[fault].said);
  }
}

// Another user's /tmp/qjv-UID (here: a runtime folder that is a symbolic
// link) does not turn journaling off: the journal goes under the user's
// home, and `qjv restore` looks there too.
void TheJournalGoesUnderHomeWhenTheRuntimeFolderCannotBeUsed() {
  const std::string base = Scratch(true);
  CHILD_EXPECT(SwitchTo(1, 1) == kCGErrorSuccess);
  CHILD_EXPECT(TheFake().calls == std::vector<std::string>{"switch 1 to 2"});
  CHILD_EXPECT(JournalOnDisk(base + "/state/qjv"));
  CHILD_EXPECT(fs::is_empty(base + "/elsewhere"));
  std::_Exit(0);
}

TEST(ChangeJournalDeathTest, TheJournalGoesUnderHomeWhenTheRuntimeFolderCannotBeUsed) {
  EXPECT_EXIT(TheJournalGoesUnderHomeWhenTheRuntimeFolderCannotBeUsed(), ::testing::ExitedWithCode(0),
              "is a symbolic link; not used; journals go to .*/state/qjv");
}

// A change the program keeps is never put back: with --keep-changes there
// is no journal for `qjv restore` or the next program to act on.
void KeptChangesLeaveNoJournal() {
  const std::string base = Scratch(false);
  KeepProgramChanges(true);
  CHILD_EXPECT(SwitchTo(1, 1) == kCGErrorSuccess);
  CHILD_EXPECT(!JournalOnDisk(base + "/run/qjv"));
  KeepProgramChanges(false);
  CHILD_EXPECT(JournalOnDisk(base + "/run/qjv"));
  KeepProgramChanges(true);
  CHILD_EXPECT(!JournalOnDisk(base + "/run/qjv"));
  CHILD_EXPECT(RestoreProgramChanges() == 0);
  CHILD_EXPECT(TheFake().current[0] == 2);
  std::_Exit(0);
}

TEST(ChangeJournalDeathTest, KeptChangesLeaveNoJournal) {
  EXPECT_EXIT(KeptChangesLeaveNoJournal(), ::testing::ExitedWithCode(0), "");
}

// Another client's change after this program's stays: the mode it switched
// to and the ramp it set are not taken for this program's.
void OnlyWhatIsStillAsTheProgramLeftItGoesBack() {
  Scratch(false);
  TheFake().ramps[0] = TheFake().ramps[1] = Identity16();
  CHILD_EXPECT(SwitchTo(1, 1) == kCGErrorSuccess);
  CHILD_EXPECT(SwitchTo(2, 1) == kCGErrorSuccess);
  Dim(1);
  Dim(2);
  GammaRamp other = Identity16();
  other.red[3] = 0.75f;
  {
    std::lock_guard<std::mutex> guard(TheFake().lock);
    TheFake().current[0] = 1;  // back to the original, by someone else
    TheFake().ramps[1] = other;
    ++TheFake().generation;
  }
  TheFake().calls.clear();
  CHILD_EXPECT(RestoreProgramChanges() == 0);
  // Display 2's mode and display 1's ramp are still as the program left
  // them and go back; the others are left as the other client set them.
  CHILD_EXPECT(TheFake().calls == (std::vector<std::string>{"gamma 1", "switch 2 to 5"}));
  CHILD_EXPECT(TheFake().ramps[1] == other);
  std::_Exit(0);
}

TEST(ChangeJournalDeathTest, OnlyWhatIsStillAsTheProgramLeftItGoesBack) {
  EXPECT_EXIT(OnlyWhatIsStillAsTheProgramLeftItGoesBack(), ::testing::ExitedWithCode(0),
              "display 2: its ramp was changed by another client since; left as it is");
}

// Journals left by several programs go back the latest first change first,
// whichever program started first: the first to change a screen holds what
// it was before any of them, and that is what it ends with.
TEST(ChangeJournal, LeftoversGoBackTheLatestFirstChangeFirst) {
  journal::Journal startedFirst, startedLater;
  startedFirst.writer.startTime = 100;
  startedFirst.firstChange = 2000;  // changed second
  startedLater.writer.startTime = 200;
  startedLater.firstChange = 1000;  // changed first
  EXPECT_TRUE(RestoredBefore(startedFirst, startedLater));
  EXPECT_FALSE(RestoredBefore(startedLater, startedFirst));
  startedFirst.firstChange = startedLater.firstChange;
  EXPECT_TRUE(RestoredBefore(startedLater, startedFirst)) << "at one time, the later start first";
}

// The signal thread's case: the restore runs on another thread while the
// program's thread is in the middle of a ramp change. The change is held
// inside the server until the restore has found it in progress and waits for
// it; then it ends, the restore puts the original back after it, and the
// program's next change is refused.
void ARestoreFromAnotherThreadStopsAFadeInProgress() {
  Scratch(false);
  TheFake().ramps[0] = TheFake().ramps[1] = Identity16();
  lifetime::SetRestoreWaitsHook([] {
    std::lock_guard<std::mutex> guard(TheFake().lock);
    TheFake().restoreWaits = true;
    TheFake().changed.notify_all();
  });
  {
    std::lock_guard<std::mutex> guard(TheFake().lock);
    TheFake().holdNextSet = true;
  }
  std::atomic<int> steps{0};
  std::thread fade([&steps] {
    float table[16];
    for (int step = 1;; ++step) {
      for (int k = 0; k < 16; ++k) table[k] = static_cast<float>(k) / 15.0f / static_cast<float>(step + 1);
      if (CGSetDisplayTransferByTable(2, 16, table, table, table) == kCGErrorCannotComplete) return;
      steps.fetch_add(1);
    }
  });
  {
    std::unique_lock<std::mutex> guard(TheFake().lock);
    TheFake().changed.wait(guard, [] { return TheFake().setHeld; });
  }
  int failures = -1;
  std::thread restore([&failures] { failures = RestoreProgramChanges(); });
  restore.join();
  fade.join();
  CHILD_EXPECT(TheFake().restoreWaits);  // it found the change in progress
  CHILD_EXPECT(failures == 0);
  CHILD_EXPECT(steps.load() == 1);  // the held step; the next was refused
  // The held step reached the server first; the original came after it.
  CHILD_EXPECT(TheFake().calls == (std::vector<std::string>{"gamma 2", "gamma 2"}));
  CHILD_EXPECT(TheFake().ramps[1] == Identity16());
  std::_Exit(0);
}

TEST(ChangeJournalDeathTest, ARestoreFromAnotherThreadStopsAFadeInProgress) {
  EXPECT_EXIT(ARestoreFromAnotherThreadStopsAFadeInProgress(), ::testing::ExitedWithCode(0), "");
}

// One failed allocation at every point of a first change, and of the
// restore at the end: each run (a child of its own) ends normally, and
// either the change went through with the journal on disk holding the
// original, or it failed and nothing changed; the restore either puts
// everything back and removes the journal, or keeps the journal. Never
// terminate (a JSON value's destructor allocates, for one).
enum class Swept { kSwitch, kGamma, kRestore };

// Arms the Nth allocation of `body` to fail; true when `body` reached it.
template <class Body>
bool FailingAt(long n, Body&& body) {
  qjv::test::ArmNewFailure(n);
  body();
  return qjv::test::DisarmNewFailure();
}

// The journal on disk in the folder, which must be one that parses.
std::vector<journal::Folder::Entry> Journals(const std::string& folder) {
  return journal::Folder(folder, ::getuid(), false).List();
}

void OneFailedAllocation(Swept swept, long n) {
  const std::string base = Scratch(false);
  const std::string folder = base + "/run/qjv";
  TheFake().ramps[0] = TheFake().ramps[1] = Identity16();
  float table[16];
  for (int k = 0; k < 16; ++k) table[k] = static_cast<float>(k) / 30.0f;
  CFArrayRef modes = CGDisplayAvailableModes(1);
  CHILD_EXPECT(modes != nullptr);
  const auto wanted = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(modes, 1));
  bool reached = false;
  if (swept == Swept::kRestore) {
    CHILD_EXPECT(CGDisplaySwitchToMode(1, wanted) == kCGErrorSuccess);
    CHILD_EXPECT(CGSetDisplayTransferByTable(2, 16, table, table, table) == kCGErrorSuccess);
    int failures = 0;
    reached = FailingAt(n, [&] { failures = RestoreProgramChanges(); });
    const auto left = Journals(folder);
    if (failures == 0) {
      CHILD_EXPECT(TheFake().current[0] == 1);
      CHILD_EXPECT(TheFake().ramps[1] == Identity16());
      CHILD_EXPECT(left.empty());
    } else {
      CHILD_EXPECT(left.size() == 1 && left[0].ok);
    }
    std::_Exit(reached ? 0 : 10);
  }
  CGError error = kCGErrorSuccess;
  reached = FailingAt(n, [&] {
    error = swept == Swept::kSwitch ? CGDisplaySwitchToMode(1, wanted)
                                    : CGSetDisplayTransferByTable(2, 16, table, table, table);
  });
  const auto journals = Journals(folder);
  if (error == kCGErrorSuccess) {
    CHILD_EXPECT(TheFake().calls.size() == 1 && TheFake().calls[0].find("without a journal") == std::string::npos);
    CHILD_EXPECT(journals.size() == 1 && journals[0].ok);
    const journal::Journal& kept = journals[0].journal;
    CHILD_EXPECT(kept.screens.size() == 1);
    if (swept == Swept::kSwitch) {
      CHILD_EXPECT(kept.screens[0].modeChanged && kept.screens[0].hasMode && kept.screens[0].mode == 1);
      CHILD_EXPECT(kept.layout && kept.layout->displays.size() == 2);
    } else {
      CHILD_EXPECT(kept.screens[0].gammaChanged && kept.screens[0].hasRamp);
      CHILD_EXPECT(kept.screens[0].ramp.red == Identity16().red);
    }
    CHILD_EXPECT(RestoreProgramChanges() == 0);
    CHILD_EXPECT(TheFake().current[0] == 1);
    CHILD_EXPECT(TheFake().ramps[1] == Identity16());
  } else {
    CHILD_EXPECT(TheFake().calls.empty());
    CHILD_EXPECT(TheFake().current[0] == 1);
    CHILD_EXPECT(TheFake().ramps[1] == Identity16());
    // A change that failed after it was journaled leaves a journal of the
    // screens as they are, which the end removes.
    CHILD_EXPECT(journals.empty() || (journals.size() == 1 && journals[0].ok));
    CHILD_EXPECT(RestoreProgramChanges() == 0);
    CHILD_EXPECT(Journals(folder).empty());
  }
  std::_Exit(reached ? 0 : 10);
}

TEST(ChangeJournal, NoSingleFailedAllocationLeavesAChangeWithoutItsJournalOrEndsTheProcess) {
  const std::string said = ::testing::TempDir() + "qjv-change-journal-said-" + std::to_string(::getpid());
  for (const Swept swept : {Swept::kSwitch, Swept::kGamma, Swept::kRestore}) {
    long n = 1;
    for (;; ++n) {
      // The child's lines (a refusal, a kept journal) are shown only when it
      // fails.
      const qjv::test::ChildEnd end = qjv::test::InChild(said, [&] { OneFailedAllocation(swept, n); });
      ASSERT_NE(end.status, -1) << "no child process";
      const int status = end.status;
      const std::string where =
          "allocation " + std::to_string(n) + " of sweep " + std::to_string(static_cast<int>(swept)) + ": " + end.said;
      ASSERT_TRUE(WIFEXITED(status)) << where << "ended with signal " << WTERMSIG(status);
      if (WEXITSTATUS(status) == 10) break;
      ASSERT_EQ(WEXITSTATUS(status), 0) << where;
      ASSERT_LT(n, 100000);
    }
    EXPECT_GT(n, 10) << "sweep " << static_cast<int>(swept) << " reached almost no allocation";
  }
}

}  // namespace
