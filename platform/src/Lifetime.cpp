// A program's screen changes end with the program: the originals recorded
// before the first change, the journal that keeps them on disk, and the
// restore when the process ends.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CoreGraphics.h"
#include "platform/Lifetime.h"

#include "CoreGraphicsCodes.h"
#include "DisplayCore.h"
#include "DisplayServer.h"
#include "Journal.h"
#include "Leftovers.h"
#include "LifetimeCore.h"

namespace qjv::platform {
namespace {

using journal::Journal;

struct Tracked {
  uint32_t display = 0;
  journal::Screen saved;
  bool captured = false;  // a capture of ours not yet let go
};

// Heap-allocated and never freed: the restore runs from a destructor
// function, after every object with static storage is gone.
struct State {
  std::shared_mutex gate;  // shared: a change in progress; unique: the restore
  std::mutex lock;         // the fields below
  bool closing = false;    // the restore has begun: no more changes
  bool keep = false;
  std::vector<Tracked> screens;  // in the order of their first change
  bool cursorChanged = false;
  Journal journal;
  bool journalWanted = false;  // the backend's screens outlive the process
  bool journalStored = false;
  bool journalReported = false;  // a failure to write it was reported
  std::string journalName;
  std::unique_ptr<journal::Folder> folder;
};

State& TheState() {
  static auto* state = new State;
  return *state;
}

thread_local bool restoring = false;

bool ReadRamp(const Backend& backend, uint32_t display, journal::Ramp* ramp) {
  if (backend.getGamma == nullptr) return false;
  GammaRamp read;
  if (!backend.getGamma(backend.context, display, &read).ok() || read.count() == 0) return false;
  if (read.green.size() != read.red.size() || read.blue.size() != read.red.size()) return false;
  ramp->red = std::move(read.red);
  ramp->green = std::move(read.green);
  ramp->blue = std::move(read.blue);
  return true;
}

bool ModeKeyNow(const Backend& backend, uint32_t display, uint64_t* key) {
  ModeDescription mode;
  if (!backend.currentMode(backend.context, display, &mode) || mode.key == kNoModeKey) return false;
  *key = mode.key;
  return true;
}

bool SameBits(const journal::Ramp& a, const journal::Ramp& b) {
  auto same = [](const std::vector<float>& x, const std::vector<float>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
  };
  return same(a.red, b.red) && same(a.green, b.green) && same(a.blue, b.blue);
}

// Writes the journal as it stands; the caller holds the state's lock.
void StoreJournal(State& state) {
  if (!state.journalWanted) return;
  if (!state.folder) {
    state.folder = std::make_unique<journal::Folder>(journal::DefaultFolder(), ::getuid(), true);
    state.journalName = journal::Folder::FileName(state.journal.backend, state.journal.server, state.journal.writer.pid);
  }
  std::string problem;
  if (state.folder->Store(state.journalName, state.journal, &problem)) {
    state.journalStored = true;
    return;
  }
  if (!state.journalReported) {
    state.journalReported = true;
    std::fprintf(stderr, "qjv: %s; if this program is killed, its screens stay as it left them\n", problem.c_str());
  }
}

// The screen's record, made before its first change; the caller holds the
// state's lock.
Tracked& Track(State& state, const Backend& backend, uint32_t display, bool* added) {
  for (Tracked& tracked : state.screens)
    if (tracked.display == display) return tracked;
  *added = true;
  Tracked tracked;
  tracked.display = display;
  journal::Screen& saved = tracked.saved;
  saved.key = display;
  uint64_t key = 0;
  if (backend.screenKey != nullptr && backend.screenKey(backend.context, display, &key)) saved.key = key;
  // The server's name for the display ("DUMMY0"); a bare number is one of
  // ours, which a message calls "display N".
  std::string name;
  if (backend.displayName == nullptr || !backend.displayName(backend.context, display, &name)) name.clear();
  if (name.empty() || name.find_first_not_of("0123456789") == std::string::npos)
    saved.name = "display " + (name.empty() ? std::to_string(display) : name);
  else
    saved.name = name;
  saved.hasMode = ModeKeyNow(backend, display, &saved.mode);
  saved.hasRamp = ReadRamp(backend, display, &saved.ramp);
  state.screens.push_back(std::move(tracked));
  return state.screens.back();
}

journal::Screen* InJournal(State& state, uint64_t key) {
  for (journal::Screen& screen : state.journal.screens)
    if (screen.key == key) return &screen;
  return nullptr;
}

// Records what a change is about to alter; the caller holds the state's lock.
void Record(State& state, lifetime::Change change, uint32_t display) {
  const Backend& backend = Server();
  if (!backend.connected) return;
  if (state.journal.backend.empty()) {
    state.journal.writer = journal::Self();
    state.journal.backend = backend.name;
    state.journal.server = backend.identity != nullptr ? backend.identity : "";
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    state.journal.firstChange = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    state.journalWanted = !state.journal.server.empty();
  }
  if (change == lifetime::Change::kCursor) {
    state.cursorChanged = true;
    return;
  }
  // Letting go changes nothing that needs putting back.
  if (change == lifetime::Change::kRelease) return;
  bool added = false;
  Tracked& tracked = Track(state, backend, display, &added);
  bool changed = added;
  if (change == lifetime::Change::kMode && !tracked.saved.modeChanged) {
    tracked.saved.modeChanged = true;
    changed = true;
    // The whole layout before the first switch on this server.
    if (!state.journal.layout && backend.readLayout != nullptr) {
      journal::Layout layout;
      if (backend.readLayout(backend.context, &layout)) state.journal.layout = std::move(layout);
    }
  }
  if (change == lifetime::Change::kGamma && !tracked.saved.gammaChanged) {
    tracked.saved.gammaChanged = true;
    changed = true;
  }
  // A screen of which nothing could be read (its server gone) has nothing
  // a journal could put back.
  if (!changed || (!tracked.saved.hasMode && !tracked.saved.hasRamp && !state.journal.layout)) return;
  if (journal::Screen* copy = InJournal(state, tracked.saved.key))
    *copy = tracked.saved;
  else
    state.journal.screens.push_back(tracked.saved);
  StoreJournal(state);
}

// A mode as a message names it: its size, else its key.
std::string ModeName(const Backend& backend, uint32_t display, uint64_t key) {
  std::vector<ModeDescription> modes;
  if (backend.modes != nullptr && backend.modes(backend.context, display, &modes)) {
    for (const ModeDescription& mode : modes) {
      if (mode.key != key) continue;
      return std::to_string(static_cast<long long>(mode.width.AsDouble())) + "x" +
             std::to_string(static_cast<long long>(mode.height.AsDouble()));
    }
  }
  return "mode " + std::to_string(key);
}

void Say(const std::string& line) { std::fprintf(stderr, "qjv: %s\n", line.c_str()); }

// Puts modes and ramps back through the core, one display at a time.
void RestoreThroughCore(const Backend& backend, const std::vector<Tracked>& screens, journal::Report* report) {
  for (const Tracked& tracked : screens) {
    const journal::Screen& saved = tracked.saved;
    if (saved.modeChanged && saved.hasMode) {
      uint64_t now = 0;
      if (!ModeKeyNow(backend, tracked.display, &now) || now != saved.mode) {
        const std::string mode = ModeName(backend, tracked.display, saved.mode);
        const int32_t error = CGErrorOf(core::SwitchMode(tracked.display, saved.mode));
        if (error == kCGErrorSuccess)
          report->done.push_back(saved.name + ": mode " + mode + " put back");
        else
          report->failed.push_back(saved.name + ": the switch back to " + mode + " failed (error " +
                                   std::to_string(error) + ")");
      }
    }
    if (saved.gammaChanged && saved.hasRamp && backend.setGamma != nullptr) {
      journal::Ramp now;
      if (!ReadRamp(backend, tracked.display, &now) || !SameBits(now, saved.ramp)) {
        // The display's own entries, as they were read: no resampling.
        GammaRamp ramp;
        ramp.red = saved.ramp.red;
        ramp.green = saved.ramp.green;
        ramp.blue = saved.ramp.blue;
        const int32_t error = CGErrorOf(backend.setGamma(backend.context, tracked.display, ramp));
        if (error == kCGErrorSuccess)
          report->done.push_back(saved.name + ": gamma ramp put back (" + std::to_string(ramp.count()) + " entries)");
        else
          report->failed.push_back(saved.name + ": the ramp could not be put back (error " + std::to_string(error) +
                                   ")");
      }
    }
  }
}

int Restore() {
  State& state = TheState();
  std::unique_lock<std::shared_mutex> gate(state.gate);
  std::vector<Tracked> screens;
  Journal journal;
  bool keep = false;
  bool cursor = false;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.closing) return 0;
    state.closing = true;
    screens = state.screens;
    journal = state.journal;
    keep = state.keep;
    cursor = state.cursorChanged;
  }
  journal::Report report;
  if (!screens.empty() || cursor) {
    const Backend& backend = Server();
    // The calls below are the restore's own: they pass the gate.
    restoring = true;
    if (!keep) {
      if (backend.restore != nullptr) {
        journal.screens.clear();
        for (const Tracked& tracked : screens) journal.screens.push_back(tracked.saved);
        backend.restore(backend.context, journal, &report);
      } else {
        RestoreThroughCore(backend, screens, &report);
      }
    }
    {
      std::lock_guard<std::mutex> guard(state.lock);
      screens = state.screens;  // the captures as they stand now
    }
    for (const Tracked& tracked : screens)
      if (tracked.captured) core::Release(tracked.display);
    while (core::Cursor().hidden > 0) core::ShowCursor();
    restoring = false;
  }
  for (const std::string& line : report.failed) Say("could not put back " + line);
  std::lock_guard<std::mutex> guard(state.lock);
  std::string problem;
  if (!report.failed.empty()) {
    if (state.journalStored)
      Say("the journal " + state.folder->path() + "/" + state.journalName + " is kept: `qjv restore` tries again");
  } else if (state.journalStored && !state.folder->Remove(state.journalName, &problem)) {
    Say(problem);
  }
  return static_cast<int>(report.failed.size());
}

