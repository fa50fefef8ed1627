// A program's screen changes end with the program: the originals recorded
// before the first change, the journal that keeps them on disk, and the
// restore when the process ends.
//
// No change goes ahead before what it alters is recorded: the display's
// mode (and, before the first switch, the whole layout) or its ramp is read,
// and where the backend's screens outlive the process the journal holding
// it is on disk. When either fails, the change is refused with a line that
// says why, and nothing is changed.
//
// At the end only what is still as this program left it goes back: a
// display another client changed since keeps that change. Where the other
// client is a program that still runs with a journal of its own, this
// program's original is handed to it (the journal stays, naming it as the
// heir), and that program puts it back when it ends.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Diagnostics.h"
#include "platform/CoreGraphics.h"
#include "platform/Diagnostics.h"
#include "platform/Lifetime.h"

#include "CoreGraphicsCodes.h"
#include "DisplayCore.h"
#include "DisplayServer.h"
#include "Journal.h"
#include "Leftovers.h"
#include "LifetimeCore.h"
#include "ModeArithmetic.h"

namespace qjv::platform {
namespace {

using journal::Journal;

struct Tracked {
  uint32_t display = 0;
  journal::Screen saved;
  bool captured = false;  // a capture of ours not yet let go
  // What this program left on the display: its last switch, its last ramp.
  bool leftMode = false;
  uint64_t leftModeKey = 0;
  bool leftRamp = false;
  GammaRamp leftRampValue;
  // The last ramp could not be kept (out of memory): the end cannot tell
  // whether the display is still as the program left it, and puts it back.
  bool leftRampLost = false;
  // While the program ends: another client has changed the mode (ramp)
  // since, so the program's own put-backs leave it alone.
  bool yieldedMode = false;
  bool yieldedRamp = false;
  // A mode before the first change that no switch can name (the display
  // lists no such mode): what it was, so that the end can say it stayed.
  bool unnamedMode = false;
  ModeDescription before;
};

// Heap-allocated and never freed: the restore runs from a destructor
// function, after every object with static storage is gone.
struct State {
  std::shared_mutex gate;  // shared: a change in progress; unique: the restore
  std::mutex lock;         // the fields below
  bool closing = false;    // the restore has begun: no more changes
  // The restore is waiting for the change in progress: a change that starts
  // now is refused without joining the gate (readers go first on the shared
  // mutex, so a thread fading in a loop would otherwise get in again and again
  // before the restore).
  std::atomic<bool> restoreWaiting{false};
  bool ending = false;     // the program is ending: its own put-backs only
  bool keep = false;
  std::vector<Tracked> screens;  // in the order of their first change
  bool cursorChanged = false;
  Journal journal;
  bool journalWanted = false;  // the backend's screens outlive the process
  bool journalStored = false;
  std::string journalName;
  std::unique_ptr<journal::Folder> folder;
  std::set<std::pair<uint32_t, int>> refusalsSaid;  // a refusal is said once per display and kind
  // What a kept end shows on a display a client still holds faded.
  std::map<uint32_t, GammaRamp> atKeptEnd;
};

State& TheState() {
  static auto* state = new State;
  return *state;
}

thread_local bool restoring = false;

void Say(const std::string& line) { Report(line); }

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

// Whether a ramp read from the display is the one installed, as the server
// keeps it (16-bit entries).
bool SameEntries(const journal::Ramp& now, const GammaRamp& left) {
  auto same = [](const std::vector<float>& x, const std::vector<float>& y) {
    if (x.size() != y.size()) return false;
    for (size_t k = 0; k < x.size(); ++k)
      if (RampEntry(x[k]) != RampEntry(y[k])) return false;
    return true;
  };
  return same(now.red, left.red) && same(now.green, left.green) && same(now.blue, left.blue);
}

uint64_t RealtimeNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// The journal folder of this process: the default one, else the fallback
// under the user's home. Null with `problem` set when neither can be used.
journal::Folder* JournalFolder(State& state, std::string* problem) {
  if (state.folder && state.folder->usable()) return state.folder.get();
  std::string problems;
  for (const std::string& path : journal::Folders()) {
    if (path != journal::DefaultFolder()) journal::MakeParents(path);
    auto folder = std::make_unique<journal::Folder>(path, ::getuid(), true);
    if (folder->usable()) {
      if (!problems.empty()) Say(problems + "; journals go to " + path);
      state.folder = std::move(folder);
      return state.folder.get();
    }
    problems += (problems.empty() ? "" : "; ") + folder->problem();
  }
  *problem = problems;
  return nullptr;
}

// Writes `journal` as this process's journal; the caller holds the state's
// lock.
bool StoreJournal(State& state, const Journal& journal, std::string* problem) {
  journal::Folder* folder = JournalFolder(state, problem);
  if (folder == nullptr) return false;
  if (state.journalName.empty())
    state.journalName = journal::Folder::FileName(journal.backend, journal.server, journal.writer.pid);
  if (!folder->Store(state.journalName, journal, problem)) return false;
  state.journalStored = true;
  return true;
}

void RemoveJournal(State& state) {
  std::string problem;
  if (state.journalStored && !state.folder->Remove(state.journalName, &problem)) Say(problem);
  state.journalStored = false;
}

// The screen's record, made at its first change; the caller holds the
// state's lock.
Tracked& Track(State& state, const Backend& backend, uint32_t display) {
  for (Tracked& tracked : state.screens)
    if (tracked.display == display) return tracked;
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
  state.screens.push_back(std::move(tracked));
  return state.screens.back();
}

void Upsert(Journal* journal, const journal::Screen& screen) {
  for (journal::Screen& entry : journal->screens) {
    if (entry.key != screen.key) continue;
    entry = screen;
    return;
  }
  journal->screens.push_back(screen);
}

// Records what a change is about to alter; the caller holds the state's
// lock. False, with the reason in `problem`, when the original could not be
// read or journaled: the change must not go ahead. Nothing is recorded then.
bool Record(State& state, lifetime::Change change, uint32_t display, std::string* problem) {
  const Backend& backend = Server();
  if (!backend.connected) return true;  // the change itself fails
  if (state.journal.backend.empty()) {
    state.journal.writer = journal::Self();
    state.journal.backend = backend.name;
    state.journal.server = backend.identity != nullptr ? backend.identity : "";
    state.journalWanted = !state.journal.server.empty();
  }
  if (change == lifetime::Change::kCursor) {
    state.cursorChanged = true;
    return true;
  }
  // Letting go changes nothing that needs putting back.
  if (change == lifetime::Change::kRelease) return true;
  Tracked& tracked = Track(state, backend, display);
  // A capture ends with the process, on every backend.
  if (change == lifetime::Change::kCapture) return true;
  const bool mode = change == lifetime::Change::kMode;
  if (mode ? tracked.saved.modeChanged : tracked.saved.gammaChanged) return true;
  journal::Screen saved = tracked.saved;
  Journal next = state.journal;
  if (mode) {
    ModeDescription current;
    if (!backend.currentMode(backend.context, display, &current)) {
      *problem = "its current mode could not be read";
      return false;
    }
    // A current mode that is not listed has no key to switch back to; the
    // whole layout (where the backend keeps one) still has it.
    saved.hasMode = current.key != kNoModeKey;
    saved.mode = saved.hasMode ? current.key : 0;
    if (!saved.hasMode) {
      tracked.unnamedMode = true;
      tracked.before = current;
    }
    saved.modeChanged = true;
    // The whole layout before the first switch on this server.
    if (!next.layout && backend.readLayout != nullptr) {
      journal::Layout layout;
      if (!backend.readLayout(backend.context, &layout)) {
        *problem = "the layout of the screens could not be read";
        return false;
      }
      next.layout = std::move(layout);
    }
  } else {
    // A backend without a ramp to read answers with the last ramp installed
    // (none yet): there is nothing of the server's to keep.
    // Nor has a display without a usable ramp, whose ramp a set leaves as
    // it is.
    const bool rampless = backend.gammaSize != nullptr && backend.gammaSize(backend.context, display) == 0;
    if (backend.getGamma != nullptr && !rampless) {
      if (!ReadRamp(backend, display, &saved.ramp)) {
        *problem = "its gamma ramp could not be read";
        return false;
      }
      saved.hasRamp = true;
    }
    saved.gammaChanged = true;
  }
  if (next.firstChange == 0) next.firstChange = RealtimeNanoseconds();
  Upsert(&next, saved);
  // A ramp the backend cannot read (a compositor that puts its own back when
  // the client goes) gives a journal nothing to put back.
  const bool restorable = mode || saved.hasRamp;
  // The server's run is named even while changes are kept: a journal
  // written later (the program no longer keeping them) needs it.
  if (state.journalWanted && next.instance.empty() && backend.instance != nullptr &&
      !backend.instance(backend.context, &next.instance)) {
    *problem = "the display server could not be marked for the journal";
    return false;
  }
  if (state.journalWanted && !state.keep && restorable) {
    std::string why;
    if (!StoreJournal(state, next, &why)) {
      *problem = "no journal could be written (" + why + ")";
      return false;
    }
  }
  state.journal = std::move(next);
  tracked.saved = std::move(saved);
  return true;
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

// A mode as a message names it from its description: "1280x720 at 30 Hz".
std::string Described(const ModeDescription& mode) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.2f", mode.refreshRate.AsDouble());
  std::string hz = rate;
  while (hz.back() == '0') hz.pop_back();
  if (hz.back() == '.') hz.pop_back();
  return std::to_string(static_cast<long long>(mode.width.AsDouble())) + "x" +
         std::to_string(static_cast<long long>(mode.height.AsDouble())) + " at " + hz + " Hz";
}

// Whether two descriptions are one mode, whatever the backend's key.
bool SameMode(const ModeDescription& a, const ModeDescription& b) {
  return a.width == b.width && a.height == b.height && a.refreshRate == b.refreshRate &&
         a.bitsPerPixel == b.bitsPerPixel && a.flags == b.flags;
}

// Puts modes and ramps back through the core, one display at a time. A mode
// that no switch can name is not put back; `stayed` says so.
void RestoreThroughCore(const Backend& backend, const std::vector<Tracked>& screens, journal::Report* report,
                        std::vector<std::string>* stayed) {
  for (const Tracked& tracked : screens) {
    const journal::Screen& saved = tracked.saved;
    if (saved.modeChanged && !saved.hasMode && tracked.unnamedMode) {
      ModeDescription now;
      if (backend.currentMode(backend.context, tracked.display, &now) && !SameMode(now, tracked.before))
        stayed->push_back(saved.name + ": its mode before the program, " + Described(tracked.before) +
                          ", is not one the display lists, so no switch can put it back; it stays at " +
                          Described(now));
    }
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

bool SameWriter(const journal::Writer& a, const journal::Writer& b) {
  return a.pid == b.pid && a.startTime == b.startTime && a.bootId == b.bootId;
}

// A journal found in one of the folders, with the folder it is in.
struct Found {
  std::shared_ptr<journal::Folder> folder;
  journal::Folder::Entry entry;
};

std::vector<Found> ListJournals() {
  std::vector<Found> found;
  for (const std::string& path : journal::Folders()) {
    auto folder = std::make_shared<journal::Folder>(path, ::getuid(), false);
    if (!folder->usable()) continue;
    for (auto& entry : folder->List())
      if (entry.ok) found.push_back(Found{folder, std::move(entry)});
  }
  return found;
}

// Whether a display's mode now is the listed mode `key` under another name
// (a server may show a built-in mode of the same timing for the one asked).
bool SameTiming(const Backend& backend, uint32_t display, const ModeDescription& now, uint64_t key) {
  std::vector<ModeDescription> modes;
  if (backend.modes == nullptr || !backend.modes(backend.context, display, &modes)) return false;
  for (const ModeDescription& listed : modes) {
    if (listed.key != key) continue;
    return listed.width == now.width && listed.height == now.height && listed.refreshRate == now.refreshRate &&
           listed.totalLines == now.totalLines && listed.flags.interlaced == now.flags.interlaced;
  }
  return false;
}

// Whether a display is still as this program left it, for each kind of
// change; the caller holds no lock of ours (the backend is asked).
void StillOurs(const Backend& backend, const Tracked& tracked, bool* mode, bool* gamma) {
  const journal::Screen& saved = tracked.saved;
  *mode = *gamma = true;
  if (saved.modeChanged && saved.hasMode) {
    const uint64_t expected = tracked.leftMode ? tracked.leftModeKey : saved.mode;
    // A display that cannot be read now is tried all the same.
    ModeDescription now;
    if (backend.currentMode(backend.context, tracked.display, &now) && now.key != expected)
      *mode = SameTiming(backend, tracked.display, now, expected);
  }
  if (saved.gammaChanged && saved.hasRamp && !tracked.leftRampLost) {
    journal::Ramp now;
    if (ReadRamp(backend, tracked.display, &now)) {
      if (tracked.leftRamp)
        *gamma = SameEntries(now, tracked.leftRampValue);
      else
        *gamma = SameBits(now, saved.ramp);
    }
  }
}

// The running program, of those whose journals on this server changed the
// display's mode (or ramp) after this one first changed anything, that did
// so first: the one to hand an original to.
const Found* HeirFor(const std::vector<Found>& journals, const Journal& ours, uint64_t key, bool mode) {
  const Found* heir = nullptr;
  for (const Found& found : journals) {
    const Journal& other = found.entry.journal;
    if (other.backend != ours.backend || other.server != ours.server || SameWriter(other.writer, ours.writer)) continue;
    if (other.firstChange < ours.firstChange || !journal::Running(other.writer)) continue;
    const bool changed = std::any_of(other.screens.begin(), other.screens.end(), [&](const journal::Screen& s) {
      return s.key == key && (mode ? s.modeChanged : s.gammaChanged);
    });
    if (!changed) continue;
    if (heir == nullptr || other.firstChange < heir->entry.journal.firstChange) heir = &found;
  }
  return heir;
}

std::atomic<void (*)()> restoreWaits{nullptr};

int Restore() {
  State& state = TheState();
  // A change in progress (the program's thread in the middle of a fade) ends
  // before anything is put back; none starts after.
  state.restoreWaiting.store(true);
  std::unique_lock<std::shared_mutex> gate(state.gate, std::try_to_lock);
  if (!gate.owns_lock()) {
    if (void (*hook)() = restoreWaits.load()) hook();
    gate.lock();
  }
  std::vector<Tracked> screens;
  Journal journal;
  bool keep = false;
  bool cursor = false;
  bool wanted = false;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.closing) return 0;
    state.closing = true;
    screens = state.screens;
    journal = state.journal;
    keep = state.keep;
    cursor = state.cursorChanged;
    wanted = state.journalWanted;
  }
  journal::Report report;
  std::vector<std::string> notes;  // displays left as another client set them
  // What is handed to a program that still runs: our journal, with only
  // those changes, naming it as the heir.
  std::optional<Journal> handed;
  std::vector<Found> journals;
  std::vector<std::string> stayed;
  bool kept = false;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    kept = keep && !state.atKeptEnd.empty();
  }
  if (!screens.empty() || cursor || kept) {
    const Backend& backend = Server();
    // The calls below are the restore's own: they pass the gate.
    restoring = true;
    if (backend.restoring != nullptr) backend.restoring(backend.context, true);
    if (keep) {
      // What the program kept stays; a fade it had not let go of ends where
      // its release would have ended it.
      std::map<uint32_t, GammaRamp> tables;
      {
        std::lock_guard<std::mutex> guard(state.lock);
        tables.swap(state.atKeptEnd);
      }
      for (const auto& [display, table] : tables)
        for (uint32_t member : core::MirrorMembers(display))
          core::WriteGamma(member, table.count(), table.red.data(), table.green.data(), table.blue.data());
    } else {
      if (wanted) journals = ListJournals();
      Journal handover = journal;
      handover.screens.clear();
      for (Tracked& tracked : screens) {
        bool mode = true, gamma = true;
        StillOurs(backend, tracked, &mode, &gamma);
        journal::Screen given = tracked.saved;
        given.modeChanged = given.gammaChanged = false;
        for (const bool kind : {true, false}) {
          if (kind ? mode : gamma) continue;
          bool& changed = kind ? tracked.saved.modeChanged : tracked.saved.gammaChanged;
          if (!changed) continue;
          changed = false;
          if (const Found* heir = HeirFor(journals, journal, tracked.saved.key, kind)) {
            (kind ? given.modeChanged : given.gammaChanged) = true;
            handover.heir = heir->entry.journal.writer;
            notes.push_back(tracked.saved.name + ": its " + (kind ? "mode" : "ramp") + " before program " +
                                  std::to_string(journal.writer.pid) + " is left to program " +
                                  std::to_string(heir->entry.journal.writer.pid) + ", which changed it since");
          } else {
            notes.push_back(tracked.saved.name + ": its " + (kind ? "mode" : "ramp") +
                            " was changed by another client since; left as it is");
          }
        }
        if (given.modeChanged || given.gammaChanged) handover.screens.push_back(given);
      }
      if (!handover.screens.empty()) handed = std::move(handover);
      if (backend.restore != nullptr) {
        journal.screens.clear();
        for (const Tracked& tracked : screens) journal.screens.push_back(tracked.saved);
        backend.restore(backend.context, journal, &report);
      } else {
        RestoreThroughCore(backend, screens, &report, &stayed);
      }
    }
    {
      std::lock_guard<std::mutex> guard(state.lock);
      screens = state.screens;  // the captures as they stand now
    }
    for (const Tracked& tracked : screens)
      if (tracked.captured) core::Release(tracked.display);
    while (core::Cursor().hidden > 0) core::ShowCursor();
    if (backend.restoring != nullptr) backend.restoring(backend.context, false);
    restoring = false;
  }
  for (const std::string& line : notes) Say(line);
  for (const std::string& line : report.failed) Say("could not put back " + line);
  for (const std::string& line : stayed) Say(line);
  std::lock_guard<std::mutex> guard(state.lock);
  std::string problem;
  if (!report.failed.empty()) {
    if (state.journalStored)
      Say("the journal " + state.folder->path() + "/" + state.journalName + " is kept: `qjv restore` tries again");
  } else if (handed && state.journalStored) {
    if (!StoreJournal(state, *handed, &problem)) Say(problem);
  } else {
    RemoveJournal(state);
  }
  // Originals that programs which ended before this one left to it go back
  // now, the latest first change first, so that the oldest original is what
  // the screens end with; or, when this program hands its own on, go on to
  // the same heir.
  if (!keep && wanted) {
    if (journals.empty()) journals = ListJournals();
    std::vector<const Found*> inherited;
    for (const Found& found : journals)
      if (found.entry.journal.heir && SameWriter(*found.entry.journal.heir, journal.writer) &&
          !journal::Running(found.entry.journal.writer))
        inherited.push_back(&found);
    std::stable_sort(inherited.begin(), inherited.end(),
                     [](const Found* a, const Found* b) { return RestoredBefore(a->entry.journal, b->entry.journal); });
    for (const Found* found : inherited) {
      Journal left = found->entry.journal;
      if (handed) {
        left.heir = handed->heir;
        if (!found->folder->Store(found->entry.name, left, &problem)) Say(problem);
        continue;
      }
      const JournalRestorer restore = RestorerFor(left.backend);
      if (restore == nullptr) continue;
      journal::Report put;
      const bool ok = restore(left, &put);
      for (const std::string& line : put.failed) Say("could not put back " + line);
      if (ok) {
        if (!found->folder->Remove(found->entry.name, &problem)) Say(problem);
      } else {
        Say("the journal " + found->folder->path() + "/" + found->entry.name + " is kept: `qjv restore` tries again");
        report.failed.insert(report.failed.end(), put.failed.begin(), put.failed.end());
      }
    }
  }
  return static_cast<int>(report.failed.size());
}

std::atomic<bool> chosen{false};

}  // namespace

