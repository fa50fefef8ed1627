// The display core on the backend's table: gaps filled, bookkeeping kept.
#include "DisplayCore.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "platform/CoreGraphics.h"
#include "platform/Diagnostics.h"

#include "BeamModel.h"
#include "Blanks.h"
#include "Clock.h"
#include "DisplayServer.h"
#include "GammaResample.h"
#include "ScreenDevices.h"

namespace qjv::platform::core {
namespace {

// What the core remembers of a display's gamma.
struct GammaMemory {
  // The last read: the table as the client got it and the display's own
  // ramp it came from.
  GammaRamp readTable;
  GammaRamp readNative;
  // The last ramp installed, at the display's size: what a backend that
  // cannot read its ramp reports.
  bool haveSet = false;
  GammaRamp lastSet;
};

// The core's own state. Never held while a backend operation runs, so a
// backend may call back into the core (the simulated screens' state file
// reads the cursor counts).
struct State {
  std::mutex lock;
  std::set<uint32_t> captured;  // for backends without a capture of their own
  std::map<uint32_t, GammaMemory> gamma;
};

State& TheState() {
  static auto* state = new State;  // never freed: used until the process ends
  return *state;
}

// The cursor's count has a lock of its own, held across the backend's call,
// so that transitions reach the backend in the order they were counted.
struct CursorState {
  std::mutex lock;
  CursorCounts counts;
};

CursorState& TheCursor() {
  static auto* cursor = new CursorState;
  return *cursor;
}

std::atomic<uint64_t> seenGeneration{0};

// What a change gets once the process has begun putting its screens back.
const Result kRefusedAtTheEnd = Result::Fault(kCGErrorCannotComplete);

bool OwnsCapture(const Backend& backend) {
  return backend.isCaptured != nullptr && backend.capture != nullptr && backend.release != nullptr;
}

// Whether the display is listed and active now.
bool Listed(const Backend& backend, uint32_t display) {
  std::vector<DisplayEntry> list;
  backend.listDisplays(backend.context, &list);
  return std::any_of(list.begin(), list.end(),
                     [display](const DisplayEntry& entry) { return entry.id == display && entry.active; });
}

bool SameChannel(const std::vector<float>& kept, const float* given) {
  return std::memcmp(kept.data(), given, kept.size() * sizeof(float)) == 0;
}

// Mirror sets: active displays that show the same rectangle are one screen
// of the device list, as a person sees them. The set's entry stands where
// its first member is listed; it carries the main member's identifier (else
// the first member's) and is the main screen when any member is. What is
// done to the set's identifier is done to every member; the other members'
// identifiers are never handed out, and used directly (as the restore at the
// end does, display by display) they reach that display alone.
struct MirrorSets {
  std::mutex lock;
  bool known = false;
  uint64_t generation = 0;
  std::vector<DisplayEntry> list;
  // The set's identifier -> every member, that one first; sets of two or
  // more only.
  std::map<uint32_t, std::vector<uint32_t>> members;
};

MirrorSets& TheSets() {
  static auto* sets = new MirrorSets;  // never freed: used until the process ends
  return *sets;
}

void GroupMirrors(const Backend& backend, MirrorSets& sets) {
  std::vector<DisplayEntry> displays;
  backend.listDisplays(backend.context, &displays);
  sets.list.clear();
  sets.members.clear();
  std::vector<DisplayBounds> seen;  // the bounds of each set's entry in `list`
  std::vector<std::vector<uint32_t>> groups;
  for (const DisplayEntry& display : displays) {
    DisplayBounds bounds;
    const bool shows = display.active && backend.bounds(backend.context, display.id, &bounds) &&
                       bounds.width > 0 && bounds.height > 0;
    size_t at = sets.list.size();
    if (shows) {
      for (size_t i = 0; i < sets.list.size(); ++i)
        if (sets.list[i].active && !groups[i].empty() && seen[i] == bounds) {
          at = i;
          break;
        }
    }
    if (at == sets.list.size()) {
      sets.list.push_back(display);
      seen.push_back(bounds);
      groups.push_back(shows ? std::vector<uint32_t>{display.id} : std::vector<uint32_t>{});
      continue;
    }
    DisplayEntry& entry = sets.list[at];
    if (display.main && !entry.main) {
      // The main member names the set.
      entry.id = display.id;
      entry.main = true;
      groups[at].insert(groups[at].begin(), display.id);
    } else {
      groups[at].push_back(display.id);
    }
  }
  for (size_t i = 0; i < sets.list.size(); ++i)
    if (groups[i].size() > 1) sets.members[sets.list[i].id] = std::move(groups[i]);
}

// The sets of the backend's generation `generation`, brought up to date;
// the caller holds the sets' lock.
MirrorSets& CurrentSets(const Backend& backend, uint64_t generation) {
  MirrorSets& sets = TheSets();
  if (!sets.known || sets.generation != generation) {
    GroupMirrors(backend, sets);
    sets.known = true;
    sets.generation = generation;
  }
  return sets;
}

// Every member of the display's mirror set, the display itself first; the
// display alone when it names no set.
std::vector<uint32_t> SetMembers(uint32_t display) {
  const Backend& backend = Server();
  const uint64_t generation = backend.generation(backend.context);
  MirrorSets& sets = TheSets();
  std::lock_guard<std::mutex> guard(sets.lock);
  const MirrorSets& current = CurrentSets(backend, generation);
  auto found = current.members.find(display);
  if (found == current.members.end()) return {display};
  return found->second;
}

// The displays an operation on `display` reaches: its set's members, but
// the display alone while the screens are being put back (each by itself).
std::vector<uint32_t> Members(uint32_t display) {
  if (lifetime::Restoring()) return {display};
  return SetMembers(display);
}

// The display's mode that stands for `wanted` (a mode of another member):
// the same key, else the same size, rate, depth and scan; kNoModeKey when the
// display offers none such.
ModeKey MatchingMode(const Backend& backend, uint32_t display, const ModeDescription& wanted) {
  std::vector<ModeDescription> modes;
  if (backend.modes == nullptr) {
    ModeDescription current;
    if (!backend.currentMode(backend.context, display, &current)) return kNoModeKey;
    modes.assign(1, current);
  } else if (!backend.modes(backend.context, display, &modes)) {
    return kNoModeKey;
  }
  for (const ModeDescription& mode : modes)
    if (mode.key == wanted.key) return mode.key;
  for (const ModeDescription& mode : modes)
    if (mode.width == wanted.width && mode.height == wanted.height && mode.refreshRate == wanted.refreshRate &&
        mode.bitsPerPixel == wanted.bitsPerPixel && mode.flags.interlaced == wanted.flags.interlaced)
      return mode.key;
  return kNoModeKey;
}

}  // namespace

std::vector<uint32_t> MirrorMembers(uint32_t display) { return SetMembers(display); }

void MirrorSetList(std::vector<DisplayEntry>* displays) {
  const Backend& backend = Server();
  const uint64_t generation = backend.generation(backend.context);
  MirrorSets& sets = TheSets();
  std::lock_guard<std::mutex> guard(sets.lock);
  *displays = CurrentSets(backend, generation).list;
}

bool Connected() { return Server().connected; }

uint64_t Observe() {
  const Backend& backend = Server();
  const uint64_t generation = backend.generation(backend.context);
  if (seenGeneration.exchange(generation) != generation) {
    try {
      RefreshScreenDevices();
    } catch (...) {
      seenGeneration.store(0);  // the next call tries again
      throw;
    }
  }
  return generation;
}

namespace {

// After a change that went through: the records show the new size at once,
// and the beam the new timing. Records that cannot be made now (out of
// memory) are made by the next call that reads them; the change stands.
void ObserveChange(const uint32_t* displays, size_t count) noexcept {
  try {
    for (size_t k = 0; k < count; ++k) BlanksModeChanged(displays[k]);
    Observe();
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
  } catch (...) {
  }
}

}  // namespace

void Displays(std::vector<DisplayEntry>* displays) {
  Observe();
  MirrorSetList(displays);
}

bool Bounds(uint32_t display, DisplayBounds* bounds) {
  Observe();
  const Backend& backend = Server();
  return backend.bounds(backend.context, display, bounds);
}

Result LookupStatus(uint32_t display) {
  const Backend& backend = Server();
  if (backend.lookupStatus == nullptr) return Status::kOk;
  return backend.lookupStatus(backend.context, display);
}

bool Modes(uint32_t display, std::vector<ModeDescription>* modes) {
  Observe();
  const Backend& backend = Server();
  if (backend.modes != nullptr) return backend.modes(backend.context, display, modes);
  ModeDescription current;
  if (!backend.currentMode(backend.context, display, &current)) return false;
  modes->assign(1, current);
  return true;
}

bool CurrentMode(uint32_t display, ModeDescription* mode) {
  Observe();
  const Backend& backend = Server();
  return backend.currentMode(backend.context, display, mode);
}

bool IsCaptured(uint32_t display) {
  const Backend& backend = Server();
  if (OwnsCapture(backend)) return backend.isCaptured(backend.context, display);
  {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.captured.count(display) == 0) return false;
  }
  // A display that has gone (or a server that has) holds no capture.
  return Listed(backend, display);
}

