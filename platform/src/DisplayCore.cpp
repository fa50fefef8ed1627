// The display core on the backend's table: gaps filled, bookkeeping kept.
#include "DisplayCore.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/CoreGraphics.h"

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

}  // namespace

bool Connected() { return Server().connected; }

uint64_t Observe() {
  const Backend& backend = Server();
  const uint64_t generation = backend.generation(backend.context);
  if (seenGeneration.exchange(generation) != generation) RefreshScreenDevices();
  return generation;
}

void Displays(std::vector<DisplayEntry>* displays) {
  Observe();
  const Backend& backend = Server();
  backend.listDisplays(backend.context, displays);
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

}  // namespace

Result Capture(uint32_t display) { return SetCaptured(display, true); }

Result Release(uint32_t display) { return SetCaptured(display, false); }

Result SwitchMode(uint32_t display, ModeKey key) {
  const lifetime::Gate gate = NoteChange(display, Change::kMode);
  if (gate.skipped()) return Status::kOk;
  if (!gate.ok()) return kRefusedAtTheEnd;
  const Backend& backend = Server();
  if (backend.switchMode == nullptr) return Status::kNotAvailable;
  const Result result = backend.switchMode(backend.context, display, key);
  if (result.ok()) lifetime::LeftMode(display, key);
  // The records show the new size at once.
  Observe();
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
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  GammaMemory& memory = state.gamma[display];
  memory.readTable = std::move(table);
  memory.readNative = std::move(native);
  return Status::kOk;
}

Result WriteGamma(uint32_t display, uint32_t size, const float* red, const float* green, const float* blue) {
  const lifetime::Gate gate = NoteChange(display, Change::kGamma);
  if (gate.skipped()) return Status::kOk;
  if (!gate.ok()) return kRefusedAtTheEnd;
  const Backend& backend = Server();
  if (backend.setGamma == nullptr) return Status::kNotAvailable;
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
    GammaMemory& memory = state.gamma[display];
    memory.haveSet = true;
    memory.lastSet = ramp;
  }
  return result;
}

std::string DisplayName(uint32_t display) {
  const Backend& backend = Server();
  std::string name;
  if (backend.displayName == nullptr || !backend.displayName(backend.context, display, &name)) return "";
  return name;
}

uint32_t BeamPosition(uint32_t display) {
  const Backend& backend = Server();
  if (backend.beamPosition != nullptr) {
    uint32_t line = 0;
    const Result result = backend.beamPosition(backend.context, display, &line);
    if (result.ok()) return line;
    if (result.status != Status::kNotAvailable) return 0;
  }
  ModeDescription mode;
  if (!backend.currentMode(backend.context, display, &mode)) return 0;
  const BeamTiming timing = TimingOf(mode);
  uint32_t line = 0;
  const Result reported = BeamFromBlanks(backend, display, timing, &line);
  if (reported.ok()) return line;
  if (reported.status != Status::kNotAvailable) return 0;
  // The modelled beam has run since the process started.
  return ModelBeamLine(timing, NowNanoseconds() - ProcessStartNanoseconds());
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