namespace lifetime {

namespace {

// Letting go waits for the restore and then goes ahead; anything else is
// refused at once.
bool RefusedWhileTheRestoreWaits(const State& state, Change change) {
  return change != Change::kRelease && state.restoreWaiting.load();
}

}  // namespace

Gate::Gate(uint32_t display, Change change) {
  if (restoring) return;
  State& state = TheState();
  if (RefusedWhileTheRestoreWaits(state, change)) {
    ok_ = false;
    return;
  }
  lock_ = std::shared_lock<std::shared_mutex>(state.gate);
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.closing) {
    // Letting go still does no harm (a cursor shown is never refused
    // either: core::ShowCursor goes ahead whatever the gate says).
    ok_ = change == Change::kRelease;
    return;
  }
  Admit(display, change);
}

// The caller holds the state's lock.
void Gate::Admit(uint32_t display, Change change) {
  State& state = TheState();
  if (state.ending && (change == Change::kMode || change == Change::kGamma)) {
    for (Tracked& tracked : state.screens) {
      if (tracked.display != display) continue;
      const bool mode = change == Change::kMode;
      bool& yielded = mode ? tracked.yieldedMode : tracked.yieldedRamp;
      if (!yielded) {
        bool modeOurs = true, gammaOurs = true;
        StillOurs(Server(), tracked, &modeOurs, &gammaOurs);
        yielded = !(mode ? modeOurs : gammaOurs);
      }
      if (yielded) {
        ok_ = false;
        skipped_ = true;
        return;
      }
    }
  }
  std::string problem;
  try {
    ok_ = Record(state, change, display, &problem);
  } catch (const std::exception&) {
    ok_ = false;
    problem = "out of memory while recording it";
  }
  if (ok_) return;
  if (!state.refusalsSaid.emplace(display, static_cast<int>(change)).second) return;
  std::string name = "display " + std::to_string(display);
  for (const Tracked& tracked : state.screens)
    if (tracked.display == display) name = tracked.saved.name;
  Say(name + ": " + (change == Change::kMode ? "the mode was not switched: " : "the gamma was not changed: ") +
      problem + ", so it could not be put back");
}

