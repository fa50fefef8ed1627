// The parser: statement forms that need care, and syntax errors with the
// position of the token that did not fit.
#include <gtest/gtest.h>

#include "runtime/basic/Parser.h"

namespace {

using namespace qjv::basic;

// The returned reference points into p, so callers keep the Program in a named local for as long
// as they use the statement. The size check is not fatal: with two statements the test goes on
// with the first, and with none at(0) throws and the test fails there.
const Stmt& OnlyStatement(const Program& p) {
  EXPECT_EQ(p.main.stmts.size(), 1u);
  return *p.main.stmts.at(0);
}

// After a name, an opening parenthesis may start the argument list or belong to the first
// argument. "Show (1), 2" must give two arguments with a plain Literal first, so grouping
// parentheses leave no node of their own, and in "Show (1) + 2, 3" the first argument is the whole
// sum. "Show -1" must be a call with a negated argument, not a subtraction.
TEST(Parser, CallsWithAndWithoutParentheses) {
  struct Case {
    const char* text;
    size_t args;
    // Read from args[0], so every row needs at least one argument; calls without arguments have
    // their own loop below.
    ExprKind firstArg;  // kind of the first argument
    ExprKind callee;
  } cases[] = {
      {"Show 1, 2", 2, ExprKind::Literal, ExprKind::Name},
      {"Show(1, 2)", 2, ExprKind::Literal, ExprKind::Name},
      {"Show (1), 2", 2, ExprKind::Literal, ExprKind::Name},
      {"Show (1) + 2, 3", 2, ExprKind::Binary, ExprKind::Name},
      {"Show -1", 1, ExprKind::Unary, ExprKind::Name},
      {"d.FadeGamma 500, &cFF0000", 2, ExprKind::Literal, ExprKind::Member},
      {"d.FadeGamma(500, &cFF0000)", 2, ExprKind::Literal, ExprKind::Member},
      {"GetDisplayQJV(0).FadeGamma 500, c", 2, ExprKind::Literal, ExprKind::Member},
  };
  for (const auto& c : cases) {
    Program p = Parse(c.text);
    const auto& stmt = OnlyStatement(p);
    // The static_cast below is unchecked, so the kind must be right first. ASSERT leaves the whole
    // test, and later rows do not run.
    ASSERT_EQ(stmt.kind, StmtKind::Call) << c.text;
    const auto& call = static_cast<const CallStmt&>(stmt);
    ASSERT_EQ(call.call->kind, ExprKind::Call) << c.text;
    const auto& e = static_cast<const CallExpr&>(*call.call);
    EXPECT_EQ(e.callee->kind, c.callee) << c.text;
    ASSERT_EQ(e.args.size(), c.args) << c.text;
    EXPECT_EQ(e.args[0]->kind, c.firstArg) << c.text;
  }
  // A bare name or member is a call without arguments.
  for (const char* text : {"Update", "d.Update"}) {
    Program p = Parse(text);
    EXPECT_EQ(OnlyStatement(p).kind, StmtKind::Call) << text;
  }
}

// A target may itself contain a call: "mb.Byte(3) = 7" starts like a call statement, and only the
// = after the parentheses makes it an assignment.
TEST(Parser, AssignmentTargets) {
  for (const char* text : {"x = y = z", "d.NativeGamma = mb", "mb.Byte(3) = 7", "GetDisplayQJV(0).Width = 5"}) {
    Program p = Parse(text);
    EXPECT_EQ(OnlyStatement(p).kind, StmtKind::Assign) << text;
  }
  Program p = Parse("x = y = z");
  const auto& a = static_cast<const AssignStmt&>(OnlyStatement(p));
  EXPECT_EQ(a.value->kind, ExprKind::Binary);  // the second = compares
}

TEST(Parser, DimForms) {
  Program p = Parse("Dim a, b As Integer, s As String = \"x\", m As New MemoryBlock(4)");
  const auto& dim = static_cast<const DimStmt&>(OnlyStatement(p));
  // Fatal, because the lines below index up to item 3.
  ASSERT_EQ(dim.items.size(), 4u);
  EXPECT_EQ(dim.items[1].name, "b");
  EXPECT_EQ(dim.items[1].typeName.name, "Integer");
  EXPECT_FALSE(dim.items[1].init);
  ASSERT_TRUE(dim.items[2].init);
  ASSERT_TRUE(dim.items[3].init);
  // "As New" fills both fields: the type name, and an initialiser that is a New expression.
  EXPECT_EQ(dim.items[3].init->kind, ExprKind::New);
  EXPECT_EQ(dim.items[3].typeName.name, "MemoryBlock");
}

TEST(Parser, SyntaxErrorsAtTheTokenThatDoesNotFit) {
  struct Case {
    const char* text;
    int line, col;
    // Only a part of the full message, looked up with find.
    const char* message;
  } cases[] = {
      {"Print 1 +", 1, 10, "expected an expression, found the end of the line"},
      {"If True Then\nPrint 1\n", 1, 1, "this If has no 'End If' (the file ends at line 3)"},
      {"Sub A\nIf True Then\nPrint 1\nEnd Sub", 2, 1, "this If has no 'End If' (found 'end sub' at line 4)"},
      {"For i = 1 To 2\nIf True Then\nNext", 2, 1, "this If has no 'End If' (found 'next' at line 3)"},
      {"If True\nEnd If", 1, 8, "expected 'Then'"},
      {"For i = 1 To 3\nNext j", 2, 6, "'Next j' does not match 'For i'"},
      {"For i = 1 To 3\nPrint i", 1, 1, "this For has no 'Next' (the file ends at line 2)"},
      {"While True\nLoop", 1, 1, "this While has no 'Wend' (found 'loop' at line 2)"},
      {"Do While True\nLoop Until False", 2, 1, "at the start or at the end, not both"},
      {"Select Case 1\nPrint 1\nEnd Select", 2, 1, "expected 'Case' or 'End Select'"},
      {"Select Case 1\nCase Else\nCase 2\nEnd Select", 3, 1, "'Case Else' must be the last case"},
      {"Sub A\nSub B\nEnd Sub\nEnd Sub", 1, 1, "this Sub has no 'End Sub' (found 'sub' at line 2)"},
      {"If True Then\nSub B\nEnd Sub\nEnd If", 2, 1, "cannot be declared inside a block"},
      {"Function F\nEnd Function", 1, 11, "result type of the Function"},
      {"Dim a, b As Integer = 1", 1, 21, "one variable only"},
      {"Dim a As", 1, 9, "expected a type name"},
      {"Dim 5 As Integer", 1, 5, "expected a variable name"},
      {"Exit", 1, 5, "expected 'For', 'While', 'Do', 'Sub' or 'Function'"},
      {"If True Then For i = 1 To 2", 1, 14, "one-line If holds a single simple statement"},
      {"If x Then Print 1 Else Print 2 Else Print 3", 1, 32, "expected the end of the line"},
      {"Wend", 1, 1, "unexpected 'Wend'"},
      {"End", 1, 1, "unexpected 'End'"},
      {"Print (1", 1, 9, "expected ')'"},
      {"x = f(1)(2)", 1, 9, "only a name or a member can be called"},
      {"x = 1 2", 1, 7, "expected the end of the statement"},
      {"d.", 1, 3, "expected a member name"},
      {"Show 1,", 1, 8, "expected an expression"},
      {"New MemoryBlock(4)", 1, 1, "expected a statement"},
  };
  for (const auto& c : cases) {
    try {
      Parse(c.text);
      // Reached only when Parse accepts the text; the failure is recorded and the next row still
      // runs.
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const SourceError& e) {
      EXPECT_EQ(e.at.line, c.line) << c.text << ": " << e.what();
      EXPECT_EQ(e.at.col, c.col) << c.text << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << ": " << e.what();
    }
  }
}

// Two separate limits are tested. Parentheses and Not nest in the source, and 300 of them pass the
// limit of 200; a long sum nests nowhere in the source but still builds a deep expression.
TEST(Parser, NestingIsBounded) {
  std::string parens = "Print " + std::string(300, '(') + "1" + std::string(300, ')');
  std::string chain = "Print 1";
  // Each turn adds one more operator to the same expression, 1500 in all against a limit of 1000.
  for (int i = 0; i < 1500; ++i) chain += " + 1";
  std::string nots = "Print " + [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "Not ";
    return s;
  }() + "True";
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {parens, "nested more than 200 levels deep"},
      {chain, "expression more than 1000 levels deep"},
      {nots, "nested more than 200 levels deep"},
  };
  for (const auto& c : cases) {
    try {
      Parse(c.text);
      // The chain text is about 6000 characters long, so only its start is printed.
      ADD_FAILURE() << "no error for " << c.text.substr(0, 40);
    } catch (const SourceError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Well inside the bounds.
  EXPECT_NO_THROW(Parse("Print " + std::string(100, '(') + "1" + std::string(100, ')')));
}

}  // namespace
