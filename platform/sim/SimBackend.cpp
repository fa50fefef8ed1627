// The simulated display server: the screens of a configuration, the calls
// made on them (trace file), their final state (state file) and the control
// API for tests.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

#include "platform/CoreGraphics.h"
#include "platform/SimControl.h"
#include "SimScreens.h"
#include "Clock.h"
#include "Memory.h"
#include "ScreenDevices.h"

namespace qjv::sim {
namespace {

using nlohmann::ordered_json;
using platform::DisplayBounds;
using platform::DisplayEntry;
using platform::DisplayServer;
using platform::ModeValue;

// The first two are running totals and the third is a balance that stops at zero, so it can't be
// worked out from the others. A show followed by a hide gives hides 1, shows 1 and hidden 1.
struct Cursor {
  uint64_t hides = 0;
  uint64_t shows = 0;
  int64_t hidden = 0;  // hides not yet matched by a show
};

// Everything the server holds. Heap-allocated and never freed, so that it is
// still there when the state file is written, after every static object of
// the process has been destroyed.
struct State {
  // Guards the fields below. The server operations take it themselves, while helpers such as Find,
  // Trace, StateText and Install expect it to be held already. It is not recursive, so an
  // operation that called another one while holding it would deadlock.
  std::mutex lock;
  std::vector<Screen> screens;
  Cursor cursor;
  // Goes up when a configuration is installed, a switch succeeds, a screen is attached or removed,
  // or a fault is set, so a reader can compare two values to see whether what it remembers is
  // stale. Captures, gamma tables, the cursor and the beam leave it alone.
  uint64_t generation = 1;
  // Null while no trace is wanted or its file could not be opened; Trace then does nothing.
  std::FILE* trace = nullptr;
  // The state file's path as it was when the server connected. WriteStateAtExit prefers it to the
  // value the environment has at exit.
  std::string stateOut;
  // Why the configuration file could not be used ("FILE: message"); empty
  // when it was, or when none was named.
  std::string configProblem;
};

// Built on first use, so it is ready however early in the process the server is connected, and the
// language makes that first construction happen once even when threads race for it.
State& TheState() {
  static auto* state = new State;
  return *state;
}

// Null for an unknown identifier. The pointer goes into the vector, so it holds only while the
// lock is held: attaching, removing or installing screens can move or destroy what it points to.
Screen* Find(State& state, uint32_t id) {
  for (Screen& screen : state.screens)
    if (screen.id == id) return &screen;
  return nullptr;
}

// JSON text with a space after each colon and comma, as the trace and state
// files are written.
void Write(const ordered_json& value, std::string& out) {
  // Objects and arrays are walked by hand because the library's compact dump puts no space after
  // colons and commas. The ordered type keeps members in the order they were inserted, which fixes
  // the order in the files.
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& item : value.items()) {
      if (!first) out += ", ";
      first = false;
      // The key goes through the library as a JSON string, so that quotes and control characters
      // in it are escaped.
      out += ordered_json(item.key()).dump();
      out += ": ";
      Write(item.value(), out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ", ";
      Write(value[i], out);
    }
    out += ']';
  } else {
    out += value.dump();
  }
}

std::string Text(const ordered_json& value) {
  std::string out;
  Write(value, out);
  return out;
}

// A gamma entry as the shortest decimal that reads back as the same float.
ordered_json Entry(float value) {
  // JSON has no infinity or NaN, so such an entry is written as null.
  if (!std::isfinite(value)) return nullptr;
  char buffer[32];
  // Converting the float straight to double would print digits it never had: 0.1f would come out
  // as 0.10000000149011612. Its shortest text is "0.1", and reading that back as a double makes
  // the JSON writer print 0.1 as well. The text has no terminating zero, hence the string built
  // from its two ends.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::strtod(std::string(buffer, result.ptr).c_str(), nullptr);
}

// Keeps the number's kind, so an integer mode 11 is written as 11 and not as 11.0. A value that is
// neither kind becomes null.
ordered_json ModeNumber(const ModeValue& value) {
  switch (value.kind) {
    case ModeValue::kInteger: return value.integer;
    case ModeValue::kFloat: return value.real;
    default: return nullptr;
  }
}

// Drops the fraction (59.94 gives 59), turns infinity and NaN into 0 and limits the rest to the
// 32-bit range. The limits come before the cast because converting an out-of-range double to an
// integer is undefined in C++.
int32_t Whole(const ModeValue& value) {
  const double number = value.AsDouble();
  if (!std::isfinite(number)) return 0;
  return static_cast<int32_t>(std::clamp(number, -2147483648.0, 2147483647.0));
}

// The size is taken from the current mode each time and not stored, so a mode switch changes the
// bounds with no further step. Without a current mode the size keeps the defaults of
// DisplayBounds.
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

// The caller holds the lock, which keeps the lines whole and in the order of the calls. Flushing
// after each one leaves a complete trace up to the last call even if the process is then killed.
void Trace(State& state, const ordered_json& line) {
  if (state.trace == nullptr) return;
  const std::string text = Text(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), state.trace);
  std::fflush(state.trace);
}

