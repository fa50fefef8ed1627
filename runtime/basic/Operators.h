// The binary operators: how they are written and how tightly they bind (the
// parser's table), and what they do with the types on either side (the
// checker's table, whose rows also say how the result is worked out).
#pragma once

#include <optional>

#include "runtime/basic/Ast.h"

namespace qjv::basic {

struct OperatorText {
  BinaryOp op;
  const char* text;  // as written; keywords in lower case
  bool keyword;      // "mod", "and", ... rather than a symbol
  int precedence;    // higher binds tighter
};

// Every binary operator, in one table.
const OperatorText* FindOperatorText(bool keyword, const std::string& text);
const OperatorText& TextOf(BinaryOp op);

// The kinds of operand a typing row accepts.
enum class Operand {
  Integer,    // Integer
  AnyNumber,  // Integer or Double (converted to the row's type)
  String,
  Boolean,
  Color,
  Reference,  // an object, a block, an exception or Nil
  Printable,  // a String, a number, a Boolean or a Colour
};

struct OperatorRow {
  BinaryOp op;
  Operand lhs, rhs;
  TypeRef::Kind convertTo;  // the type both sides are made (Nil: leave them as they are)
  TypeRef::Kind result;
  BinaryEval eval;
  bool shortCircuit = false;
};

// The row for an operator with operands of these types, or null.
const OperatorRow* FindOperator(BinaryOp op, const TypeRef& lhs, const TypeRef& rhs);

// The row's work on two Integers without Values, for a row on Integers;
// null for any other.
IntegerEval IntegerEvalOf(const OperatorRow& row);

}  // namespace qjv::basic