Gate::Gate(const std::vector<uint32_t>& displays, Change change) {
  if (restoring) return;
  State& state = TheState();
  if (RefusedWhileTheRestoreWaits(state, change)) {
    ok_ = false;
    return;
  }
  lock_ = std::shared_lock<std::shared_mutex>(state.gate);
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.closing) {
    ok_ = change == Change::kRelease;
    return;
  }
  // Every member, as one change: the first that may not be changed stops it.
  for (uint32_t display : displays) {
    Admit(display, change);
    if (!ok_) return;
  }
}

void Captured(uint32_t display, bool captured) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  for (Tracked& tracked : state.screens)
    if (tracked.display == display) tracked.captured = captured;
}

void LeftMode(uint32_t display, uint64_t key) {
  if (restoring) return;
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  for (Tracked& tracked : state.screens) {
    if (tracked.display != display) continue;
    tracked.leftMode = true;
    tracked.leftModeKey = key;
  }
}

void LeftRamp(uint32_t display, const GammaRamp& ramp) {
  if (restoring) return;
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  for (Tracked& tracked : state.screens) {
    if (tracked.display != display) continue;
    try {
      tracked.leftRampValue = ramp;
      tracked.leftRamp = true;
      tracked.leftRampLost = false;
    } catch (const std::bad_alloc&) {
      tracked.leftRamp = false;
      tracked.leftRampLost = true;
    }
  }
}