// Needs the lock held, as it reads all screens and the cursor. Its text serves both StateJson and
// the file written at exit.
std::string StateText(State& state) {
  ordered_json screens = ordered_json::array();
  for (const Screen& screen : state.screens) {
    const DisplayBounds bounds = BoundsOf(screen);
    ordered_json red = ordered_json::array(), green = ordered_json::array(), blue = ordered_json::array();
    for (uint32_t k = 0; k < screen.gamma.count(); ++k) {
      red.push_back(Entry(screen.gamma.red[k]));
      green.push_back(Entry(screen.gamma.green[k]));
      blue.push_back(Entry(screen.gamma.blue[k]));
    }
    // The JSON library turns a braced list into an object when each element is a pair that starts
    // with a string, and into an array otherwise. That is why the bounds come out as an array of
    // four numbers and the counters as an object.
    screens.push_back(ordered_json{
        {"id", screen.id},
        {"current", screen.hasCurrent ? ModeNumber(screen.current.mode) : ordered_json(nullptr)},
        {"bounds", {bounds.x, bounds.y, bounds.width, bounds.height}},
        {"captured", screen.captured},
        {"counters",
         {{"captures", screen.counters.captures},
          {"releases", screen.counters.releases},
          {"switches", screen.counters.switches},
          {"gamma_sets", screen.counters.gammaSets}}},
        {"gamma", {{"red", red}, {"green", green}, {"blue", blue}}}});
  }
  ordered_json document{
      {"screens", screens},
      {"cursor", {{"hides", state.cursor.hides}, {"shows", state.cursor.shows}, {"hidden", state.cursor.hidden}}}};
  return Text(document);
}

// Installs a configuration; the caller holds the lock.
void Install(State& state, Config config) {
  state.screens = std::move(config.screens);
  // Forgets the fault of the previous configuration. Connect and LoadConfigFile must therefore
  // store their own message after this call; stored before it, the message would be lost.
  state.configProblem.clear();
  state.cursor = Cursor{};
  ++state.generation;
  platform::SetAllocFailAfter(config.allocFailAfter);
}

// Turns a syntax error into the std::runtime_error that the control API promises. Whatever
// ParseConfig throws for well-formed text passes through unchanged.
Config Parse(const std::string& text) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    throw std::runtime_error(std::string("not valid JSON: ") + error.what());
  }
  return ParseConfig(document);
}

// Reads a configuration file; on any fault says what is wrong on stderr and
// gives no screens.
Config ReadConfigFile(const std::string& path, bool* ok, std::string* problem) {
  *ok = false;
  problem->clear();
  struct stat info;
  std::ifstream file;
  // Checked first because opening a folder for reading can succeed on Linux and fail only at the
  // first read, with a less helpful message.
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *problem = path + ": cannot read the file (it is a folder)";
  } else {
    file.open(path, std::ios::binary);
    if (!file) *problem = path + ": cannot read the file (" + std::strerror(errno) + ")";
  }
  // The message doubles as the failure flag: while it is empty, the steps so far have worked.
  if (problem->empty()) {
    std::stringstream buffer;
    buffer << file.rdbuf();
    // Only a real read error counts here. An empty file gets past this test and is then refused by
    // the parser, because empty text is not JSON.
    if (file.bad()) {
      *problem = path + ": cannot read the file (" + std::strerror(errno) + ")";
    } else {
      try {
        Config config = Parse(buffer.str());
        *ok = true;
        return config;
      } catch (const std::exception& error) {
        *problem = path + ": " + error.what();
      }
    }
  }
  // Each failure above ends up here, so it is reported once and the caller gets a configuration
  // without screens instead of an exception.
  std::fprintf(stderr, "qjv: simulated screens: %s; no screens\n", problem->c_str());
  return Config{};
}

