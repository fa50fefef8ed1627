// The built-in functions and Subs.
#include "Builtins.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "runtime/basic/Format.h"
#include "runtime/lang/Names.h"

namespace qjv::basic {

namespace {

using Clock = std::chrono::steady_clock;
using P = BuiltinParam;
using Kind = TypeRef::Kind;
using Args = std::vector<Value>;

// Does the work of the language's built-in functions and keeps the table that describes them.
// FindBuiltin searches the table by name and returns a row, whose eval is then called with the
// argument values. The evals read an argument as the exact type its row names, so counts and
// conversions must be settled before the call; std::get throws on any other type. Ticks and
// Microseconds measure from the one start time kept by ProgramClockStart.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

const std::string& Str(const Args& a, size_t i) { return std::get<std::string>(a[i]); }
int32_t Int(const Args& a, size_t i) { return std::get<int32_t>(a[i]); }
// A count or a position cut to the length of a String.
size_t Clamp(int64_t n, size_t len) { return static_cast<size_t>(std::clamp<int64_t>(n, 0, static_cast<int64_t>(len))); }

Value Hex(BuiltinContext&, Args& a, Position) {
  char buf[16];
  // A negative Integer prints as its 32-bit pattern, so -1 gives FFFFFFFF; eight digits at most
  // fit the buffer.
  std::snprintf(buf, sizeof buf, "%X", static_cast<uint32_t>(Int(a, 0)));
  return std::string(buf);
}

Value Right(BuiltinContext&, Args& a, Position) {
  const std::string& s = Str(a, 0);
  // Right("hello", 2) starts at 5 - 2 = 3 and gives "lo". A count above 5 gives the whole String,
  // a negative one an empty String.
  return s.substr(s.size() - Clamp(Int(a, 1), s.size()));
}

Value Mid(BuiltinContext&, Args& a, Position) {
  const std::string& s = Str(a, 0);
  // Positions count from 1. The subtraction is done in 64 bits so the lowest Integer cannot
  // overflow. Mid("hello", 2, 3) gives start 1 and "ell"; a start past the end leaves nothing.
  size_t start = Clamp(static_cast<int64_t>(Int(a, 1)) - 1, s.size());
  size_t n = a.size() > 2 ? Clamp(Int(a, 2), s.size() - start) : s.size() - start;
  return s.substr(start, n);
}

Value Chr(BuiltinContext&, Args& a, Position at) {
  int32_t code = Int(a, 0);
  if (code < 0 || code > 255) throw RuntimeError(at, "OutOfBoundsException", "Chr(" + std::to_string(code) + ") is not a byte");
  return std::string(1, static_cast<char>(code));
}

Value Abs(BuiltinContext&, Args& a, Position) {
  // Negating in 64 bits avoids overflow for -2147483648, which Wrap then turns back into itself.
  if (const int32_t* i = std::get_if<int32_t>(&a[0])) return *i < 0 ? Wrap(-static_cast<int64_t>(*i)) : *i;
  return std::fabs(std::get<double>(a[0]));
}

Value RGB(BuiltinContext&, Args& a, Position) {
  // Components are limited to a byte, so RGB(300, -5, 16) gives &hFF0010.
  auto c = [&](size_t i) { return static_cast<uint32_t>(std::clamp<int32_t>(Int(a, i), 0, 255)); };
  return Color{(c(0) << 16) | (c(1) << 8) | c(2)};
}

Value Ticks(BuiltinContext&, Args&, Position) {
  auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - ProgramClockStart()).count();
  // Sixty ticks a second: 1500000 microseconds give 90. Multiplying before dividing keeps the
  // fraction of a second.
  return Wrap(elapsed * 60 / 1000000);
}

Value Microseconds(BuiltinContext&, Args&, Position) {
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - ProgramClockStart()).count();
  return static_cast<double>(elapsed) / 1000.0;
}

Value UBound(BuiltinContext&, Args& a, Position) {
  // An empty array gives -1.
  return static_cast<int32_t>(std::get<ArrayRef>(a[0])->items.size()) - 1;
}

Value Sleep(BuiltinContext& context, Args& a, Position at) {
  context.Wait(Int(a, 0), at);
  return Nil{};
}

const std::vector<BuiltinRow>& Rows() {
  // Built once and never changed, so the row pointers from FindBuiltin stay valid.
  static const std::vector<BuiltinRow> rows = {
      {"Str", {P::Any}, 1, Kind::String, [](BuiltinContext&, Args& a, Position) -> Value { return FormatValue(a[0]); }},
      {"Val", {P::String}, 1, Kind::Double, [](BuiltinContext&, Args& a, Position) -> Value { return ParseVal(Str(a, 0)); }},
      {"Hex", {P::Integer}, 1, Kind::String, Hex},
      {"Len", {P::String}, 1, Kind::Integer,
       [](BuiltinContext&, Args& a, Position) -> Value { return static_cast<int32_t>(Str(a, 0).size()); }},
      {"Left", {P::String, P::Integer}, 2, Kind::String,
       [](BuiltinContext&, Args& a, Position) -> Value { return Str(a, 0).substr(0, Clamp(Int(a, 1), Str(a, 0).size())); }},
      {"Mid", {P::String, P::Integer, P::Integer}, 2, Kind::String, Mid},
      {"Right", {P::String, P::Integer}, 2, Kind::String, Right},
      {"Chr", {P::Integer}, 1, Kind::String, Chr},
      {"Asc", {P::String}, 1, Kind::Integer,
       [](BuiltinContext&, Args& a, Position) -> Value {
         // Going through unsigned char gives bytes above 127 as 128 to 255, not as negative
         // numbers.
         return Str(a, 0).empty() ? int32_t{0} : int32_t{static_cast<unsigned char>(Str(a, 0)[0])};
       }},
      {"Abs", {P::Number}, 1, Kind::Nil, Abs},
      {"Floor", {P::Double}, 1, Kind::Double,
       [](BuiltinContext&, Args& a, Position) -> Value { return std::floor(std::get<double>(a[0])); }},
      {"Round", {P::Double}, 1, Kind::Double,
       [](BuiltinContext&, Args& a, Position) -> Value { return std::round(std::get<double>(a[0])); }},
      {"RGB", {P::Integer, P::Integer, P::Integer}, 3, Kind::Color, RGB},
      {"Ticks", {}, 0, Kind::Integer, Ticks},
      {"Microseconds", {}, 0, Kind::Double, Microseconds},
      {"UBound", {P::Array}, 1, Kind::Integer, UBound},
      {"Sleep", {P::Integer}, 1, std::nullopt, Sleep},
  };
  return rows;
}

}  // namespace

Clock::time_point ProgramClockStart() {
  static const Clock::time_point start = Clock::now();
  return start;
}

const BuiltinRow* FindBuiltin(const std::string& name) {
  for (const auto& row : Rows()) {
    if (SameName(row.name, name)) return &row;
  }
  return nullptr;
}

}  // namespace qjv::basic