bool Restoring() { return restoring; }

void SetRestoreWaitsHook(void (*hook)()) { restoreWaits.store(hook); }

void Forget() {
  State& state = TheState();
  std::unique_lock<std::shared_mutex> gate(state.gate);
  std::lock_guard<std::mutex> guard(state.lock);
  state.screens.clear();
  state.cursorChanged = false;
  state.journal.screens.clear();
  state.journal.layout.reset();
  state.journal.firstChange = 0;
  state.refusalsSaid.clear();
  RemoveJournal(state);
}

void NoteChosen() { chosen.store(true); }

namespace {
std::atomic<bool> endedEarly{false};
}  // namespace

void EndBeforeModulesUnload() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit([] {
      if (chosen.load()) RestoreProgramChanges();
      endedEarly.store(true);
    });
  });
}

}  // namespace lifetime

int RestoreProgramChanges() {
  int failures = 0;
  try {
    failures = Restore();
  } catch (const std::bad_alloc&) {
    // From exit handlers and the signal thread, where an exception would end
    // the process: what was not put back stays in the journal, if any.
    restoring = false;
    ReportOutOfMemory();
    try {
      Say("the screens could not all be put back (out of memory); `qjv restore` puts back what the journal recorded");
    } catch (...) {
    }
    failures = 1;
  }
  if (chosen.load()) {
    const Backend& backend = Server();
    if (backend.finish != nullptr) backend.finish(backend.context, core::Cursor());
  }
  return failures;
}

