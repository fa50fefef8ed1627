// Errors found in a program's text, before it runs: a position and a message.
#pragma once

#include <stdexcept>
#include <string>

namespace qjv::basic {

// A position in the program's text: 1-based line and column (in bytes).
struct Position {
  int line = 0;
  int col = 0;
};

// A syntax or type error, reported as FILE:LINE:COL: message.
struct SourceError : std::runtime_error {
  SourceError(Position at, const std::string& message) : std::runtime_error(message), at(at) {}
  Position at;
};

}  // namespace qjv::basic
