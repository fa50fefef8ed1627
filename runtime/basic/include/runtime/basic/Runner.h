// Running a program file the way `qjv run` does: read, parse, load the
// plug-in, check, run, release, and the exit status that tells how it went.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace qjv::basic {

// Exit statuses of `qjv`.
enum ExitStatus {
  kExitOk = 0,
  kExitRuntimeError = 1,  // an exception of the program, or the plug-in did not load
  kExitSourceError = 2,   // a syntax or type error, or the file could not be read
};

struct RunOptions {
  std::string file;      // the program, as named on the command line
  std::string plugin;    // the bundle (or shared object) to load
  std::string displays;  // "sim", "x11", or empty to leave QJV_DISPLAYS as it is
  std::vector<std::string> args;  // the program's Args
};

// The largest program text `qjv run` loads; a larger one is refused before
// anything runs.
constexpr size_t kMaxProgramBytes = 16u << 20;

// Returns the exit status: 0, 1, 2, or 128 + the signal (SIGINT, SIGTERM)
// that stopped the program. On every way out the program's references are
// dropped before this returns.
int RunProgram(const RunOptions& options, std::ostream& out, std::ostream& err);

// `qjv check`: reads, parses and checks the program against what the
// plug-in registers, on the built-in simulated screens (so no real screen
// is touched), and runs nothing. Returns 0 when the program is sound, 2
// after its first error (FILE:LINE:COL: message) or when it cannot be read,
// 1 when the plug-in does not load.
int CheckProgram(const RunOptions& options, std::ostream& out, std::ostream& err);

// Loads the plug-in and lists what it registered; 0, or 1 if it did not load.
int DescribePlugin(const std::string& plugin, std::ostream& out, std::ostream& err);

}  // namespace qjv::basic
