// What `qjv run` makes sure of before a program runs: the program can be
// read, and the screens it will see are the ones that were asked for.
#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace qjv::basic {

// The name a program read from standard input (`qjv run -`) goes by in
// messages.
inline constexpr const char* kStdinName = "<stdin>";

// Reads the program named on the command line: a path, or "-" for standard
// input. A folder, a missing or unreadable file and a read error give false
// with the reason in `problem`.
bool ReadProgram(const std::string& path, std::istream& stdinStream, std::string& text, std::string& problem);

// The simulated screens' configuration (QJV_SIM_CONFIG) when it could not
// be read or is invalid: the platform has reported it on `err` already.
// Connects the display server the program will use. False when the program
// must not run.
bool ScreensAsConfigured(const std::string& file, std::ostream& err);

// Names on `err` a frameworks folder that is missing: the plug-in then
// loads no screen-device services and finds no screens.
void WarnAboutFrameworks(std::ostream& err);

}  // namespace qjv::basic
