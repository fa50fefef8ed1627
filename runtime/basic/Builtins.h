// The built-in functions and Subs: one row each, read by the checker (the
// name, the parameters and the result) and by the interpreter (the work).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/basic/Ast.h"

namespace qjv::basic {

// What a built-in needs of the interpreter that runs it.
class BuiltinContext {
 public:
  virtual ~BuiltinContext() = default;
  // Waits the milliseconds, sleeping, while the host stays responsive and
  // a signal ends the wait at once.
  virtual void Wait(int32_t milliseconds, Position at) = 0;
};

// The parameter of a built-in.
enum class BuiltinParam {
  Integer,
  Double,
  String,
  Any,     // any value but an array (Str)
  Number,  // an Integer or a Double, kept as it is (Abs)
  Array,   // any array (UBound)
};

using BuiltinEval = Value (*)(BuiltinContext& context, std::vector<Value>& args, Position at);

struct BuiltinRow {
  const char* name;
  std::vector<BuiltinParam> params;
  size_t required;               // the parameters after these may be left out
  std::optional<TypeRef::Kind> result;  // none: a Sub; Nil with a Number parameter: the argument's type
  BuiltinEval eval;
};

// The moment the program's clock started: Ticks and Microseconds count
// from it. The first call starts it.
std::chrono::steady_clock::time_point ProgramClockStart();

// The built-in of this name (case-insensitive), or null.
const BuiltinRow* FindBuiltin(const std::string& name);

}  // namespace qjv::basic