// The table's operations.

void ListDisplays(std::vector<DisplayEntry>* displays) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  displays->clear();
  // Inactive screens are listed too, with their flag, in device order; leaving them out is up to
  // the caller.
  for (const Screen& screen : state.screens) displays->push_back(DisplayEntry{screen.id, screen.active, screen.main});
}

uint64_t Generation() {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.generation;
}

int32_t LookupStatus(uint32_t id) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  const Screen* screen = Find(state, id);
  // Reports only the fault set for a screen. An identifier that no screen has also gives 0, so
  // this can't be used to test whether a display exists.
  return screen != nullptr ? screen->faults.lookup : 0;
}

bool Bounds(uint32_t id, DisplayBounds* bounds) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  const Screen* screen = Find(state, id);
  if (screen == nullptr) return false;
  *bounds = BoundsOf(*screen);
  return true;
}

bool Modes(uint32_t id, std::vector<ModeDescription>* modes) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  const Screen* screen = Find(state, id);
  // On false the caller's list is left as it was. The fault hides the list from callers only;
  // SwitchMode still works on the stored modes.
  if (screen == nullptr || screen->faults.noModes) return false;
  *modes = screen->modes;
  return true;
}

bool CurrentMode(uint32_t id, ModeDescription* mode) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  const Screen* screen = Find(state, id);
  if (screen == nullptr || screen->faults.noCurrent || !screen->hasCurrent) return false;
  *mode = screen->current;
  return true;
}

bool IsCaptured(uint32_t id) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  const Screen* screen = Find(state, id);
  return screen != nullptr && screen->captured;
}

int32_t Capture(uint32_t id) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  Screen* screen = Find(state, id);
  if (screen == nullptr) return kCGErrorIllegalArgument;
  // Attempts are counted, failed ones included, but a call for an unknown screen returns before it
  // is counted or traced.
  ++screen->counters.captures;
  const int32_t result = screen->faults.capture;
  if (result == 0) screen->captured = true;
  Trace(state, ordered_json{{"call", "capture"}, {"display", id}, {"result", result}});
  return result;
}

int32_t Release(uint32_t id) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  Screen* screen = Find(state, id);
  if (screen == nullptr) return kCGErrorIllegalArgument;
  ++screen->counters.releases;
  // Captures do not nest: one release frees the screen however often it was captured, and
  // releasing a free screen also succeeds.
  screen->captured = false;
  Trace(state, ordered_json{{"call", "release"}, {"display", id}});
  return kCGErrorSuccess;
}

// The index is a position in the screen's mode list, not a "Mode" number: in the built-in
// configuration index 10 on screen 1 selects mode 11.
int32_t SwitchMode(uint32_t id, uint32_t index) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  Screen* screen = Find(state, id);
  if (screen == nullptr) return kCGErrorIllegalArgument;
  ++screen->counters.switches;
  int32_t result = screen->faults.switchMode;
  const bool listed = index < screen->modes.size();
  // A fault that was set comes first, so its code is what the caller sees even when the index is
  // out of range too.
  if (result == 0 && !listed) result = kCGErrorIllegalArgument;
  if (result == 0) {
    screen->current = screen->modes[index];
    screen->hasCurrent = true;
    // Only a successful switch changes the bounds and the current mode, so a failed one leaves the
    // generation alone.
    ++state.generation;
  }
  Trace(state, ordered_json{{"call", "switch"},
                            {"display", id},
                            {"mode", listed ? ModeNumber(screen->modes[index].mode) : ordered_json(nullptr)},
                            {"result", result}});
  return result;
}

int32_t GetGamma(uint32_t id, GammaRamp* ramp) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  const Screen* screen = Find(state, id);
  if (screen == nullptr) return kCGErrorIllegalArgument;
  if (screen->faults.gammaGet != 0) return screen->faults.gammaGet;
  *ramp = screen->gamma;
  return kCGErrorSuccess;
}