std::atomic<bool> chosen{false};

}  // namespace

namespace lifetime {

Gate::Gate(uint32_t display, Change change) {
  if (restoring) return;
  State& state = TheState();
  lock_ = std::shared_lock<std::shared_mutex>(state.gate);
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.closing) {
    // Letting go still does no harm (a cursor shown is never refused
    // either: core::ShowCursor goes ahead whatever the gate says).
    ok_ = change == Change::kRelease;
    return;
  }
  Record(state, change, display);
}

void Captured(uint32_t display, bool captured) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  for (Tracked& tracked : state.screens)
    if (tracked.display == display) tracked.captured = captured;
}

bool Restoring() { return restoring; }

void Forget() {
  State& state = TheState();
  std::unique_lock<std::shared_mutex> gate(state.gate);
  std::lock_guard<std::mutex> guard(state.lock);
  state.screens.clear();
  state.cursorChanged = false;
  state.journal.screens.clear();
  state.journal.layout.reset();
  if (state.journalStored) state.folder->Remove(state.journalName, nullptr);
  state.journalStored = false;
}

void NoteChosen() { chosen.store(true); }

}  // namespace lifetime

int RestoreProgramChanges() {
  const int failures = Restore();
  if (chosen.load()) {
    const Backend& backend = Server();
    if (backend.finish != nullptr) backend.finish(backend.context);
  }
  return failures;
}

void KeepProgramChanges(bool keep) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.keep = keep;
}

namespace {

// The end of the process: a destructor function of this library runs after
// every object with static storage (the host's and the plug-in's included)
// has been destroyed, so the plug-in's own fade back has run and been seen.
__attribute__((destructor)) void AtProcessEnd() {
  if (chosen.load()) RestoreProgramChanges();
}

}  // namespace
}  // namespace qjv::platform
