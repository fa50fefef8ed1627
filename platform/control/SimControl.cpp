// The control API of the simulated screens, for tests and tools: part of
// the core, apart from the simulated backend, which it drives through the
// backend's own state (SimScreens.h). A change made here moves the server's
// generation; the display core brings what it keeps up to date at the next
// display call, and a new configuration resets what the core keeps of the
// process's use of the screens (ResetCoreForTests).
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/SimControl.h"
#include "SimScreens.h"
#include "Diagnostics.h"
#include "DisplayCore.h"
#include "DisplayServer.h"
#include "Memory.h"
#include "TestReset.h"

namespace qjv::sim {
namespace {

// Every control call acts on the simulated server, which must be the one in use.
State& Controlled() {
  if (!platform::UseBackend("sim"))
    throw std::runtime_error("the simulated screens are not in use (QJV_DISPLAYS names another display server)");
  return TheState();
}

}  // namespace

void LoadConfig(const std::string& jsonText) {
  State& state = Controlled();
  Config config = ParseConfigText(jsonText);
  {
    std::lock_guard<std::mutex> guard(state.lock);
    Install(state, std::move(config));
  }
  platform::ResetCoreForTests();
}

void LoadDefault() {
  State& state = Controlled();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    Install(state, DefaultConfig());
  }
  platform::ResetCoreForTests();
}

bool LoadConfigFile(const std::string& path) {
  State& state = Controlled();
  bool ok;
  std::string problem;
  Config config = ReadConfigFile(path, &ok, &problem);
  {
    std::lock_guard<std::mutex> guard(state.lock);
    Install(state, std::move(config));
    state.configProblem = problem;
  }
  platform::ResetCoreForTests();
  if (!ok) platform::Report("simulated screens: " + problem + "; no screens");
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
  } catch (const nlohmann::json::exception& error) {
    // Syntax errors and numbers too large for a double (1e400) alike.
    throw std::runtime_error(std::string("not valid JSON: ") + error.what());
  }
  uint32_t id;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    Screen screen = ParseScreen(object, state.screens.size(), state.screens, "screen");
    if (screen.main)
      for (Screen& other : state.screens) other.main = false;
    state.screens.push_back(std::move(screen));
    SettleMain(state.screens);
    ++state.generation;
    id = state.screens.back().id;
  }
  return id;
}

void RemoveScreen(uint32_t id) {
  State& state = Controlled();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    auto& screens = state.screens;
    auto it = std::find_if(screens.begin(), screens.end(), [id](const Screen& s) { return s.id == id; });
    if (it == screens.end()) return;
    screens.erase(it);
    // The main screen gone: the first remaining one becomes the main one.
    SettleMain(screens);
    ++state.generation;
  }
}

void SetFault(uint32_t id, const std::string& name, int32_t value) {
  State& state = Controlled();
  std::lock_guard<std::mutex> guard(state.lock);
  Screen* screen = Find(state, id);
  if (screen == nullptr) throw std::runtime_error("no simulated screen has the identifier " + std::to_string(id));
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

bool ConfiguredBlanks(uint32_t id, double* firstNanoseconds, double* periodNanoseconds) {
  State& state = Controlled();
  std::lock_guard<std::mutex> guard(state.lock);
  const Screen* screen = Find(state, id);
  ScreenBlanks blanks;
  if (screen == nullptr || !BlanksOf(*screen, &blanks)) return false;
  *firstNanoseconds = blanks.first;
  *periodNanoseconds = blanks.period;
  return true;
}

void SetBeamPosition(uint32_t id, int64_t line) {
  State& state = Controlled();
  std::lock_guard<std::mutex> guard(state.lock);
  Screen* screen = Find(state, id);
  if (screen == nullptr) throw std::runtime_error("no simulated screen has the identifier " + std::to_string(id));
  screen->beamOverride = line < 0 ? -1 : line;
}

std::string StateJson() {
  State& state = Controlled();
  const platform::CursorCounts cursor = platform::core::Cursor();
  std::lock_guard<std::mutex> guard(state.lock);
  return StateText(state, cursor);
}

}  // namespace qjv::sim