namespace {

// Takes (or lets go of) the display: the backend's capture when it has one,
// else this process's own record of it.
Result SetCaptured(uint32_t display, bool captured) {
  const lifetime::Gate gate = NoteChange(display, captured ? Change::kCapture : Change::kRelease);
  if (!gate.ok()) return kRefusedAtTheEnd;
  const Backend& backend = Server();
  Result result = Status::kOk;
  if (OwnsCapture(backend)) {
    result = captured ? backend.capture(backend.context, display) : backend.release(backend.context, display);
  } else if (!Listed(backend, display)) {
    result = Status::kUnknownDisplay;
  } else {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (captured)
      state.captured.insert(display);
    else
      state.captured.erase(display);
  }
  // A release counts even when it fails: there is nothing left to let go.
  if (result.ok() || !captured) lifetime::Captured(display, captured && result.ok());
  return result;
}

// Every member of the set; the first failure is the answer.
Result SetSetCaptured(uint32_t display, bool captured) {
  Result answer = Status::kOk;
  for (uint32_t member : Members(display)) {
    const Result result = SetCaptured(member, captured);
    if (answer.ok() && !result.ok()) answer = result;
  }
  return answer;
}

}  // namespace

Result Capture(uint32_t display) { return SetSetCaptured(display, true); }

