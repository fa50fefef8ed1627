// The simulated display server's operations: the backend's table over the
// screens of a configuration.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "SimScreens.h"
#include "CoreGraphicsCodes.h"
#include "Clock.h"
#include "Registry.h"

namespace qjv::sim {

using nlohmann::ordered_json;
using platform::DisplayBounds;
using platform::DisplayEntry;
using platform::ModeKey;
using platform::Result;
using platform::Status;

// The static pointer is set up once even if several threads make the first call together. Connect
// hands this object's address to the backend as its context, which the operations below cast back
// to State.
State& TheState() {
  static auto* state = new State;
  return *state;
}

// The result points into state.screens, so it goes stale as soon as that vector is replaced or
// grows. Use it only while the lock under which it was found is still held.
Screen* Find(State& state, uint32_t id) {
  for (Screen& screen : state.screens)
    if (screen.id == id) return &screen;
  return nullptr;
}

// Fractions are cut toward zero, so 59.94 gives 59, and a missing value gives 0 because AsDouble
// does.
int32_t Whole(const platform::ModeValue& value) {
  const double number = value.AsDouble();
  if (!std::isfinite(number)) return 0;
  // Clamping comes before the cast because converting a double outside the int32_t range is
  // undefined behaviour.
  return static_cast<int32_t>(std::clamp(number, -2147483648.0, 2147483647.0));
}

// Without a current mode the rectangle keeps its origin but has zero size. The noCurrent fault is
// not looked at here, so a screen with that fault still reports its full size.
DisplayBounds BoundsOf(const Screen& screen) {
  DisplayBounds bounds;
  bounds.x = screen.x;
  bounds.y = screen.y;
  if (screen.hasCurrent) {
    bounds.width = Whole(screen.current.width);
    bounds.height = Whole(screen.current.height);
  }
  return bounds;
}

// Writes to blanks only on success. For example, 1080 visible lines, 30 blank lines and 60 Hz
// without drift give a period of about 16,666,667 ns, and a first blank 1080/1110 of that, about
// 16,216,216 ns, after the process start.
bool BlanksOf(const Screen& screen, ScreenBlanks* blanks) {
  if (!screen.hasCurrent || screen.faults.noCurrent) return false;
  // A positive drift raises the rate and so shortens the period: 1000 ppm turns 60 Hz into 60.06
  // Hz.
  const double rate = screen.current.refreshRate.AsDouble() * (1.0 + screen.vblankDriftPpm * 1e-6);
  const int64_t height = std::max<int64_t>(Whole(screen.current.height), 0);
  const int64_t lines = height + screen.vblankLines;
  // The negated comparison also rejects a NaN rate, which a plain rate <= 0 would let through. The
  // upper limit on lines keeps the narrowing to uint32_t below from losing bits.
  if (!(rate > 0) || !std::isfinite(rate) || lines <= 0 || lines > UINT32_MAX) return false;
  blanks->period = 1e9 / rate;
  // Frame 0 starts with its visible lines at the process start, so its blank begins only once the
  // share height / lines of one period has passed.
  blanks->first = static_cast<double>(platform::ProcessStartNanoseconds()) +
                  blanks->period * static_cast<double>(height) / static_cast<double>(lines);
  blanks->height = static_cast<uint32_t>(height);
  blanks->total = static_cast<uint32_t>(lines);
  return true;
}

void Install(State& state, Config config) {
  state.screens = std::move(config.screens);
  state.configProblem.clear();
  // The generation goes on counting up across configurations and is not reset, so a reader that
  // cached data under the old number sees a change.
  ++state.generation;
  state.allocFailAfter = config.allocFailAfter;
}

namespace {

// A mode as the table gives it: a frame is its height and the screen's
// vertical blank.
ModeDescription Described(const Screen& screen, const ModeDescription& mode) {
  // Only the copy gets totalLines; the screen's stored modes stay as they are.
  ModeDescription described = mode;
  // A height of 1080 with 30 blank lines gives 1110. The sum is made in 64 bits so that it can be
  // capped, and not wrap, when it passes the uint32_t range.
  const int64_t lines = std::max<int64_t>(Whole(mode.height), 0) + screen.vblankLines;
  described.totalLines = static_cast<uint32_t>(std::min<int64_t>(lines, UINT32_MAX));
  return described;
}

void ListDisplays(void* context, std::vector<DisplayEntry>* displays) {
  State& state = *static_cast<State*>(context);
  std::lock_guard<std::mutex> guard(state.lock);
  displays->clear();
  // Inactive screens are listed too, with their flag, in the order of state.screens; leaving them
  // out is up to the reader.
  for (const Screen& screen : state.screens) displays->push_back(DisplayEntry{screen.id, screen.active, screen.main});
}

uint64_t Generation(void* context) {
  State& state = *static_cast<State*>(context);
  std::lock_guard<std::mutex> guard(state.lock);
  // Install and a successful SwitchMode raise this number; Capture, Release and SetGamma do not.
  return state.generation;
}

Result LookupStatus(void* context, uint32_t id) {
  State& state = *static_cast<State*>(context);
  std::lock_guard<std::mutex> guard(state.lock);
  const Screen* screen = Find(state, id);
  // An unknown identifier answers ok here, since a fault of 0 means success.
  return Result::Fault(screen != nullptr ? screen->faults.lookup : 0);
}

bool Bounds(void* context, uint32_t id, DisplayBounds* bounds) {
  State& state = *static_cast<State*>(context);
  std::lock_guard<std::mutex> guard(state.lock);
  const Screen* screen = Find(state, id);
  if (screen == nullptr) return false;
  *bounds = BoundsOf(*screen);
  return true;
}

bool Modes(void* context, uint32_t id, std::vector<ModeDescription>* modes) {
  State& state = *static_cast<State*>(context);
  std::lock_guard<std::mutex> guard(state.lock);
  const Screen* screen = Find(state, id);
  // The noModes fault means no list at all and returns false with the caller's vector untouched,
  // while a screen whose list is empty returns true and an empty vector.
  if (screen == nullptr || screen->faults.noModes) return false;
  modes->clear();
  for (const ModeDescription& mode : screen->modes) modes->push_back(Described(*screen, mode));
  return true;
}

bool CurrentMode(void* context, uint32_t id, ModeDescription* mode) {
  State& state = *static_cast<State*>(context);
  std::lock_guard<std::mutex> guard(state.lock);
  const Screen* screen = Find(state, id);
  if (screen == nullptr || screen->faults.noCurrent || !screen->hasCurrent) return false;
  *mode = Described(*screen, screen->current);
  return true;
}

bool IsCaptured(void* context, uint32_t id) {
  State& state = *static_cast<State*>(context);
  std::lock_guard<std::mutex> guard(state.lock);
  const Screen* screen = Find(state, id);
  return screen != nullptr && screen->captured;
}

Result Capture(void* context, uint32_t id) {
  State& state = *static_cast<State*>(context);
  std::lock_guard<std::mutex> guard(state.lock);
  Screen* screen = Find(state, id);
  if (screen == nullptr) return Status::kUnknownDisplay;
  ++screen->counters.captures;
  const int32_t fault = screen->faults.capture;
  // Capture is a flag and not a count: capturing twice and releasing once leaves the screen free.
  // A faulted capture leaves the flag as it was, but is still counted and traced.
  if (fault == 0) screen->captured = true;
  Trace(state, [&] { return ordered_json{{"call", "capture"}, {"display", id}, {"result", fault}}; });
  return Result::Fault(fault);
}

Result Release(void* context, uint32_t id) {
  State& state = *static_cast<State*>(context);
  std::lock_guard<std::mutex> guard(state.lock);
  Screen* screen = Find(state, id);
  if (screen == nullptr) return Status::kUnknownDisplay;
  ++screen->counters.releases;
  // For a known screen a release succeeds whether or not it was captured, and is counted either
  // way.
  screen->captured = false;
  Trace(state, [&] { return ordered_json{{"call", "release"}, {"display", id}}; });
  return Status::kOk;
}

Result SwitchMode(void* context, uint32_t id, ModeKey key) {
  State& state = *static_cast<State*>(context);
  std::lock_guard<std::mutex> guard(state.lock);
  Screen* screen = Find(state, id);
  if (screen == nullptr) return Status::kUnknownDisplay;
  ++screen->counters.switches;
  // A key is an index into the mode list. kNoModeKey is the largest 64-bit value, so it fails this
  // test like any other unlisted key. The trace below relies on the same flag before it indexes
  // the list.
  const bool listed = key < screen->modes.size();
  Result result = Result::Fault(screen->faults.switchMode);
  // A configured fault wins over a bad key, so a test sees exactly the error it asked for.
  if (result.ok() && !listed) result = Status::kOutOfRange;
  if (result.ok()) {
    // The current mode is a copy of the listed one. A screen that had no current mode gains one
    // here, and with it a size in BoundsOf.
    screen->current = screen->modes[key];
    screen->hasCurrent = true;
    // Raised after each successful switch, even to the mode already in use, because the mode and
    // the bounds may have changed.
    ++state.generation;
  }
  Trace(state, [&] {
    return ordered_json{{"call", "switch"},
                        {"display", id},
                        {"mode", listed ? ModeNumber(screen->modes[key].mode) : ordered_json(nullptr)},
                        {"result", platform::CGErrorOf(result)}};
  });
  return result;
}

uint32_t GammaSize(void* context, uint32_t id) {
  State& state = *static_cast<State*>(context);
  std::lock_guard<std::mutex> guard(state.lock);
  const Screen* screen = Find(state, id);
  return screen != nullptr ? screen->gamma.count() : 0;
}

Result GetGamma(void* context, uint32_t id, GammaRamp* ramp) {
  State& state = *static_cast<State*>(context);
  std::lock_guard<std::mutex> guard(state.lock);
  const Screen* screen = Find(state, id);
  if (screen == nullptr) return Status::kUnknownDisplay;
  // On a fault the caller's ramp is left untouched.
  if (screen->faults.gammaGet != 0) return Result::Fault(screen->faults.gammaGet);
  *ramp = screen->gamma;
  return Status::kOk;
}

// The given entries 0, n/2 and n-1 of a channel.
ordered_json Samples(const std::vector<float>& channel) {
  ordered_json samples = ordered_json::array();
  const size_t size = channel.size();
  // Returning early keeps size - 1 from wrapping around on an empty channel.
  if (size == 0) return samples;
  // With 256 entries these are 0, 128 and 255; with a single entry, entry 0 appears three times.
  for (size_t k : {size_t{0}, size / 2, size - 1}) samples.push_back(Entry(channel[k]));
  return samples;
}

// Stores the ramp as it is given, at the screen's own size.
Result SetGamma(void* context, uint32_t id, const GammaRamp& ramp) {
  State& state = *static_cast<State*>(context);
  std::lock_guard<std::mutex> guard(state.lock);
  Screen* screen = Find(state, id);
  if (screen == nullptr) return Status::kUnknownDisplay;
  ++screen->counters.gammaSets;
  Result result = Result::Fault(screen->faults.gammaSet);
  // The stored ramp sets the size, and only a ramp of equal count replaces it, so the size that
  // GammaSize reports does not change through this call.
  if (result.ok() && ramp.count() != screen->gamma.count()) result = Status::kOutOfRange;
  if (result.ok()) screen->gamma = ramp;
  // Built only when traced: a fade installs tables many times a second.
  Trace(state, [&] {
    return ordered_json{{"call", "gamma_set"},
                        {"display", id},
                        {"result", platform::CGErrorOf(result)},
                        {"red", Samples(ramp.red)},
                        {"green", Samples(ramp.green)},
                        {"blue", Samples(ramp.blue)}};
  });
  return result;
}

// A number from -1 to 1 for each frame of a screen, the same every time.
double Spread(uint64_t frame, uint32_t id) {
  // These are the mixing steps of the SplitMix64 generator. No state is kept, so a frame that
  // ReportBlanks tries again later gets the same offset; the identifier in the upper half gives
  // screens different sequences.
  uint64_t z = frame * 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(id) << 32);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The shift leaves 53 bits, which a double holds exactly. Scaling by 2 / 2^53 and subtracting 1
  // gives a value from -1 up to but not including 1; a shifted value of 2^52 gives 0.
  return static_cast<double>(z >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

// Hands over the blanks a server would have reported by `now`: each one's
// time spread by the jitter, the most recent ones of them at most.
void ReportBlanks(Screen& screen, const ScreenBlanks& blanks, uint64_t now, platform::BlankReports* out) {
  // blanksMode starts as a default description, so a screen's first call normally counts as a
  // restart too.
  if (!(screen.blanksMode == screen.current)) {
    // Another mode, another timing: its blanks are counted afresh.
    out->restarted = true;
    screen.blanksFed = 0;
    screen.blanksMode = screen.current;
  }
  const double since = static_cast<double>(now) - blanks.first;
  // Before the first blank there is nothing to report, and casting a negative quotient to an
  // unsigned type would be undefined.
  if (since < 0) return;
  const auto latest = static_cast<uint64_t>(since / blanks.period);
  // A client hears only the blanks since it began to listen: a screen
  // first asked late gets the last two seconds' worth.
  constexpr uint64_t kBacklog = 128;
  // With latest at 1000 and nothing fed yet, the loop starts at 873 and covers 128 frames up to
  // 1000. If blanksFed is higher, it wins, so no frame is handed over twice.
  uint64_t frame = std::max<uint64_t>(screen.blanksFed, latest >= kBacklog ? latest - kBacklog + 1 : 0);
  // The loop looks one frame past latest because jitter can bring the next blank forward to before
  // now.
  for (; frame <= latest + 1; ++frame) {
    const double at = blanks.first + blanks.period * static_cast<double>(frame) +
                      screen.vblankJitterUs * 1000.0 * Spread(frame, screen.id);
    // Stopping, and not skipping, at a blank that is not yet due keeps the reports in frame order;
    // blanksFed still points at that frame, so the next call tries it again.
    if (at > static_cast<double>(now) || at <= 0) break;
    out->reports.push_back(platform::BlankReport{frame + 1, static_cast<uint64_t>(at)});
    screen.blanksFed = frame + 1;
  }
}

// A beam held by a test; otherwise the core finds the running beam.
Result BeamPosition(void* context, uint32_t id, uint32_t* line) {
  State& state = *static_cast<State*>(context);
  std::lock_guard<std::mutex> guard(state.lock);
  Screen* screen = Find(state, id);
  if (screen == nullptr) return Status::kUnknownDisplay;
  // kNotAvailable sends the core on to the blanks of ReadBlanks or to its own beam model.
  if (screen->beamOverride < 0) return Status::kNotAvailable;
  *line = static_cast<uint32_t>(screen->beamOverride);
  return Status::kOk;
}

// A screen whose blanks jitter or drift reports them, as a server would;
// the beam of any other follows the core's model (the same blanks, exactly).
Result ReadBlanks(void* context, uint32_t id, platform::BlankReports* out) {
  State& state = *static_cast<State*>(context);
  std::lock_guard<std::mutex> guard(state.lock);
  Screen* screen = Find(state, id);
  if (screen == nullptr) return Status::kUnknownDisplay;
  ScreenBlanks blanks;
  // Drift counts with either sign, jitter only when positive. A screen without a usable current
  // mode or rate also ends up here, as BlanksOf fails.
  if (!(screen->vblankJitterUs > 0 || screen->vblankDriftPpm != 0) || !BlanksOf(*screen, &blanks))
    return Status::kNotAvailable;
  // The blanks are computed from the clock on demand, with no requests to a server, so takeOnly
  // and requestsLeft play no part.
  ReportBlanks(*screen, blanks, platform::NowNanoseconds(), out);
  return Status::kOk;
}

// A simulated screen is named by its configured name, else its identifier.
bool DisplayName(void* context, uint32_t display, std::string* name) {
  State& state = *static_cast<State*>(context);
  std::lock_guard<std::mutex> guard(state.lock);
  const Screen* screen = Find(state, display);
  if (screen == nullptr) return false;
  *name = screen->name.empty() ? std::to_string(display) : screen->name;
  return true;
}

void SetCursorHidden(void* context, bool hidden) {
  State& state = *static_cast<State*>(context);
  std::lock_guard<std::mutex> guard(state.lock);
  // No cursor state is kept here; the core's count reaches the state file through finish.
  Trace(state, [&] { return ordered_json{{"call", hidden ? "cursor_hide" : "cursor_show"}}; });
}

// The allocation countdown of the configuration.
int32_t AllocationFault(void* context) {
  State& state = *static_cast<State*>(context);
  std::lock_guard<std::mutex> guard(state.lock);
  // The configured number is returned unchanged; nothing is counted down here.
  return state.allocFailAfter;
}

// Loads QJV_SIM_CONFIG (or the default) and opens the trace file.
bool Connect(platform::Backend* backend) {
  State& state = TheState();
  Config config;
  std::string problem;
  const char* path = std::getenv("QJV_SIM_CONFIG");
  // An empty variable counts as unset and selects the built-in screens.
  if (path != nullptr && *path != '\0') {
    bool ok;
    config = ReadConfigFile(path, &ok, &problem);
  } else {
    config = DefaultConfig();
  }
  {
    // The file has been read by now, so the lock is held only for the installation and for opening
    // the output files.
    std::lock_guard<std::mutex> guard(state.lock);
    Install(state, std::move(config));
    // Must follow Install, which clears this field.
    state.configProblem = problem;
    OpenFiles(state);
  }
  *backend = platform::Backend{
      .name = "sim",
      .context = &state,
      .connected = true,
      .listDisplays = ListDisplays,
      .generation = Generation,
      .bounds = Bounds,
      .currentMode = CurrentMode,
      .lookupStatus = LookupStatus,
      .modes = Modes,
      .switchMode = SwitchMode,
      .isCaptured = IsCaptured,
      .capture = Capture,
      .release = Release,
      .gammaSize = GammaSize,
      .getGamma = GetGamma,
      .setGamma = SetGamma,
      .beamPosition = BeamPosition,
      .readBlanks = ReadBlanks,
      .setCursorHidden = SetCursorHidden,
      .displayName = DisplayName,
      .restoring = [](void*, bool restoring) { SetRestoring(restoring); },
      .finish = [](void*, const platform::CursorCounts& cursor) { WriteStateFile(cursor); },
      .allocationFault = AllocationFault,
  };
  // A configuration that cannot be used leaves no screens; the process
  // still runs on them (and a pre-run check stops it).
  if (!problem.empty()) {
    // Set after the table is assigned, since that assignment replaces the whole backend, these
    // strings included. A problem can only come from reading a file, so path is not null here.
    backend->problem = "the simulated screens' configuration cannot be used: " + problem;
    backend->hint = std::string("fix ") + path + " (the schema is in docs/simulated-screens.md), or unset "
                    "QJV_SIM_CONFIG for the built-in screens";
  }
  // Connecting succeeds even with an unusable configuration; the caller learns of it from problem
  // and hint.
  return true;
}

}  // namespace
}  // namespace qjv::sim

namespace qjv::platform {
// Named by the backend table the build generates.
extern const DisplayServerBootstrap kSimBootstrap;
// The extern declaration above gives this constant external linkage; a const at namespace scope
// would otherwise be visible only in its own translation unit.
const DisplayServerBootstrap kSimBootstrap = {
    .name = "sim",
    .description = "simulated screens",
    .connect = sim::Connect,
    // A process that never used its screens still reports them in the
    // state file.
    .finishesUnused =
        [] {
          const char* out = std::getenv("QJV_SIM_STATE_OUT");
          return out != nullptr && *out != '\0';
        },
};
}  // namespace qjv::platform
