// The simulated display server's model: screens with modes, a current mode,
// a gamma ramp, capture, faults and counters. The backend's parts share it:
// the table's operations (SimOperations.cpp), the configuration reader
// (SimConfig.cpp), the state and trace writers (SimFiles.cpp) and the
// control API for tests (SimControl.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Backend.h"

namespace qjv::sim {

using platform::GammaRamp;
using platform::ModeDescription;

// Error codes that calls return instead of doing their work (0: none), and
// the queries that answer nothing.
struct Faults {
  int32_t lookup = 0;
  int32_t capture = 0;
  int32_t switchMode = 0;
  int32_t gammaGet = 0;
  int32_t gammaSet = 0;
  bool noModes = false;
  bool noCurrent = false;
};

// Calls counted since the configuration was loaded, failed ones included.
struct Counters {
  uint64_t captures = 0;
  uint64_t releases = 0;
  uint64_t switches = 0;
  uint64_t gammaSets = 0;
};

struct Screen {
  uint32_t id = 0;
  std::string name;  // the name tools show; empty: the identifier
  // Listed modes carry their index in `modes` as their key.
  int32_t x = 0;
  int32_t y = 0;
  bool main = false;
  bool active = true;
  std::vector<ModeDescription> modes;
  bool hasCurrent = false;
  ModeDescription current;
  GammaRamp gamma;  // stored as given; its count is the screen's ramp size
  int64_t vblankLines = 30;
  // The blanks as a server would report them: each one's time spread
  // uniformly within ±jitter, and the screen's clock running this many parts
  // per million fast (negative: slow). While either is set, the screen
  // reports its blanks and the beam follows the core's estimate of them.
  double vblankJitterUs = 0.0;
  double vblankDriftPpm = 0.0;
  uint64_t blanksFed = 0;  // the last frame reported, plus one
  ModeDescription blanksMode;  // the mode they were reported for
  bool captured = false;
  Faults faults;
  Counters counters;
  int64_t beamOverride = -1;  // a fixed beam line for tests; -1: the running beam
};

struct Config {
  std::vector<Screen> screens;
  int32_t allocFailAfter = -1;
};

// Reads a whole configuration. Throws std::runtime_error naming the place
// of the first fault ("screens[1].modes[0].Width: ...").
Config ParseConfig(const nlohmann::json& document);
// Reads one screen object at `position` of a device list that already holds
// `others` (for the identifier default and uniqueness).
Screen ParseScreen(const nlohmann::json& object, size_t position, const std::vector<Screen>& others,
                   const std::string& where);
// Leaves exactly one main screen: the first one marked, else the first.
void SettleMain(std::vector<Screen>& screens);

// The built-in configuration of two screens, and the same as JSON.
Config DefaultConfig();
const char* DefaultConfigText();

// Reads a configuration text; throws std::runtime_error naming the fault.
Config ParseConfigText(const std::string& text);
// Reads a configuration file; on any fault says what is wrong on stderr,
// naming the file, keeps that in `problem` and gives no screens (`ok` false).
Config ReadConfigFile(const std::string& path, bool* ok, std::string* problem);

// Everything the server holds. Heap-allocated and never freed, so that it is
// still there when the state file is written, after every static object of
// the process has been destroyed.
struct State {
  std::mutex lock;
  std::vector<Screen> screens;
  uint64_t generation = 1;
  std::FILE* trace = nullptr;
  std::string stateOut;
  // Why the configuration file could not be used ("FILE: message"); empty
  // when it was, or when none was named.
  std::string configProblem;
  // The allocation countdown the configuration sets (-1: none); the core
  // asks for it through the backend's allocationFault.
  int32_t allocFailAfter = -1;
};

State& TheState();
// The screen with this identifier, or null; the caller holds the lock.
Screen* Find(State& state, uint32_t id);
// Installs a configuration; the caller holds the lock. A caller other than
// connect then has the core start afresh on it (ResetCoreForTests).
void Install(State& state, Config config);

// The trace and state files (SimFiles.cpp).
// Appends one line to the trace file, when one is open; the caller holds
// the lock.
void WriteTrace(State& state, const nlohmann::ordered_json& line);
// Writes the line `line()` builds, only while tracing is on. A line that
// cannot be built or written (out of memory) is dropped: the call it
// describes has happened, and must still answer and be recorded.
template <class Line>
void Trace(State& state, Line&& line) noexcept {
  if (state.trace == nullptr) return;
  try {
    WriteTrace(state, line());
  } catch (...) {
  }
}
// A gamma entry as the shortest decimal that reads back as the same float.
nlohmann::ordered_json Entry(float value);
// A mode number as the configuration gave it (null when missing).
nlohmann::ordered_json ModeNumber(const platform::ModeValue& value);
// The state in the form of the state file; the caller holds the lock.
// `cursor` is the core's count.
std::string StateText(State& state, const platform::CursorCounts& cursor);
// A number of a mode description as a whole number of pixels.
int32_t Whole(const platform::ModeValue& value);

// The blanks a screen's configuration gives: a frame of Height +
// vblank_lines lines takes one refresh period of the screen's own clock (the
// mode's rate, drifted), the beam has run since the process started, and
// the blank of frame k starts at `first` + k × `period` (nanoseconds).
struct ScreenBlanks {
  double period = 0.0;
  double first = 0.0;
  uint32_t height = 0;
  uint32_t total = 0;
};
// False without a current mode, a refresh rate or lines.
bool BlanksOf(const Screen& screen, ScreenBlanks* blanks);
platform::DisplayBounds BoundsOf(const Screen& screen);

// Opens the trace file and notes the state file named by the environment;
// the caller holds the lock.
void OpenFiles(State& state);
// Writes the state file named by the environment, as the screens are now,
// with the core's cursor count; the caller does not hold the lock.
void WriteStateFile(const platform::CursorCounts& cursor);
// Marks the trace lines of the calling thread as the restore's (the core
// is putting a program's changes back on it), or no longer.
void SetRestoring(bool restoring);

}  // namespace qjv::sim