Result Release(uint32_t display) { return SetSetCaptured(display, false); }

Result SwitchMode(uint32_t display, ModeKey key) {
  const std::vector<uint32_t> members = Members(display);
  if (members.size() == 1) {
    const lifetime::Gate gate = NoteChange(display, Change::kMode);
    if (gate.skipped()) return Status::kOk;
    if (!gate.ok()) return kRefusedAtTheEnd;
    const Backend& backend = Server();
    if (backend.switchMode == nullptr) return Status::kNotAvailable;
    const Result result = backend.switchMode(backend.context, display, key);
    if (result.ok()) lifetime::LeftMode(display, key);
    ObserveChange(&display, 1);
    return result;
  }
  // A mirror set: every member switches to its own mode of the same kind, or
  // none does.
  const Backend& backend = Server();
  if (backend.switchMode == nullptr) return Status::kNotAvailable;
  ModeDescription wanted;
  {
    std::vector<ModeDescription> modes;
    if (!Modes(display, &modes)) return Status::kOutOfRange;
    auto found = std::find_if(modes.begin(), modes.end(), [key](const ModeDescription& m) { return m.key == key; });
    if (found == modes.end()) return Status::kOutOfRange;
    wanted = *found;
  }
  std::vector<ModeKey> keys, before;
  for (uint32_t member : members) {
    const ModeKey matching = MatchingMode(backend, member, wanted);
    if (matching == kNoModeKey) return Status::kOutOfRange;
    ModeDescription current;
    keys.push_back(matching);
    before.push_back(backend.currentMode(backend.context, member, &current) ? current.key : kNoModeKey);
  }
  const lifetime::Gate gate(members, Change::kMode);
  if (gate.skipped()) return Status::kOk;
  if (!gate.ok()) return kRefusedAtTheEnd;
  Result result = Status::kOk;
  size_t done = 0;
  for (; done < members.size(); ++done) {
    result = backend.switchMode(backend.context, members[done], keys[done]);
    if (!result.ok()) break;
    lifetime::LeftMode(members[done], keys[done]);
  }
  // A member that refused: the ones already switched go back, so the set
  // shows one mode.
  if (!result.ok())
    for (size_t i = 0; i < done; ++i)
      if (before[i] != kNoModeKey && backend.switchMode(backend.context, members[i], before[i]).ok())
        lifetime::LeftMode(members[i], before[i]);
  ObserveChange(members.data(), members.size());
  return result;
}

