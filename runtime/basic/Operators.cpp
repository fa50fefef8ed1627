// The tables of binary operators and the evaluation of each row.
#include "Operators.h"

#include <cmath>
#include <cstdint>

#include "runtime/basic/Format.h"
#include "runtime/lang/Names.h"

namespace qjv::basic {

namespace {

using Kind = TypeRef::Kind;

// From the loosest binding to the tightest. Not (4) and the signs (9) are
// the parser's prefix operators between them.
constexpr OperatorText kTexts[] = {
    {BinaryOp::Xor, "xor", true, 1},     {BinaryOp::Or, "or", true, 2},       {BinaryOp::And, "and", true, 3},
    {BinaryOp::Eq, "=", false, 5},       {BinaryOp::Ne, "<>", false, 5},      {BinaryOp::Lt, "<", false, 5},
    {BinaryOp::Gt, ">", false, 5},       {BinaryOp::Le, "<=", false, 5},      {BinaryOp::Ge, ">=", false, 5},
    {BinaryOp::Is, "is", true, 5},       {BinaryOp::Concat, "&", false, 6},   {BinaryOp::Add, "+", false, 7},
    {BinaryOp::Sub, "-", false, 7},      {BinaryOp::Mul, "*", false, 8},      {BinaryOp::Div, "/", false, 8},
    {BinaryOp::IntDiv, "\\", false, 8},  {BinaryOp::Mod, "mod", true, 8},     {BinaryOp::Pow, "^", false, 10},
};

// Wraps at 32 bits, as Integer arithmetic does.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Turns a three-way result c (below, at or above zero) into the truth of one comparison.
// BooleanLogic and SameColor pass only 0 for equal and 1 for different, which has a meaning for Eq
// and Ne alone, and kRows gives them no other comparison.
bool Ordered(BinaryOp op, int c) {
  switch (op) {
    case BinaryOp::Eq: return c == 0;
    case BinaryOp::Ne: return c != 0;
    case BinaryOp::Lt: return c < 0;
    case BinaryOp::Gt: return c > 0;
    case BinaryOp::Le: return c <= 0;
    case BinaryOp::Ge: return c >= 0;
    // An operator that is not a comparison ends here; no row in kRows leads to it.
    default: return false;
  }
}

// The operands of a row are of the row's type (the checker made them so).
template <typename T>
T As(const Value& v) {
  // There is no check: get_if gives null when v holds another type, so v must already hold exactly
  // T. The row's convertTo, or the operand kinds it accepts, must guarantee that before the
  // evaluation runs.
  return *std::get_if<T>(&v);
}

// Integer arithmetic, comparisons (1 for True) and bitwise logic, one
// function per operator so that the evaluation is a single call.
template <BinaryOp Op>
int32_t IntegerResult(const BinaryExpr& e, int32_t a, int32_t b) {
  // Widening a first keeps the sum out of signed 32-bit overflow, which is undefined in C++.
  // 2147483647 + 1 becomes 2147483648 in 64 bits and wraps to -2147483648.
  if constexpr (Op == BinaryOp::Add) return Wrap(static_cast<int64_t>(a) + b);
  if constexpr (Op == BinaryOp::Sub) return Wrap(static_cast<int64_t>(a) - b);
  // The largest product of two 32-bit values, 2 to the power 62, still fits in 64 bits, so only
  // Wrap drops bits.
  if constexpr (Op == BinaryOp::Mul) return Wrap(static_cast<int64_t>(a) * b);
  // Division in 32 bits (a 64-bit one is a library call on i386); only the
  // smallest Integer divided by -1 leaves the range, and it wraps.
  if constexpr (Op == BinaryOp::IntDiv) {
    // The expression e serves only to give the error its position.
    if (b == 0) throw RuntimeError(e.at, "DivisionByZeroException", "integer division by zero");
    // Has to come before the plain division, because -2147483648 / -1 is undefined in 32 bits.
    // Negated in 64 bits it is 2147483648, which wraps back to -2147483648.
    if (b == -1) return Wrap(-static_cast<int64_t>(a));
    return a / b;
  }
  if constexpr (Op == BinaryOp::Mod) {
    if (b == 0) throw RuntimeError(e.at, "DivisionByZeroException", "Mod by zero");
    // Each Integer leaves remainder 0 when divided by -1, and returning it here avoids the
    // undefined -2147483648 % -1.
    if (b == -1) return 0;
    // The remainder takes the sign of the left side: -7 Mod 2 is -1.
    return a % b;
  }
  // These work on the bits of both sides: 6 And 3 is 2, 6 Or 3 is 7, 6 Xor 3 is 5.
  if constexpr (Op == BinaryOp::And) return a & b;
  if constexpr (Op == BinaryOp::Or) return a | b;
  if constexpr (Op == BinaryOp::Xor) return a ^ b;
  if constexpr (Op == BinaryOp::Eq) return a == b;
  if constexpr (Op == BinaryOp::Ne) return a != b;
  if constexpr (Op == BinaryOp::Lt) return a < b;
  if constexpr (Op == BinaryOp::Gt) return a > b;
  if constexpr (Op == BinaryOp::Le) return a <= b;
  if constexpr (Op == BinaryOp::Ge) return a >= b;
  (void)e;
  // Reached only for an operator without a branch above, such as Div or Pow; kRows pairs none of
  // those with IntegerArithmetic.
  return 0;
}

// It is constexpr so that IntegerArithmetic can choose the type of its result while compiling.
constexpr bool IsComparison(BinaryOp op) {
  return op == BinaryOp::Eq || op == BinaryOp::Ne || op == BinaryOp::Lt || op == BinaryOp::Gt ||
         op == BinaryOp::Le || op == BinaryOp::Ge;
}

// Wraps IntegerResult for callers that hold Values. IntegerFormOf recognises a row by the address
// of this function, so a row that uses another wrapper loses its Integer form.
template <BinaryOp Op>
Value IntegerArithmetic(const BinaryExpr& e, const Value& lv, const Value& rv) {
  const int32_t result = IntegerResult<Op>(e, As<int32_t>(lv), As<int32_t>(rv));
  // The comparison rows promise a Boolean result, so the 1 or 0 must become a bool before it goes
  // into the Value; otherwise the Value would hold an Integer.
  if constexpr (IsComparison(Op)) return result != 0;
  return result;
}

// Both sides must already be Doubles, which the rows ask for with convertTo. Unlike the Integer
// form it throws nothing for a zero divisor: in IEEE arithmetic 1 / 0 is infinity and 0 / 0 is
// NaN. With a NaN on either side, Ne is true and the other comparisons are false.
template <BinaryOp Op>
Value DoubleArithmetic(const BinaryExpr&, const Value& lv, const Value& rv) {
  const double a = As<double>(lv), b = As<double>(rv);
  if constexpr (Op == BinaryOp::Add) return a + b;
  if constexpr (Op == BinaryOp::Sub) return a - b;
  if constexpr (Op == BinaryOp::Mul) return a * b;
  if constexpr (Op == BinaryOp::Div) return a / b;
  if constexpr (Op == BinaryOp::Pow) return std::pow(a, b);
  // As with Integers, the result has the sign of the left side: -7.5 Mod 2 is -1.5. A zero divisor
  // gives NaN.
  if constexpr (Op == BinaryOp::Mod) return std::fmod(a, b);
  if constexpr (Op == BinaryOp::Eq) return a == b;
  if constexpr (Op == BinaryOp::Ne) return a != b;
  if constexpr (Op == BinaryOp::Lt) return a < b;
  if constexpr (Op == BinaryOp::Gt) return a > b;
  if constexpr (Op == BinaryOp::Le) return a <= b;
  if constexpr (Op == BinaryOp::Ge) return a >= b;
  return Nil{};
}

// Serves only the row where both sides are Strings; std::get throws if either holds something
// else.
Value JoinStrings(const BinaryExpr&, const Value& lv, const Value& rv) {
  return std::get<std::string>(lv) + std::get<std::string>(rv);
}

// Strings compare without regard to case, byte by byte otherwise.
Value CompareStrings(const BinaryExpr& e, const Value& lv, const Value& rv) {
  const std::string& a = std::get<std::string>(lv);
  const std::string& b = std::get<std::string>(rv);
  int c = 0;
  // The lower-case copies are made only when the strings differ. "Apple" and "apricot" first
  // differ at 'p' against 'r', so c is -1 and Lt is true; a string that is a prefix of the other
  // comes first.
  if (!SameName(a, b)) c = Lower(a) < Lower(b) ? -1 : 1;
  return Ordered(e.op, c);
}

// Both sides are formatted here, which is why the row accepts mixed printable kinds and asks for
// no conversion.
Value Concat(const BinaryExpr&, const Value& lv, const Value& rv) { return FormatValue(lv) + FormatValue(rv); }

// Both values are already worked out at this point, so skipping the right side of And and Or is up
// to whoever evaluates the row, guided by its shortCircuit flag.
Value BooleanLogic(const BinaryExpr& e, const Value& lv, const Value& rv) {
  bool l = std::get<bool>(lv), r = std::get<bool>(rv);
  switch (e.op) {
    case BinaryOp::And: return l && r;
    case BinaryOp::Or: return l || r;
    case BinaryOp::Xor: return l != r;
    // Eq and Ne come here, with 0 for equal and 1 for different.
    default: return Ordered(e.op, l == r ? 0 : 1);
  }
}

Value SameColor(const BinaryExpr& e, const Value& lv, const Value& rv) {
  return Ordered(e.op, std::get<Color>(lv) == std::get<Color>(rv) ? 0 : 1);
}

// The thing a reference refers to, null for Nil.
const void* Identity(const Value& v) {
  // The address stands for the object, so two separate objects with equal contents are still
  // different.
  if (const ObjRef* ref = std::get_if<ObjRef>(&v)) return ref->get();
  if (const ExceptionRef* ex = std::get_if<ExceptionRef>(&v)) return ex->get();
  return nullptr;
}

// Eq and Is give the same answer here; only Ne turns it round. Nil compared with Nil is true, as
// both identities are null.
Value SameReference(const BinaryExpr& e, const Value& lv, const Value& rv) {
  bool same = Identity(lv) == Identity(rv);
  return e.op == BinaryOp::Ne ? !same : same;
}

// First match wins: an Integer row comes before the Double row of the same
// operator, which takes the pairs with at least one Double.
const OperatorRow kRows[] = {
    {BinaryOp::Add, Operand::Integer, Operand::Integer, Kind::Integer, Kind::Integer, IntegerArithmetic<BinaryOp::Add>},
    {BinaryOp::Add, Operand::AnyNumber, Operand::AnyNumber, Kind::Double, Kind::Double, DoubleArithmetic<BinaryOp::Add>},
    {BinaryOp::Add, Operand::String, Operand::String, Kind::Nil, Kind::String, JoinStrings},
    {BinaryOp::Sub, Operand::Integer, Operand::Integer, Kind::Integer, Kind::Integer, IntegerArithmetic<BinaryOp::Sub>},
    {BinaryOp::Sub, Operand::AnyNumber, Operand::AnyNumber, Kind::Double, Kind::Double, DoubleArithmetic<BinaryOp::Sub>},
    {BinaryOp::Mul, Operand::Integer, Operand::Integer, Kind::Integer, Kind::Integer, IntegerArithmetic<BinaryOp::Mul>},
    {BinaryOp::Mul, Operand::AnyNumber, Operand::AnyNumber, Kind::Double, Kind::Double, DoubleArithmetic<BinaryOp::Mul>},
    {BinaryOp::Mod, Operand::Integer, Operand::Integer, Kind::Integer, Kind::Integer, IntegerArithmetic<BinaryOp::Mod>},
    {BinaryOp::Mod, Operand::AnyNumber, Operand::AnyNumber, Kind::Double, Kind::Double, DoubleArithmetic<BinaryOp::Mod>},
    {BinaryOp::Div, Operand::AnyNumber, Operand::AnyNumber, Kind::Double, Kind::Double, DoubleArithmetic<BinaryOp::Div>},
    {BinaryOp::Pow, Operand::AnyNumber, Operand::AnyNumber, Kind::Double, Kind::Double, DoubleArithmetic<BinaryOp::Pow>},
    {BinaryOp::IntDiv, Operand::AnyNumber, Operand::AnyNumber, Kind::Integer, Kind::Integer, IntegerArithmetic<BinaryOp::IntDiv>},
    {BinaryOp::Concat, Operand::Printable, Operand::Printable, Kind::Nil, Kind::String, Concat},
    // Comparisons.
    {BinaryOp::Eq, Operand::Integer, Operand::Integer, Kind::Integer, Kind::Boolean, IntegerArithmetic<BinaryOp::Eq>},
    {BinaryOp::Ne, Operand::Integer, Operand::Integer, Kind::Integer, Kind::Boolean, IntegerArithmetic<BinaryOp::Ne>},
    {BinaryOp::Lt, Operand::Integer, Operand::Integer, Kind::Integer, Kind::Boolean, IntegerArithmetic<BinaryOp::Lt>},
    {BinaryOp::Gt, Operand::Integer, Operand::Integer, Kind::Integer, Kind::Boolean, IntegerArithmetic<BinaryOp::Gt>},
    {BinaryOp::Le, Operand::Integer, Operand::Integer, Kind::Integer, Kind::Boolean, IntegerArithmetic<BinaryOp::Le>},
    {BinaryOp::Ge, Operand::Integer, Operand::Integer, Kind::Integer, Kind::Boolean, IntegerArithmetic<BinaryOp::Ge>},
    {BinaryOp::Eq, Operand::AnyNumber, Operand::AnyNumber, Kind::Double, Kind::Boolean, DoubleArithmetic<BinaryOp::Eq>},
    {BinaryOp::Ne, Operand::AnyNumber, Operand::AnyNumber, Kind::Double, Kind::Boolean, DoubleArithmetic<BinaryOp::Ne>},
    {BinaryOp::Lt, Operand::AnyNumber, Operand::AnyNumber, Kind::Double, Kind::Boolean, DoubleArithmetic<BinaryOp::Lt>},
    {BinaryOp::Gt, Operand::AnyNumber, Operand::AnyNumber, Kind::Double, Kind::Boolean, DoubleArithmetic<BinaryOp::Gt>},
    {BinaryOp::Le, Operand::AnyNumber, Operand::AnyNumber, Kind::Double, Kind::Boolean, DoubleArithmetic<BinaryOp::Le>},
    {BinaryOp::Ge, Operand::AnyNumber, Operand::AnyNumber, Kind::Double, Kind::Boolean, DoubleArithmetic<BinaryOp::Ge>},
    {BinaryOp::Eq, Operand::String, Operand::String, Kind::Nil, Kind::Boolean, CompareStrings},
    {BinaryOp::Ne, Operand::String, Operand::String, Kind::Nil, Kind::Boolean, CompareStrings},
    {BinaryOp::Lt, Operand::String, Operand::String, Kind::Nil, Kind::Boolean, CompareStrings},
    {BinaryOp::Gt, Operand::String, Operand::String, Kind::Nil, Kind::Boolean, CompareStrings},
    {BinaryOp::Le, Operand::String, Operand::String, Kind::Nil, Kind::Boolean, CompareStrings},
    {BinaryOp::Ge, Operand::String, Operand::String, Kind::Nil, Kind::Boolean, CompareStrings},
    {BinaryOp::Eq, Operand::Boolean, Operand::Boolean, Kind::Nil, Kind::Boolean, BooleanLogic},
    {BinaryOp::Ne, Operand::Boolean, Operand::Boolean, Kind::Nil, Kind::Boolean, BooleanLogic},
    {BinaryOp::Eq, Operand::Color, Operand::Color, Kind::Nil, Kind::Boolean, SameColor},
    {BinaryOp::Ne, Operand::Color, Operand::Color, Kind::Nil, Kind::Boolean, SameColor},
    {BinaryOp::Eq, Operand::Reference, Operand::Reference, Kind::Nil, Kind::Boolean, SameReference},
    {BinaryOp::Ne, Operand::Reference, Operand::Reference, Kind::Nil, Kind::Boolean, SameReference},
    {BinaryOp::Is, Operand::Reference, Operand::Reference, Kind::Nil, Kind::Boolean, SameReference},
    // Logic: on Booleans And and Or look at the right side only when needed;
    // on Integers all three work bit by bit.
    {BinaryOp::And, Operand::Boolean, Operand::Boolean, Kind::Nil, Kind::Boolean, BooleanLogic, true},
    {BinaryOp::Or, Operand::Boolean, Operand::Boolean, Kind::Nil, Kind::Boolean, BooleanLogic, true},
    {BinaryOp::Xor, Operand::Boolean, Operand::Boolean, Kind::Nil, Kind::Boolean, BooleanLogic},
    {BinaryOp::And, Operand::Integer, Operand::Integer, Kind::Nil, Kind::Integer, IntegerArithmetic<BinaryOp::And>},
    {BinaryOp::Or, Operand::Integer, Operand::Integer, Kind::Nil, Kind::Integer, IntegerArithmetic<BinaryOp::Or>},
    {BinaryOp::Xor, Operand::Integer, Operand::Integer, Kind::Nil, Kind::Integer, IntegerArithmetic<BinaryOp::Xor>},
};

bool Accepts(Operand operand, const TypeRef& t) {
  // Arrays are refused before the kind is looked at, since the checks on kind below would not
  // notice the array flag.
  if (t.array) return false;
  switch (operand) {
    case Operand::Integer: return t.kind == Kind::Integer;
    case Operand::AnyNumber: return t.IsNumeric();
    case Operand::String: return t.kind == Kind::String;
    case Operand::Boolean: return t.kind == Kind::Boolean;
    case Operand::Color: return t.kind == Kind::Color;
    case Operand::Reference: return t.IsReference();
    case Operand::Printable:
      return t.kind == Kind::String || t.IsNumeric() || t.kind == Kind::Boolean || t.kind == Kind::Color;
  }
  return false;
}

// The Integer form of a row whose evaluation is IntegerArithmetic<Op>.
template <BinaryOp Op>
bool IntegerFormOf(const OperatorRow& row, IntegerEval* form) {
  // The operator alone is not enough: Add has rows for Integers, Doubles and Strings, and only the
  // first evaluates with IntegerArithmetic<Add>. On a mismatch *form is left as it was.
  if (row.op != Op || row.eval != &IntegerArithmetic<Op>) return false;
  *form = &IntegerResult<Op>;
  return true;
}

}  // namespace

// Tries each operator in turn, and the || chain stops at the first match. An operator newly given
// an IntegerArithmetic row must be added to the chain, or its row yields null. The form of a
// comparison returns 1 or 0 as an int, so the caller must look at row.result to know that it means
// a Boolean. IntDiv also accepts Doubles, so its operands need converting before the form is
// called.
IntegerEval IntegerEvalOf(const OperatorRow& row) {
  IntegerEval form = nullptr;
  using enum BinaryOp;
  (IntegerFormOf<Add>(row, &form) || IntegerFormOf<Sub>(row, &form) || IntegerFormOf<Mul>(row, &form) ||
   IntegerFormOf<IntDiv>(row, &form) || IntegerFormOf<Mod>(row, &form) || IntegerFormOf<And>(row, &form) ||
   IntegerFormOf<Or>(row, &form) || IntegerFormOf<Xor>(row, &form) || IntegerFormOf<Eq>(row, &form) ||
   IntegerFormOf<Ne>(row, &form) || IntegerFormOf<Lt>(row, &form) || IntegerFormOf<Gt>(row, &form) ||
   IntegerFormOf<Le>(row, &form) || IntegerFormOf<Ge>(row, &form));
  return form;
}

// The text must match exactly, so keywords have to arrive in lower case. The pointer leads into a
// static table and needs no freeing. In the parser, null means that no binary operator follows,
// which ends the chain of operands.
const OperatorText* FindOperatorText(bool keyword, const std::string& text) {
  for (const auto& t : kTexts) {
    if (t.keyword == keyword && text == t.text) return &t;
  }
  return nullptr;
}

const OperatorText& TextOf(BinaryOp op) {
  for (const auto& t : kTexts) {
    if (t.op == op) return t;
  }
  // A reference cannot be null, so an operator that has no entry gets the first one, "xor".
  return kTexts[0];
}

// Takes the first row whose operator and both operand kinds fit, so the order of kRows decides the
// result type. For 1 + 2.5 the Integer row fails on the right side and the AnyNumber row matches,
// giving a Double, 3.5. If that row stood first, 1 + 2 would become a Double as well.
const OperatorRow* FindOperator(BinaryOp op, const TypeRef& lhs, const TypeRef& rhs) {
  for (const auto& row : kRows) {
    if (row.op == op && Accepts(row.lhs, lhs) && Accepts(row.rhs, rhs)) return &row;
  }
  // No row fits, as for a String + an Integer: the Add rows want two numbers or two Strings.
  return nullptr;
}

}  // namespace qjv::basic