// The given entries 0, size/2 and size-1 (for a 256-entry table: 0, 128 and 255).
ordered_json Samples(uint32_t size, const float* table) {
  ordered_json samples = ordered_json::array();
  if (size == 0 || table == nullptr) return samples;
  // Short tables repeat entries but never read past the end: size 1 gives 0, 0, 0 and size 2 gives
  // 0, 1, 1.
  for (uint32_t k : {0u, size / 2, size - 1}) samples.push_back(Entry(table[k]));
  return samples;
}

int32_t SetGamma(uint32_t id, uint32_t size, const float* red, const float* green, const float* blue) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  Screen* screen = Find(state, id);
  if (screen == nullptr) return kCGErrorIllegalArgument;
  ++screen->counters.gammaSets;
  int32_t result = screen->faults.gammaSet;
  // An empty table has no entry to take, and the resampling below would read past its end.
  if (result == 0 && size == 0) result = kCGErrorIllegalArgument;
  if (result == 0) {
    // Entry k of a ramp of `count` entries takes the given entry k * size / count.
    const uint32_t count = screen->gamma.count();
    for (uint32_t k = 0; k < count; ++k) {
      // The product is made in 64 bits because two 32-bit factors can overflow. As k is less than
      // count, the result stays below size. A 256-entry table set on a 128-entry ramp gives entry
      // 127 the value at 127 * 256 / 128 = 254, so the last given entry is not used; with equal
      // sizes each entry maps to itself.
      const size_t from = static_cast<size_t>(static_cast<uint64_t>(k) * size / count);
      screen->gamma.red[k] = red[from];
      screen->gamma.green[k] = green[from];
      screen->gamma.blue[k] = blue[from];
    }
  }
  // Built only when traced: a fade installs tables many times a second.
  if (state.trace != nullptr)
    Trace(state, ordered_json{{"call", "gamma_set"},
                              {"display", id},
                              {"result", result},
                              {"red", Samples(size, red)},
                              {"green", Samples(size, green)},
                              {"blue", Samples(size, blue)}});
  return result;
}

// A frame of Height + vblank_lines lines takes one refresh period; the beam
// has run since the process started.
uint32_t BeamPosition(uint32_t id) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  const Screen* screen = Find(state, id);
  if (screen == nullptr) return 0;
  // A held beam wins over everything below, even on a screen without a current mode.
  if (screen->beamOverride >= 0) return static_cast<uint32_t>(screen->beamOverride);
  if (!screen->hasCurrent || screen->faults.noCurrent) return 0;
  const double rate = screen->current.refreshRate.AsDouble();
  const int64_t lines = std::max<int64_t>(Whole(screen->current.height), 0) + screen->vblankLines;
  // Written as a negation so that a NaN rate is refused as well. Without a usable rate or any
  // lines there is no frame to be in, and the answer is 0.
  if (!(rate > 0) || !std::isfinite(rate) || lines <= 0) return 0;
  const uint64_t elapsed = platform::NowNanoseconds() - platform::ProcessStartNanoseconds();
  const double frames = static_cast<double>(elapsed) * 1e-9 * rate;
  const double phase = frames - std::floor(frames);
  const int64_t line = std::min<int64_t>(static_cast<int64_t>(phase * static_cast<double>(lines)), lines - 1);
  return static_cast<uint32_t>(line);
}

// A simulated screen is named by its identifier.
bool DisplayName(uint32_t display, std::string* name) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  if (Find(state, display) == nullptr) return false;
  *name = std::to_string(display);
  return true;
}

void HideCursor() {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  ++state.cursor.hides;
  ++state.cursor.hidden;
  Trace(state, ordered_json{{"call", "cursor_hide"}});
}

void ShowCursor() {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  ++state.cursor.shows;
  // A show without a matching hide is counted but does not go below zero, so the next hide really
  // hides the cursor.
  if (state.cursor.hidden > 0) --state.cursor.hidden;
  Trace(state, ordered_json{{"call", "cursor_show"}});
}