uint32_t GammaSize(uint32_t display) {
  const Backend& backend = Server();
  if (backend.gammaSize == nullptr) return 256;
  return backend.gammaSize(backend.context, display);
}

Result ReadGamma(uint32_t display, uint32_t capacity, float* red, float* green, float* blue, uint32_t* count) {
  *count = 0;
  const Backend& backend = Server();
  GammaRamp native;
  if (backend.getGamma != nullptr) {
    const Result result = backend.getGamma(backend.context, display, &native);
    if (!result.ok()) return result;
  } else {
    const uint32_t size = GammaSize(display);
    bool found = false;
    {
      State& state = TheState();
      std::lock_guard<std::mutex> guard(state.lock);
      auto memory = state.gamma.find(display);
      if (memory != state.gamma.end() && memory->second.haveSet && memory->second.lastSet.count() == size) {
        native = memory->second.lastSet;
        found = true;
      }
    }
    if (!found) native = IdentityRamp(size);
  }
  const uint32_t size = native.count();
  if (size == 0 || capacity == 0) return Status::kOk;
  const std::vector<uint32_t> members = Members(display);
  // A ramp that fits is handed over as it is; only a larger one is brought
  // down to the caller's size.
  GammaRamp table;
  if (size <= capacity)
    table = native;
  else
    ResampleRamp(native, capacity, &table);
  const uint32_t filled = table.count();
  std::memcpy(red, table.red.data(), filled * sizeof(float));
  std::memcpy(green, table.green.data(), filled * sizeof(float));
  std::memcpy(blue, table.blue.data(), filled * sizeof(float));
  *count = filled;
  // The other members of a mirror set may have ramps of their own: each
  // remembers its own, so the table given back leaves each as it was.
  std::vector<std::pair<uint32_t, GammaRamp>> others;
  if (backend.getGamma != nullptr) {
    for (size_t i = 1; i < members.size(); ++i) {
      GammaRamp ramp;
      if (backend.getGamma(backend.context, members[i], &ramp).ok() && ramp.count() != 0)
        others.emplace_back(members[i], std::move(ramp));
    }
  }
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  for (auto& [member, ramp] : others) {
    GammaMemory& memory = state.gamma[member];
    memory.readTable = table;
    memory.readNative = std::move(ramp);
  }
  GammaMemory& memory = state.gamma[display];
  memory.readTable = std::move(table);
  memory.readNative = std::move(native);
  return Status::kOk;
}

namespace {

// Installs a table on one display, at its own size; the gate is the caller's.
Result WriteOneGamma(const Backend& backend, uint32_t display, uint32_t size, const float* red, const float* green,
                     const float* blue) {
  const uint32_t native = GammaSize(display);
  // Reused by every install on this thread: a fade installs sixty a second.
  thread_local GammaRamp ramp;
  bool known = false;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    auto memory = state.gamma.find(display);
    if (memory != state.gamma.end()) {
      const GammaMemory& kept = memory->second;
      // The table last read, given back: the ramp it was read from, so a
      // fade that ends where it started leaves the display's own entries.
      if (kept.readTable.count() == size && kept.readNative.count() == native &&
          SameChannel(kept.readTable.red, red) && SameChannel(kept.readTable.green, green) &&
          SameChannel(kept.readTable.blue, blue)) {
        ramp = kept.readNative;
        known = true;
      }
    }
  }
  if (!known) {
    ramp.resize(size == 0 ? 0 : native);
    if (size != 0) {
      ResampleChannel(red, size, ramp.red.data(), native);
      ResampleChannel(green, size, ramp.green.data(), native);
      ResampleChannel(blue, size, ramp.blue.data(), native);
    }
  }
  const Result result = backend.setGamma(backend.context, display, ramp);
  if (result.ok()) lifetime::LeftRamp(display, ramp);
  if (result.ok() && backend.getGamma == nullptr) {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    try {
      GammaMemory& memory = state.gamma[display];
      memory.haveSet = false;
      memory.lastSet = ramp;
      memory.haveSet = true;
    } catch (const std::bad_alloc&) {
      // The ramp is set; only the answer to the next read is lost.
      ReportOutOfMemory();
    }
  }
  return result;
}

}  // namespace

