// The tree of a BASIC program. The parser builds it; the checker fills in
// the static types, what every name refers to and the implicit conversions;
// the interpreter runs it.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/basic/Diagnostics.h"
#include "runtime/host/PluginHost.h"
#include "runtime/host/Value.h"

namespace qjv::basic {

struct ProcDecl;

// ---- Expressions ----

enum class ExprKind { Literal, Name, Member, Call, Unary, Binary, New, Convert };

struct Expr {
  Expr(ExprKind kind, Position at) : kind(kind), at(at) {}
  virtual ~Expr() = default;
  ExprKind kind;
  Position at;
  TypeRef type;          // static type (checker)
  bool hasValue = true;  // false for a Sub or a plug-in method without a result
  int depth = 1;         // levels of the tree below and including this node
};
using ExprPtr = std::unique_ptr<Expr>;

inline int DepthOf(const std::vector<ExprPtr>& exprs) {
  int d = 0;
  for (const auto& e : exprs) d = std::max(d, e->depth);
  return d;
}

// What a name, a member or a call refers to (checker).
enum class Target {
  Unresolved,
  Variable,      // slot in the current frame or the program's frame
  Element,       // an element of an array variable: a(i)
  Proc,          // a Sub or Function of the program
  GlobalMethod,  // a global method of the plug-in
  Builtin,       // a built-in function
  Property,      // a property of a plug-in class
  Method,        // a method of a plug-in class (also an accessor pair)
  BlockSize,     // MemoryBlock.Size
  BlockByte,     // MemoryBlock.Byte(offset)
  BlockLong,     // MemoryBlock.Long(offset)
  BlockSingle,   // MemoryBlock.SingleValue(offset)
  ColorRed,      // Color.Red, .Green, .Blue
  ColorGreen,
  ColorBlue,
  ArrayAppend,   // a.Append x
  ArrayInsert,   // a.Insert i, x
  ArrayRemove,   // a.Remove i
  ArrayIndexOf,  // a.IndexOf(x)
  ArrayUBound,   // a.Ubound
  Message,       // the Message of an exception
};

struct BuiltinRow;  // Builtins.h

struct Binding {
  Target target = Target::Unresolved;
  bool global = false;                      // Variable: in the program's frame
  int slot = -1;                            // Variable
  const ProcDecl* proc = nullptr;           // Proc
  const BuiltinRow* builtin = nullptr;      // Builtin
  std::vector<const MethodSig*> overloads;  // GlobalMethod, Method: the candidates
  const MethodSig* method = nullptr;        // GlobalMethod, Method: the checker's choice
  const PropertyInfo* property = nullptr;   // Property
};

using Literal = std::variant<Nil, int32_t, double, bool, std::string, Color>;

struct LiteralExpr : Expr {
  LiteralExpr(Position at, Literal value) : Expr(ExprKind::Literal, at), value(std::move(value)) {}
  Literal value;
};

// A bare name: a variable, or a call without arguments.
struct NameExpr : Expr {
  NameExpr(Position at, std::string name) : Expr(ExprKind::Name, at), name(std::move(name)) {}
  std::string name;
  Binding binding;
};

// object.name: a property, or a method called without arguments.
struct MemberExpr : Expr {
  MemberExpr(Position at, ExprPtr object, std::string name)
      : Expr(ExprKind::Member, at), object(std::move(object)), name(std::move(name)) {
    depth = 1 + this->object->depth;
  }
  ExprPtr object;
  std::string name;
  Binding binding;
};

// callee(args) or, in a statement, callee args. The callee is a NameExpr or
// a MemberExpr; its binding says what is called.
struct CallExpr : Expr {
  CallExpr(Position at, ExprPtr callee, std::vector<ExprPtr> args)
      : Expr(ExprKind::Call, at), callee(std::move(callee)), args(std::move(args)) {
    depth = 1 + std::max(this->callee->depth, DepthOf(this->args));
  }
  ExprPtr callee;
  std::vector<ExprPtr> args;
  size_t parenToken = 0;  // index of the "(" token (parser)
};

enum class UnaryOp { Negate, Plus, Not };

struct UnaryExpr : Expr {
  UnaryExpr(Position at, UnaryOp op, ExprPtr operand) : Expr(ExprKind::Unary, at), op(op), operand(std::move(operand)) {
    depth = 1 + this->operand->depth;
  }
  UnaryOp op;
  ExprPtr operand;
};

enum class BinaryOp { Add, Sub, Mul, Div, IntDiv, Mod, Pow, Concat, Eq, Ne, Lt, Gt, Le, Ge, Is, And, Or, Xor };

struct BinaryExpr;
// How a binary operator works on the values of its two sides (the checker
// picks it from its table of operators and operand types).
using BinaryEval = Value (*)(const BinaryExpr& e, const Value& lhs, const Value& rhs);
// The same for an operator on two Integers, without Values: the Integer
// result, or 1 and 0 for a comparison's True and False.
using IntegerEval = int32_t (*)(const BinaryExpr& e, int32_t lhs, int32_t rhs);

struct BinaryExpr : Expr {
  BinaryExpr(Position at, BinaryOp op, ExprPtr lhs, ExprPtr rhs)
      : Expr(ExprKind::Binary, at), op(op), lhs(std::move(lhs)), rhs(std::move(rhs)) {
    depth = 1 + std::max(this->lhs->depth, this->rhs->depth);
  }
  BinaryOp op;
  ExprPtr lhs, rhs;
  BinaryEval eval = nullptr;
  IntegerEval integerEval = nullptr;  // set when both sides are Integers
  // And, Or on Booleans: the right side is worked out only when the left
  // does not decide.
  bool shortCircuit = false;
};

// New T or New T(args): a plug-in instance, a memory block or an exception.
struct NewExpr : Expr {
  NewExpr(Position at, std::string typeName, std::vector<ExprPtr> args)
      : Expr(ExprKind::New, at), typeName(std::move(typeName)), args(std::move(args)) {
    depth = 1 + DepthOf(this->args);
  }
  std::string typeName;
  std::vector<ExprPtr> args;
};

// An implicit conversion the checker inserted (Integer to Double, Double to
// Integer, Nil to an object type).
struct ConvertExpr : Expr {
  ConvertExpr(ExprPtr operand, TypeRef to) : Expr(ExprKind::Convert, operand->at), operand(std::move(operand)) {
    type = to;
    depth = 1 + this->operand->depth;
  }
  ExprPtr operand;
};

// ---- Statements ----

enum class StmtKind { Dim, Assign, Call, If, For, ForEach, While, Do, Exit, Select, Return, Print, Redim, Try, Raise };

struct Stmt {
  Stmt(StmtKind kind, Position at) : kind(kind), at(at) {}
  virtual ~Stmt() = default;
  StmtKind kind;
  Position at;
};
using StmtPtr = std::unique_ptr<Stmt>;

struct Block {
  std::vector<StmtPtr> stmts;
  std::vector<int> declared;  // slots of the variables declared in it (checker)
};

struct TypeSpec {
  std::string name;
  Position at;
  bool array = false;  // T() or name() As T: an array of T
};

struct DimItem {
  std::string name;
  Position at;
  TypeSpec typeName;
  ExprPtr init;   // null: the type's default value
  ExprPtr bound;  // Dim a(n) As T: the last index (an array of n + 1 elements)
  // checker
  TypeRef type;
  bool global = false;
  int slot = -1;
};

struct DimStmt : Stmt {
  explicit DimStmt(Position at) : Stmt(StmtKind::Dim, at) {}
  std::vector<DimItem> items;
};

struct AssignStmt : Stmt {
  AssignStmt(Position at, ExprPtr target, ExprPtr value)
      : Stmt(StmtKind::Assign, at), target(std::move(target)), value(std::move(value)) {}
  ExprPtr target;  // NameExpr, MemberExpr, or CallExpr of a memory block member
  ExprPtr value;
};

struct CallStmt : Stmt {
  CallStmt(Position at, ExprPtr call) : Stmt(StmtKind::Call, at), call(std::move(call)) {}
  ExprPtr call;  // CallExpr, NameExpr or MemberExpr
};

struct IfStmt : Stmt {
  explicit IfStmt(Position at) : Stmt(StmtKind::If, at) {}
  struct Branch {
    ExprPtr cond;
    Block body;
  };
  std::vector<Branch> branches;
  bool hasElse = false;
  Block elseBody;
};

struct ForStmt : Stmt {
  explicit ForStmt(Position at) : Stmt(StmtKind::For, at) {}
  std::string var;
  Position varAt;
  std::optional<TypeSpec> declares;  // For i As T = ...
  ExprPtr from, to, step;            // step may be null (1)
  Block body;
  // checker
  TypeRef varType;
  bool global = false;
  int slot = -1;
};

// For Each x [As T] In array
struct ForEachStmt : Stmt {
  explicit ForEachStmt(Position at) : Stmt(StmtKind::ForEach, at) {}
  std::string var;
  Position varAt;
  std::optional<TypeSpec> declares;
  ExprPtr array;
  Block body;
  // checker
  TypeRef varType;
  bool global = false;
  int slot = -1;
  bool convert = false;  // an Integer element into a Double variable, or the reverse
};

struct WhileStmt : Stmt {
  explicit WhileStmt(Position at) : Stmt(StmtKind::While, at) {}
  ExprPtr cond;
  Block body;
};

enum class LoopTest { None, While, Until };

struct DoStmt : Stmt {
  explicit DoStmt(Position at) : Stmt(StmtKind::Do, at) {}
  LoopTest preTest = LoopTest::None;
  ExprPtr preCond;
  LoopTest postTest = LoopTest::None;
  ExprPtr postCond;
  Block body;
};

enum class ExitKind { For, While, Do, Sub, Function };

struct ExitStmt : Stmt {
  ExitStmt(Position at, ExitKind what) : Stmt(StmtKind::Exit, at), what(what) {}
  ExitKind what;
};

struct SelectStmt : Stmt {
  explicit SelectStmt(Position at) : Stmt(StmtKind::Select, at) {}
  struct Case {
    // The values as written; the checker turns each into a comparison of
    // the selector's slot with the value.
    std::vector<ExprPtr> values;
    Block body;
  };
  ExprPtr selector;
  std::vector<Case> cases;
  bool hasElse = false;
  Block elseBody;
  // checker: the slot that holds the selector while the cases are tested
  bool global = false;
  int slot = -1;
};

struct ReturnStmt : Stmt {
  ReturnStmt(Position at, ExprPtr value) : Stmt(StmtKind::Return, at), value(std::move(value)) {}
  ExprPtr value;  // null in a Sub
};

// Redim a(n): the array gets n + 1 elements, keeping those it had.
struct RedimStmt : Stmt {
  RedimStmt(Position at, ExprPtr array, ExprPtr bound)
      : Stmt(StmtKind::Redim, at), array(std::move(array)), bound(std::move(bound)) {}
  ExprPtr array;
  ExprPtr bound;
};

struct TryStmt : Stmt {
  explicit TryStmt(Position at) : Stmt(StmtKind::Try, at) {}
  struct Catch {
    Position at;
    std::string var;              // empty: Catch alone
    std::optional<TypeSpec> typeName;
    Block body;
    // checker
    const ExceptionClass* cls = nullptr;  // what it catches
    bool global = false;
    int slot = -1;
  };
  Block body;
  std::vector<Catch> catches;
  bool hasFinally = false;
  Block finallyBody;
};

// Raise e: throws the exception (an exception value, never Nil).
struct RaiseStmt : Stmt {
  RaiseStmt(Position at, ExprPtr value) : Stmt(StmtKind::Raise, at), value(std::move(value)) {}
  ExprPtr value;
};

struct PrintStmt : Stmt {
  PrintStmt(Position at, ExprPtr value) : Stmt(StmtKind::Print, at), value(std::move(value)) {}
  ExprPtr value;  // null: an empty line
};

// ---- Procedures and the program ----

struct Param {
  std::string name;
  Position at;
  TypeSpec typeName;
  TypeRef type;  // checker
};

struct ProcDecl {
  std::string name;
  Position at;
  bool isFunction = false;
  std::vector<Param> params;  // slots 0 .. n-1 of its frame
  std::optional<TypeSpec> resultName;
  Block body;
  // checker
  std::optional<TypeRef> result;
  std::vector<TypeRef> slotTypes;  // every slot of its frame
};

struct Program {
  std::vector<std::unique_ptr<ProcDecl>> procs;
  Block main;
  std::vector<TypeRef> slotTypes;  // the program's own frame (checker)
  int argsSlot = -1;               // the slot of Args in the program's frame (checker)
};

}  // namespace qjv::basic
