// The evaluator: runs a checked program by walking its tree.
#pragma once

#include <atomic>
#include <csignal>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/basic/Ast.h"

namespace qjv::basic {

// A signal that stopped the program.
struct Interrupted {
  int signal = 0;
  Position at;
};

class Interpreter {
 public:
  // `interrupt` is the number of a signal that asks the program to stop, 0
  // while none has arrived; it is read at every loop turn, on entry to a
  // Sub or Function, after every call into the plug-in and between the
  // slices of a Sleep.
  Interpreter(const Program& program, std::ostream& out, const std::atomic<int>* interrupt = nullptr);
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // The program's arguments, Args, before Run.
  void SetArguments(std::vector<std::string> args);
  // Runs the program's own code. Throws RuntimeError or Interrupted; the
  // references held at that moment stay held until ReleaseAll.
  void Run();
  // Drops every reference the program still holds: the frames of the Subs
  // and Functions that were running, innermost first, then the program's
  // own variables, the last declared first.
  void ReleaseAll();

  // The deepest nesting of Sub and Function calls.
  static constexpr int kMaxDepth = 1000;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qjv::basic