Result WriteGamma(uint32_t display, uint32_t size, const float* red, const float* green, const float* blue) {
  const std::vector<uint32_t> members = Members(display);
  const lifetime::Gate gate = members.size() == 1 ? NoteChange(display, Change::kGamma)
                                                  : lifetime::Gate(members, Change::kGamma);
  if (gate.skipped()) return Status::kOk;
  if (!gate.ok()) return kRefusedAtTheEnd;
  const Backend& backend = Server();
  if (backend.setGamma == nullptr) return Status::kNotAvailable;
  // Every CRTC of a mirror set; the first failure is the answer.
  Result answer = Status::kOk;
  for (uint32_t member : members) {
    const Result result = WriteOneGamma(backend, member, size, red, green, blue);
    if (answer.ok() && !result.ok()) answer = result;
  }
  return answer;
}

std::string DisplayName(uint32_t display) {
  const Backend& backend = Server();
  if (backend.displayName == nullptr) return "";
  // A mirror set is named by all its outputs: "DUMMY0+DUMMY1".
  std::string names;
  for (uint32_t member : Members(display)) {
    std::string name;
    if (!backend.displayName(backend.context, member, &name) || name.empty()) continue;
    if (!names.empty()) names += "+";
    names += name;
  }
  return names;
}

uint32_t BeamPosition(uint32_t display) {
  const Backend& backend = Server();
  if (backend.beamPosition != nullptr) {
    uint32_t line = 0;
    const Result result = backend.beamPosition(backend.context, display, &line);
    if (result.ok()) return line;
    if (result.status != Status::kNotAvailable) return 0;
  }
  // From the reported blanks: a computation on what the core's pump has
  // gathered (the first read of a display waits for it).
  uint32_t line = 0;
  const Result reported = BeamFromBlanks(backend, display, &line);
  if (reported.ok()) return line;
  if (reported.status != Status::kNotAvailable) return 0;
  ModeDescription mode;
  if (!backend.currentMode(backend.context, display, &mode)) return 0;
  // The modelled beam has run since the process started.
  return ModelBeamLine(TimingOf(mode), NowNanoseconds() - ProcessStartNanoseconds());
}

uint32_t VerticalTotal(uint32_t display) {
  const Backend& backend = Server();
  ModeDescription mode;
  if (!backend.currentMode(backend.context, display, &mode)) return 0;
  const BeamTiming timing = TimingOf(mode);
  if (!(timing.rate > 0) || !std::isfinite(timing.rate) || timing.visibleLines == 0) return 0;
  return std::max(timing.totalLines, timing.visibleLines);
}

void HideCursor() {
  const lifetime::Gate gate = NoteChange(0, Change::kCursor);
  if (!gate.ok()) return;
  const Backend& backend = Server();  // chosen before the lock: connecting resets the count
  CursorState& cursor = TheCursor();
  std::lock_guard<std::mutex> guard(cursor.lock);
  ++cursor.counts.hides;
  if (cursor.counts.hidden++ == 0) {
    if (backend.setCursorHidden != nullptr) backend.setCursorHidden(backend.context, true);
  }
}

void ShowCursor() {
  const lifetime::Gate gate = NoteChange(0, Change::kCursor);
  const Backend& backend = Server();  // chosen before the lock: connecting resets the count
  CursorState& cursor = TheCursor();
  std::lock_guard<std::mutex> guard(cursor.lock);
  ++cursor.counts.shows;
  // More shows than hides leave the cursor shown.
  if (cursor.counts.hidden == 0) return;
  if (--cursor.counts.hidden == 0) {
    if (backend.setCursorHidden != nullptr) backend.setCursorHidden(backend.context, false);
  }
}

CursorCounts Cursor() {
  CursorState& cursor = TheCursor();
  std::lock_guard<std::mutex> guard(cursor.lock);
  return cursor.counts;
}

void ResetCursor() {
  CursorState& cursor = TheCursor();
  std::lock_guard<std::mutex> guard(cursor.lock);
  cursor.counts = CursorCounts{};
}

lifetime::Gate NoteChange(uint32_t display, Change change) {
  // The one place that sees every change a program makes before it reaches
  // the backend.
  return lifetime::Gate(display, change);
}

}  // namespace qjv::platform::core
