// Control of the simulated display server, for tests and tools.
// Every call acts on the one display server of the process; it selects the
// simulated backend if no backend is in use yet.
#pragma once

#include <cstdint>
#include <string>

// What this header declares is the platform library's exported API.
#pragma GCC visibility push(default)

namespace qjv::sim {

// Replaces the whole configuration with a JSON text of the configuration
// schema (see docs/simulated-screens.md). Resets counters, capture, cursor
// and the allocation-failure countdown. Throws std::runtime_error with a
// message on invalid text.
void LoadConfig(const std::string& jsonText);
// The built-in default configuration (two screens).
void LoadDefault();
// The built-in default configuration as JSON text.
std::string DefaultConfigJson();
// Replaces the configuration with the file's, as QJV_SIM_CONFIG names one:
// a fault in it is reported on stderr, naming the file, and leaves no
// screens. Returns false in that case.
bool LoadConfigFile(const std::string& path);
// Why the configuration file (QJV_SIM_CONFIG, or the last LoadConfigFile)
// could not be used, as "FILE: message"; empty when it was used, when none
// was named, or when another display server is in use. Unlike the calls
// above it does not choose the simulated screens: it connects the display
// server QJV_DISPLAYS chooses if none is in use yet.
std::string ConfigProblem();
// Appends one screen (a JSON object of the "screens" schema) to the
// device list; returns its identifier.
uint32_t AttachScreen(const std::string& screenJson);
// Removes a screen from the device list; its identifier answers nothing after.
void RemoveScreen(uint32_t id);
// Sets a fault of a screen by its schema name ("lookup", "capture",
// "switch", "gamma_get", "gamma_set": an error code, 0 for none;
// "no_modes", "no_current": 0 or 1).
void SetFault(uint32_t id, const std::string& name, int32_t value);
// Makes NewPtr fail after n more successful calls (-1: never).
void SetAllocFailAfter(int32_t n);
// The screen's blanks as its configuration gives them (the truth that its
// jittered reports spread around): the blank of frame k starts at
// first + k × period, nanoseconds on the clock of UpTime. False for an
// unknown screen or one without a current mode or refresh rate.
bool ConfiguredBlanks(uint32_t id, double* firstNanoseconds, double* periodNanoseconds);
// Holds a screen's beam at a fixed line (-1: the running beam again).
void SetBeamPosition(uint32_t id, int64_t line);
// The state in the form of the state file (JSON text).
std::string StateJson();

}  // namespace qjv::sim

#pragma GCC visibility pop
