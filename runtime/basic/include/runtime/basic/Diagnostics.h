// Errors found in a program's text, before it runs: a position and a message.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qjv {
struct ExceptionValue;  // Value.h
}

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

// An exception of the running program: it stops the program, reported as
// FILE:LINE: Kind: detail (FILE:LINE: Kind without a detail, FILE:LINE:
// detail for an error without a kind), unless a Try catches it.
struct RuntimeError : std::runtime_error {
  RuntimeError(Position at, std::string kind, const std::string& detail)
      : std::runtime_error(kind.empty() ? detail : (detail.empty() ? kind : kind + ": " + detail)),
        at(at),
        kind(std::move(kind)),
        detail(detail) {}
  Position at;
  std::string kind;    // "NilObjectException", "OutOfBoundsException", ...
  std::string detail;  // the message
  // The exception value of the program, once there is one (raised by the
  // program, or caught and raised again).
  std::shared_ptr<ExceptionValue> object;
  // The Subs and Functions the exception left, innermost first: each one's
  // name and the place it was called from.
  struct Call {
    std::string name;
    bool isFunction = false;
    Position from;
  };
  std::vector<Call> calls;
};

}  // namespace qjv::basic