// Loads QJV_SIM_CONFIG (or the default) and opens the trace file.
bool Connect(DisplayServer* server) {
  State& state = TheState();
  Config config;
  std::string problem;
  const char* path = std::getenv("QJV_SIM_CONFIG");
  // An unset and an empty variable both mean the built-in screens. A faulty file does not stop the
  // connection: the server starts with no screens and keeps the reason for ConfigProblem.
  if (path != nullptr && *path != '\0') {
    bool ok;
    config = ReadConfigFile(path, &ok, &problem);
  } else {
    config = Parse(DefaultConfigText());
  }
  {
    std::lock_guard<std::mutex> guard(state.lock);
    Install(state, std::move(config));
    state.configProblem = problem;
    const char* trace = std::getenv("QJV_SIM_TRACE");
    if (trace != nullptr && *trace != '\0') {
      // The "w" empties an existing file, and the "e" closes it in programs this process starts.
      // If it can't be opened, the server says so and runs without a trace.
      state.trace = std::fopen(trace, "we");
      if (state.trace == nullptr)
        std::fprintf(stderr, "qjv: simulated screens: cannot write the trace file %s (%s)\n", trace,
                     std::strerror(errno));
    }
    const char* out = std::getenv("QJV_SIM_STATE_OUT");
    if (out != nullptr) state.stateOut = out;
  }
  // ConfigProblem and WriteStateAtExit compare this exact text to tell whether the simulated
  // screens are in use.
  server->name = "sim";
  server->connected = true;
  server->listDisplays = ListDisplays;
  server->generation = Generation;
  server->lookupStatus = LookupStatus;
  server->bounds = Bounds;
  server->modes = Modes;
  server->currentMode = CurrentMode;
  server->isCaptured = IsCaptured;
  server->capture = Capture;
  server->release = Release;
  server->switchMode = SwitchMode;
  server->getGamma = GetGamma;
  server->setGamma = SetGamma;
  server->beamPosition = BeamPosition;
  server->hideCursor = HideCursor;
  server->showCursor = ShowCursor;
  server->displayName = DisplayName;
  return true;
}

// Writes the state file at process exit. A destructor function of this
// library runs after every object with static storage (the host's and the
// plug-in's included) has been destroyed, and after the libraries that
// depend on this one have finished, so the file shows what the screens were
// left in once everything has been released.
__attribute__((destructor)) void WriteStateAtExit() {
  // Read again at exit: if it is unset or empty by then, no file is written, even if it was set at
  // connection.
  const char* out = std::getenv("QJV_SIM_STATE_OUT");
  if (out == nullptr || *out == '\0') return;
  // A process that never used its screens still reports them; one that uses
  // (or was told to use) another backend has none to report.
  const char* chosen = std::getenv("QJV_DISPLAYS");
  if (chosen != nullptr && *chosen != '\0' && std::strcmp(chosen, "sim") != 0 &&
      std::strcmp(platform::Server().name, "sim") != 0)
    return;
  // Connects the simulated server if none is in use yet, which is how a process that never touched
  // its screens still reports them. It comes before the lock because connecting takes the same
  // lock.
  if (!platform::UseSimulatedServer()) return;
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  const std::string path = state.stateOut.empty() ? std::string(out) : state.stateOut;
  std::FILE* file = std::fopen(path.c_str(), "we");
  if (file == nullptr) {
    std::fprintf(stderr, "qjv: simulated screens: cannot write the state file %s (%s)\n", path.c_str(),
                 std::strerror(errno));
  } else {
    const std::string text = StateText(state) + "\n";
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  if (state.trace != nullptr) {
    std::fclose(state.trace);
    // Cleared under the lock, so that a call made even later finds no trace file and does not
    // write to a closed one.
    state.trace = nullptr;
  }
}

// Every control call acts on the simulated server, which must be the one in use.
State& Controlled() {
  if (!platform::UseSimulatedServer())
    throw std::runtime_error("the simulated screens are not in use (QJV_DISPLAYS names another display server)");
  return TheState();
}

}  // namespace

void LoadConfig(const std::string& jsonText) {
  State& state = Controlled();
  // Parsed before anything changes, so invalid text throws and leaves the present screens as they
  // were. The server is connected first because connecting installs a configuration of its own,
  // which would otherwise replace this one later.
  Config config = Parse(jsonText);
  {
    std::lock_guard<std::mutex> guard(state.lock);
    Install(state, std::move(config));
  }
  // Called after the lock is released, so that any operation of this server it leads to can take
  // the lock.
  platform::RefreshScreenDevices();
}

void LoadDefault() { LoadConfig(DefaultConfigText()); }