void NoteProgramEnding() {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.ending = true;
}

void KeepProgramChanges(bool keep) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.keep == keep || state.closing) {
    state.keep = keep;
    return;
  }
  state.keep = keep;
  // Changes that are kept are not put back later either: not by the end of
  // this program, nor, after a kill, by `qjv restore` or the next program.
  if (keep) {
    RemoveJournal(state);
    return;
  }
  std::string problem;
  if (state.journalWanted && !state.journal.screens.empty() && !StoreJournal(state, state.journal, &problem))
    Say(problem + "; if this program is killed, its screens stay as it left them");
}

void SetGammaAtKeptEnd(uint32_t display, uint32_t size, const float* red, const float* green, const float* blue) {
  try {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (size == 0 || red == nullptr || green == nullptr || blue == nullptr) {
      state.atKeptEnd.erase(display);
      return;
    }
    GammaRamp& table = state.atKeptEnd[display];
    table.red.assign(red, red + size);
    table.green.assign(green, green + size);
    table.blue.assign(blue, blue + size);
  } catch (...) {
    // Out of memory: the end keeps what the screen shows, as before.
  }
}

namespace {

// The end of the process: a destructor function of this library runs after
// every object with static storage (the host's and the plug-in's included)
// has been destroyed, so the plug-in's own fade back has run and been seen.
//
// A process that chose no backend connects the one it would have chosen
// when that one leaves something behind even so (the simulated screens'
// state file), so that its finish runs too.
__attribute__((destructor)) void AtProcessEnd() {
  const bool connectedNow = ConnectForTheEnd();
  if (chosen.load() && (connectedNow || !lifetime::endedEarly.load())) RestoreProgramChanges();
}

}  // namespace
}  // namespace qjv::platform