bool LoadConfigFile(const std::string& path) {
  State& state = Controlled();
  bool ok;
  std::string problem;
  Config config = ReadConfigFile(path, &ok, &problem);
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // Unlike LoadConfig, a fault here still replaces the screens, with none, and is told by the
    // result and the stored message instead of an exception.
    Install(state, std::move(config));
    state.configProblem = problem;
  }
  platform::RefreshScreenDevices();
  return ok;
}

std::string DefaultConfigJson() { return DefaultConfigText(); }

std::string ConfigProblem() {
  // Asked without choosing the simulated screens: another display server in
  // use has no such configuration.
  if (std::strcmp(platform::Server().name, "sim") != 0) return "";
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.configProblem;
}

uint32_t AttachScreen(const std::string& screenJson) {
  State& state = Controlled();
  nlohmann::json object;
  try {
    object = nlohmann::json::parse(screenJson);
  } catch (const nlohmann::json::parse_error& error) {
    throw std::runtime_error(std::string("not valid JSON: ") + error.what());
  }
  uint32_t id;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // Parsed under the lock because the new screen is checked against those already there. If this
    // throws, the list is still unchanged.
    Screen screen = ParseScreen(object, state.screens.size(), state.screens, "screen");
    // A new main screen takes the role from the old one, as only one may hold it; a screen that
    // does not claim it leaves the others' flags alone. SettleMain then runs on the complete list.
    if (screen.main)
      for (Screen& other : state.screens) other.main = false;
    state.screens.push_back(std::move(screen));
    SettleMain(state.screens);
    ++state.generation;
    id = state.screens.back().id;
  }
  platform::RefreshScreenDevices();
  return id;
}

void RemoveScreen(uint32_t id) {
  State& state = Controlled();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    auto& screens = state.screens;
    auto it = std::find_if(screens.begin(), screens.end(), [id](const Screen& s) { return s.id == id; });
    // An unknown identifier is not an error: nothing changes, and neither the generation nor the
    // device list is touched.
    if (it == screens.end()) return;
    screens.erase(it);
    // The main screen gone: the first remaining one becomes the main one.
    SettleMain(screens);
    ++state.generation;
  }
  platform::RefreshScreenDevices();
}

void SetFault(uint32_t id, const std::string& name, int32_t value) {
  State& state = Controlled();
  std::lock_guard<std::mutex> guard(state.lock);
  Screen* screen = Find(state, id);
  if (screen == nullptr) throw std::runtime_error("no simulated screen has the identifier " + std::to_string(id));
  // The fault works from the next call on. Error codes are handed to callers unchanged, while the
  // two "no_" faults are flags for which any nonzero value means on. An unknown name throws before
  // the generation goes up.
  Faults& faults = screen->faults;
  if (name == "lookup") faults.lookup = value;
  else if (name == "capture") faults.capture = value;
  else if (name == "switch") faults.switchMode = value;
  else if (name == "gamma_get") faults.gammaGet = value;
  else if (name == "gamma_set") faults.gammaSet = value;
  else if (name == "no_modes") faults.noModes = value != 0;
  else if (name == "no_current") faults.noCurrent = value != 0;
  else throw std::runtime_error("no fault is named \"" + name + "\"");
  ++state.generation;
}

void SetAllocFailAfter(int32_t n) {
  // The server first: its configuration sets the countdown when it starts.
  Controlled();
  platform::SetAllocFailAfter(n);
}

void SetBeamPosition(uint32_t id, int64_t line) {
  State& state = Controlled();
  std::lock_guard<std::mutex> guard(state.lock);
  Screen* screen = Find(state, id);
  if (screen == nullptr) throw std::runtime_error("no simulated screen has the identifier " + std::to_string(id));
  // Any negative line releases the beam. A line beyond the screen's frame is accepted as given,
  // and BeamPosition returns it without limiting it to the frame.
  screen->beamOverride = line < 0 ? -1 : line;
}

std::string StateJson() {
  State& state = Controlled();
  std::lock_guard<std::mutex> guard(state.lock);
  // The same text as the state file, but without the newline that ends the file.
  return StateText(state);
}

}  // namespace qjv::sim

namespace qjv::platform {
// Pairs the name "sim" with the function that fills in the operations table, so no configuration
// is read and no file opened until Connect is called.
const DisplayServerBootstrap kSimBootstrap = {"sim", "simulated screens", sim::Connect};
}  // namespace qjv::platform
