// The parser: one function per rule of the grammar, each reading from the
// current token and preceded by its rule. Errors carry the position of the
// token that did not fit.
//
// In the rules, "Word" is a keyword (any case), '(' a symbol, NAME an
// identifier, EOL the end of a line, { } repeats, [ ] may be left out.
#include "runtime/basic/Parser.h"

#include <cctype>
#include <functional>
#include <string>

#include "Operators.h"
#include "runtime/basic/Token.h"
#include "runtime/lang/Names.h"

namespace qjv::basic {

namespace {

// A keyword as programs usually write it: "Then", "ElseIf".
std::string KeywordText(const std::string& lower) {
  if (lower == "elseif") return "ElseIf";
  std::string s = lower;
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

std::string Describe(const Token& t) {
  switch (t.kind) {
    case Tok::Identifier: return "'" + t.text + "'";
    case Tok::Keyword: return "'" + KeywordText(t.text) + "'";
    case Tok::Integer:
    case Tok::Double:
    case Tok::Color: return "'" + t.text + "'";
    case Tok::String: return "a string";
    case Tok::Operator: return "'" + t.text + "'";
    case Tok::Newline: return "the end of the line";
    case Tok::End: return "the end of the file";
  }
  return "?";
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // program = { EOL | procedure | statement } END
  Program ParseProgram() {
    Program program;
    for (;;) {
      SkipNewlines();
      if (Cur().kind == Tok::End) break;
      if (IsKw("sub") || IsKw("function")) {
        program.procs.push_back(ParseProc());
        continue;
      }
      program.main.stmts.push_back(ParseStatement());
    }
    return program;
  }

 private:
  // ---- Token helpers ----

  const Token& Cur() const { return tokens_[pos_]; }
  const Token& Next() const { return tokens_[pos_ + 1 < tokens_.size() ? pos_ + 1 : pos_]; }
  bool IsKw(const char* word) const { return Cur().kind == Tok::Keyword && Cur().text == word; }
  bool IsOp(const char* op) const { return Cur().kind == Tok::Operator && Cur().text == op; }
  void Advance() {
    if (Cur().kind != Tok::End) ++pos_;
  }
  bool AcceptKw(const char* word) {
    if (!IsKw(word)) return false;
    Advance();
    return true;
  }
  bool AcceptOp(const char* op) {
    if (!IsOp(op)) return false;
    Advance();
    return true;
  }
  [[noreturn]] void Fail(const std::string& expected) const {
    throw SourceError(Cur().at, "expected " + expected + ", found " + Describe(Cur()));
  }
  void ExpectKw(const char* word) {
    if (!AcceptKw(word)) Fail("'" + KeywordText(word) + "'");
  }
  void ExpectOp(const char* op) {
    if (!AcceptOp(op)) Fail(std::string("'") + op + "'");
  }
  Token ExpectIdentifier(const char* what) {
    if (Cur().kind != Tok::Identifier) Fail(what);
    Token t = Cur();
    Advance();
    return t;
  }
  void SkipNewlines() {
    while (Cur().kind == Tok::Newline) Advance();
  }
  // A statement ends at a line end, or before Else in a one-line If.
  bool AtStatementEnd() const {
    return Cur().kind == Tok::Newline || Cur().kind == Tok::End || (oneLineIf_ > 0 && IsKw("else"));
  }
  void ExpectStatementEnd() {
    if (!AtStatementEnd()) Fail("the end of the statement");
  }
  void ExpectLineEnd() {
    if (Cur().kind != Tok::Newline && Cur().kind != Tok::End) Fail("the end of the line");
    Advance();
  }

  // ---- Procedures ----

  // procedure = ( "Sub" | "Function" ) NAME [ '(' [ param { ',' param } ] ')' ]
  //             [ "As" type ] EOL block "End" ( "Sub" | "Function" ) EOL
  // (the result type is there for a Function only)
  std::unique_ptr<ProcDecl> ParseProc() {
    auto proc = std::make_unique<ProcDecl>();
    proc->at = Cur().at;
    const Position start = Cur().at;
    proc->isFunction = IsKw("function");
    const char* kind = proc->isFunction ? "function" : "sub";
    Advance();
    Token name = ExpectIdentifier(proc->isFunction ? "the name of the Function" : "the name of the Sub");
    proc->name = name.text;
    proc->at = name.at;
    if (AcceptOp("(")) {
      if (!IsOp(")")) {
        do {
          proc->params.push_back(ParseParam());
        } while (AcceptOp(","));
      }
      ExpectOp(")");
    }
    if (proc->isFunction) {
      if (!IsKw("as")) Fail("'As' and the result type of the Function");
      Advance();
      proc->resultName = ParseTypeName();
    }
    ExpectLineEnd();
    proc->body = ParseBlock([&] { return IsKw("end") && Next().kind == Tok::Keyword && Next().text == kind; },
                            proc->isFunction ? "'End Function'" : "'End Sub'", start,
                            proc->isFunction ? "Function" : "Sub");
    Advance();
    Advance();
    ExpectLineEnd();
    return proc;
  }

  // param = NAME [ '(' ')' ] "As" type
  Param ParseParam() {
    Param p;
    Token pn = ExpectIdentifier("a parameter name");
    p.name = pn.text;
    p.at = pn.at;
    bool array = AcceptEmptyParens();
    ExpectKw("as");
    p.typeName = ParseTypeName();
    p.typeName.array = p.typeName.array || array;
    return p;
  }

  // '(' ')' after a name or a type: an array.
  bool AcceptEmptyParens() {
    if (!IsOp("(") || !(Next().kind == Tok::Operator && Next().text == ")")) return false;
    Advance();
    Advance();
    return true;
  }

  // type = NAME [ '(' ')' ]
  TypeSpec ParseTypeName() {
    TypeSpec t;
    t.at = Cur().at;
    t.name = ExpectIdentifier("a type name").text;
    t.array = AcceptEmptyParens();
    return t;
  }

  // A word that can only end or continue an enclosing block: met inside a
  // block that it does not end, it means that block was left open.
  bool AtOuterBlockEnd() const {
    if (IsKw("next") || IsKw("wend") || IsKw("loop") || IsKw("else") || IsKw("elseif") || IsKw("case") ||
        IsKw("catch") || IsKw("finally"))
      return true;
    if (!IsKw("end") || Next().kind != Tok::Keyword) return false;
    for (const char* word : {"sub", "function", "if", "while", "select", "try"})
      if (Next().text == word) return true;
    return false;
  }

  // A block left open is reported where it starts: "this If has no 'End If'
  // (found 'End Sub' at line 9)", not where the parser noticed.
  [[noreturn]] void Unclosed(Position opener, const char* opened, const char* expected) const {
    std::string found;
    if (Cur().kind == Tok::End) {
      found = "the file ends at line " + std::to_string(Cur().at.line);
    } else {
      std::string words = Cur().text;
      if (IsKw("end")) words += " " + Next().text;
      for (char& c : words) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      found = "found '" + words + "' at line " + std::to_string(Cur().at.line);
    }
    throw SourceError(opener, "this " + std::string(opened) + " has no " + expected + " (" + found + ")");
  }

  // block = { statement }, up to the point where `done` holds (not consumed).
  // `opener` and `opened` name the statement the block belongs to ("If").
  Block ParseBlock(const std::function<bool()>& done, const char* expected, Position opener = {},
                   const char* opened = nullptr) {
    Nest nest(*this);
    Block block;
    for (;;) {
      SkipNewlines();
      if (Cur().kind == Tok::End) {
        if (opened != nullptr) Unclosed(opener, opened, expected);
        Fail(expected);
      }
      if (done()) return block;
      if (opened != nullptr && AtOuterBlockEnd()) Unclosed(opener, opened, expected);
      // A Sub that starts before the last one ended.
      if (opened != nullptr && (IsKw("sub") || IsKw("function")) &&
          (std::string(opened) == "Sub" || std::string(opened) == "Function"))
        Unclosed(opener, opened, expected);
      if (IsKw("sub") || IsKw("function")) {
        throw SourceError(Cur().at, "a " + std::string(IsKw("sub") ? "Sub" : "Function") +
                                        " cannot be declared inside a block; expected " + expected);
      }
      block.stmts.push_back(ParseStatement());
    }
  }

  // ---- Statements ----

  // statement = dim EOL | if | for | foreach | while | do | select | try
  //           | simple EOL
  StmtPtr ParseStatement() {
    StmtPtr stmt;
    if (IsKw("dim")) {
      stmt = ParseDim();
    } else if (IsKw("if")) {
      return ParseIf();
    } else if (IsKw("for")) {
      if (Next().kind == Tok::Keyword && Next().text == "each") return ParseForEach();
      return ParseFor();
    } else if (IsKw("try")) {
      return ParseTry();
    } else if (IsKw("while")) {
      return ParseWhile();
    } else if (IsKw("do")) {
      return ParseDo();
    } else if (IsKw("select")) {
      return ParseSelect();
    } else {
      stmt = ParseSimpleStatement();
    }
    ExpectLineEnd();
    return stmt;
  }

  // simple = exit | return | print | raise | redim | assign-or-call
  // (the statements that fit in a one-line If)
  StmtPtr ParseSimpleStatement() {
    if (IsKw("exit")) return ParseExit();
    if (IsKw("return")) return ParseReturn();
    if (IsKw("print")) return ParsePrint();
    if (IsKw("raise")) return ParseRaise();
    if (IsKw("redim")) return ParseRedim();
    if (Cur().kind == Tok::Keyword && !IsKw("new") && !IsKw("true") && !IsKw("false") && !IsKw("nil")) {
      throw SourceError(Cur().at, "unexpected " + Describe(Cur()));
    }
    return ParseAssignOrCall();
  }

  // assign-or-call = postfix '=' expression
  //                | postfix                            (a call without arguments)
  //                | postfix expression { ',' expression }  (a call without parentheses)
  // x = e, obj.Prop = e, mb.Byte(i) = e, a(i) = e, or a call with or without
  // parentheses around its arguments.
  StmtPtr ParseAssignOrCall() {
    Position at = Cur().at;
    ExprPtr target = ParsePostfix();
    if (IsOp("=")) {
      Advance();
      ExprPtr value = ParseExpression();
      ExpectStatementEnd();
      return std::make_unique<AssignStmt>(at, std::move(target), std::move(value));
    }
    if (AtStatementEnd()) {
      if (target->kind != ExprKind::Name && target->kind != ExprKind::Member && target->kind != ExprKind::Call) {
        throw SourceError(at, "expected a statement");
      }
      return std::make_unique<CallStmt>(at, std::move(target));
    }
    // A call without parentheses. When the name was followed by "(", that
    // parenthesis opened the first argument rather than an argument list:
    // Foo (1) + 2, 3.
    ExprPtr callee;
    if (target->kind == ExprKind::Call) {
      auto* call = static_cast<CallExpr*>(target.get());
      pos_ = call->parenToken;
      callee = std::move(call->callee);
    } else if (target->kind == ExprKind::Name || target->kind == ExprKind::Member) {
      callee = std::move(target);
    } else {
      Fail("'=' or the end of the statement");
    }
    std::vector<ExprPtr> args;
    do {
      args.push_back(ParseExpression());
    } while (AcceptOp(","));
    ExpectStatementEnd();
    Position callAt = callee->at;
    return std::make_unique<CallStmt>(at, std::make_unique<CallExpr>(callAt, std::move(callee), std::move(args)));
  }

  // dim  = "Dim" group { ',' group }
  // group = declared { ',' declared } "As" ( "New" NAME [ '(' args ')' ] | type [ '=' expression ] )
  // declared = NAME [ '(' [ expression ] ')' ]   (an array: its last index, or none yet)
  StmtPtr ParseDim() {
    auto dim = std::make_unique<DimStmt>(Cur().at);
    Advance();
    do {
      struct Declared {
        Token name;
        bool array = false;
        ExprPtr bound;
      };
      std::vector<Declared> names;
      auto declared = [&] {
        Declared d;
        d.name = ExpectIdentifier("a variable name");
        if (AcceptOp("(")) {
          d.array = true;
          if (!IsOp(")")) d.bound = ParseExpression();
          ExpectOp(")");
        }
        names.push_back(std::move(d));
      };
      declared();
      while (AcceptOp(",")) declared();
      ExpectKw("as");
      ExprPtr init;
      TypeSpec typeName;
      if (IsKw("new")) {
        init = ParseNew();
        typeName.name = static_cast<NewExpr*>(init.get())->typeName;
        typeName.at = init->at;
      } else {
        typeName = ParseTypeName();
        if (IsOp("=")) {
          Position eq = Cur().at;
          Advance();
          init = ParseExpression();
          if (names.size() > 1) throw SourceError(eq, "an initial value can be given to one variable only");
        }
      }
      if (init && names.size() > 1) throw SourceError(init->at, "an initial value can be given to one variable only");
      for (Declared& n : names) {
        DimItem item;
        item.name = n.name.text;
        item.at = n.name.at;
        item.typeName = typeName;
        if (n.array) {
          if (typeName.array) throw SourceError(typeName.at, "an array of arrays cannot be declared");
          if (init && n.bound) throw SourceError(init->at, "an array with a size cannot be given an initial value");
          item.typeName.array = true;
          item.bound = std::move(n.bound);
        }
        dim->items.push_back(std::move(item));
      }
      if (init) dim->items.back().init = std::move(init);
    } while (AcceptOp(","));
    ExpectStatementEnd();
    return dim;
  }

  // if = "If" expression "Then" EOL block { "ElseIf" expression "Then" EOL block }
  //      [ "Else" EOL block ] "End" "If" EOL
  //    | "If" expression "Then" simple [ "Else" simple ] EOL
  StmtPtr ParseIf() {
    auto stmt = std::make_unique<IfStmt>(Cur().at);
    Advance();
    ExprPtr cond = ParseExpression();
    ExpectKw("then");
    if (Cur().kind != Tok::Newline && Cur().kind != Tok::End) {
      // One-line form: If c Then stmt [Else stmt]
      ++oneLineIf_;
      IfStmt::Branch branch;
      branch.cond = std::move(cond);
      branch.body.stmts.push_back(ParseOneLineBranch());
      stmt->branches.push_back(std::move(branch));
      if (AcceptKw("else")) {
        stmt->hasElse = true;
        stmt->elseBody.stmts.push_back(ParseOneLineBranch());
      }
      --oneLineIf_;
      ExpectLineEnd();
      return stmt;
    }
    Advance();
    auto branchEnd = [&] { return IsKw("elseif") || IsKw("else") || (IsKw("end") && Next().text == "if"); };
    IfStmt::Branch first;
    first.cond = std::move(cond);
    first.body = ParseBlock(branchEnd, "'End If'", stmt->at, "If");
    stmt->branches.push_back(std::move(first));
    while (IsKw("elseif")) {
      Advance();
      IfStmt::Branch branch;
      branch.cond = ParseExpression();
      ExpectKw("then");
      ExpectLineEnd();
      branch.body = ParseBlock(branchEnd, "'End If'", stmt->at, "If");
      stmt->branches.push_back(std::move(branch));
    }
    if (IsKw("else")) {
      Advance();
      ExpectLineEnd();
      stmt->hasElse = true;
      stmt->elseBody = ParseBlock([&] { return IsKw("end") && Next().text == "if"; }, "'End If'", stmt->at, "If");
    }
    ExpectKw("end");
    ExpectKw("if");
    ExpectLineEnd();
    return stmt;
  }

  // branch = simple   (a block statement is refused with its own message)
  StmtPtr ParseOneLineBranch() {
    static const char* const kBlockWords[] = {"dim", "if", "for", "while", "do", "select", "try", "sub", "function"};
    for (const char* w : kBlockWords) {
      if (IsKw(w)) {
        throw SourceError(Cur().at, "a one-line If holds a single simple statement, not '" + KeywordText(Cur().text) + "'");
      }
    }
    return ParseSimpleStatement();
  }

  // for = "For" NAME [ "As" type ] '=' expression "To" expression [ "Step" expression ] EOL
  //       block "Next" [ NAME ] EOL
  StmtPtr ParseFor() {
    auto stmt = std::make_unique<ForStmt>(Cur().at);
    Advance();
    Token var = ExpectIdentifier("the name of the loop variable");
    stmt->var = var.text;
    stmt->varAt = var.at;
    if (AcceptKw("as")) stmt->declares = ParseTypeName();
    ExpectOp("=");
    stmt->from = ParseExpression();
    ExpectKw("to");
    stmt->to = ParseExpression();
    if (AcceptKw("step")) stmt->step = ParseExpression();
    ExpectLineEnd();
    stmt->body = ParseBlock([&] { return IsKw("next"); }, "'Next'", stmt->at, "For");
    ParseNext(stmt->var);
    return stmt;
  }

  // "Next" [ NAME ] EOL, the name that of the loop's variable
  void ParseNext(const std::string& var) {
    Advance();
    if (Cur().kind == Tok::Identifier) {
      if (!SameName(Cur().text, var)) {
        throw SourceError(Cur().at, "'Next " + Cur().text + "' does not match 'For " + var + "'");
      }
      Advance();
    }
    ExpectLineEnd();
  }

  // foreach = "For" "Each" NAME [ "As" type ] "In" expression EOL block "Next" [ NAME ] EOL
  StmtPtr ParseForEach() {
    auto stmt = std::make_unique<ForEachStmt>(Cur().at);
    Advance();
    Advance();
    Token var = ExpectIdentifier("the name of the loop variable");
    stmt->var = var.text;
    stmt->varAt = var.at;
    if (AcceptKw("as")) stmt->declares = ParseTypeName();
    ExpectKw("in");
    stmt->array = ParseExpression();
    ExpectLineEnd();
    stmt->body = ParseBlock([&] { return IsKw("next"); }, "'Next'", stmt->at, "For");
    ParseNext(stmt->var);
    return stmt;
  }

  // try = "Try" EOL block { "Catch" [ NAME [ "As" type ] ] EOL block }
  //       [ "Finally" EOL block ] "End" "Try" EOL
  StmtPtr ParseTry() {
    auto stmt = std::make_unique<TryStmt>(Cur().at);
    Advance();
    ExpectLineEnd();
    auto clauseEnd = [&] { return IsKw("catch") || IsKw("finally") || (IsKw("end") && Next().text == "try"); };
    stmt->body = ParseBlock(clauseEnd, "'End Try'", stmt->at, "Try");
    while (IsKw("catch")) {
      if (stmt->hasFinally) throw SourceError(Cur().at, "'Catch' cannot follow 'Finally'");
      TryStmt::Catch c;
      c.at = Cur().at;
      Advance();
      if (Cur().kind == Tok::Identifier) {
        Token name = Cur();
        Advance();
        c.var = name.text;
        c.at = name.at;
        if (AcceptKw("as")) c.typeName = ParseTypeName();
      }
      ExpectLineEnd();
      c.body = ParseBlock(clauseEnd, "'End Try'", stmt->at, "Try");
      stmt->catches.push_back(std::move(c));
      if (IsKw("finally")) {
        stmt->hasFinally = true;
        Advance();
        ExpectLineEnd();
        stmt->finallyBody = ParseBlock(clauseEnd, "'End Try'", stmt->at, "Try");
      }
    }
    if (IsKw("finally")) {
      if (stmt->hasFinally) throw SourceError(Cur().at, "a Try has one 'Finally'");
      stmt->hasFinally = true;
      Advance();
      ExpectLineEnd();
      stmt->finallyBody = ParseBlock(clauseEnd, "'End Try'", stmt->at, "Try");
    }
    if (IsKw("catch")) throw SourceError(Cur().at, "'Catch' cannot follow 'Finally'");
    if (IsKw("finally")) throw SourceError(Cur().at, "a Try has one 'Finally'");
    ExpectKw("end");
    ExpectKw("try");
    ExpectLineEnd();
    return stmt;
  }

  // raise = "Raise" expression
  StmtPtr ParseRaise() {
    Position at = Cur().at;
    Advance();
    ExprPtr value = ParseExpression();
    ExpectStatementEnd();
    return std::make_unique<RaiseStmt>(at, std::move(value));
  }

  // redim = "Redim" postfix '(' expression ')'   (the array and its new last index)
  StmtPtr ParseRedim() {
    Position at = Cur().at;
    Advance();
    ExprPtr target = ParsePostfix();
    if (target->kind != ExprKind::Call || static_cast<CallExpr&>(*target).args.size() != 1) {
      throw SourceError(target->at, "expected the array and its new last index: Redim a(n)");
    }
    auto& call = static_cast<CallExpr&>(*target);
    ExprPtr bound = std::move(call.args[0]);
    ExprPtr array = std::move(call.callee);
    ExpectStatementEnd();
    return std::make_unique<RedimStmt>(at, std::move(array), std::move(bound));
  }

  // while = "While" expression EOL block ( "Wend" | "End" "While" ) EOL
  StmtPtr ParseWhile() {
    auto stmt = std::make_unique<WhileStmt>(Cur().at);
    Advance();
    stmt->cond = ParseExpression();
    ExpectLineEnd();
    stmt->body = ParseBlock([&] { return IsKw("wend") || (IsKw("end") && Next().text == "while"); }, "'Wend'", stmt->at, "While");
    if (IsKw("end")) Advance();
    Advance();
    ExpectLineEnd();
    return stmt;
  }

  // test = [ ( "While" | "Until" ) ]   (the condition follows)
  LoopTest ParseLoopTest() {
    if (AcceptKw("while")) return LoopTest::While;
    if (AcceptKw("until")) return LoopTest::Until;
    return LoopTest::None;
  }

  // do = "Do" [ ( "While" | "Until" ) expression ] EOL block
  //      "Loop" [ ( "While" | "Until" ) expression ] EOL   (one test at most)
  StmtPtr ParseDo() {
    auto stmt = std::make_unique<DoStmt>(Cur().at);
    Advance();
    stmt->preTest = ParseLoopTest();
    if (stmt->preTest != LoopTest::None) stmt->preCond = ParseExpression();
    ExpectLineEnd();
    stmt->body = ParseBlock([&] { return IsKw("loop"); }, "'Loop'", stmt->at, "Do");
    Position loopAt = Cur().at;
    Advance();
    stmt->postTest = ParseLoopTest();
    if (stmt->postTest != LoopTest::None) {
      if (stmt->preTest != LoopTest::None) {
        throw SourceError(loopAt, "a Do loop tests its condition at the start or at the end, not both");
      }
      stmt->postCond = ParseExpression();
    }
    ExpectLineEnd();
    return stmt;
  }

  // select = "Select" "Case" expression EOL
  //          { "Case" expression { ',' expression } EOL block } [ "Case" "Else" EOL block ]
  //          "End" "Select" EOL
  StmtPtr ParseSelect() {
    auto stmt = std::make_unique<SelectStmt>(Cur().at);
    Advance();
    ExpectKw("case");
    stmt->selector = ParseExpression();
    ExpectLineEnd();
    SkipNewlines();
    auto caseEnd = [&] { return IsKw("case") || (IsKw("end") && Next().text == "select"); };
    while (!(IsKw("end") && Next().text == "select")) {
      if (!IsKw("case")) Fail("'Case' or 'End Select'");
      if (stmt->hasElse) throw SourceError(Cur().at, "'Case Else' must be the last case");
      Advance();
      if (AcceptKw("else")) {
        ExpectLineEnd();
        stmt->hasElse = true;
        stmt->elseBody = ParseBlock(caseEnd, "'End Select'", stmt->at, "Select Case");
        continue;
      }
      SelectStmt::Case c;
      do {
        c.values.push_back(ParseExpression());
      } while (AcceptOp(","));
      ExpectLineEnd();
      c.body = ParseBlock(caseEnd, "'End Select'", stmt->at, "Select Case");
      stmt->cases.push_back(std::move(c));
    }
    Advance();
    Advance();
    ExpectLineEnd();
    return stmt;
  }

  // exit = "Exit" ( "For" | "While" | "Do" | "Sub" | "Function" )
  StmtPtr ParseExit() {
    Position at = Cur().at;
    Advance();
    ExitKind what;
    if (AcceptKw("for")) {
      what = ExitKind::For;
    } else if (AcceptKw("while")) {
      what = ExitKind::While;
    } else if (AcceptKw("do")) {
      what = ExitKind::Do;
    } else if (AcceptKw("sub")) {
      what = ExitKind::Sub;
    } else if (AcceptKw("function")) {
      what = ExitKind::Function;
    } else {
      Fail("'For', 'While', 'Do', 'Sub' or 'Function' after 'Exit'");
    }
    ExpectStatementEnd();
    return std::make_unique<ExitStmt>(at, what);
  }

  // return = "Return" [ expression ]
  StmtPtr ParseReturn() {
    Position at = Cur().at;
    Advance();
    ExprPtr value;
    if (!AtStatementEnd()) value = ParseExpression();
    ExpectStatementEnd();
    return std::make_unique<ReturnStmt>(at, std::move(value));
  }

  // print = "Print" [ expression ]
  StmtPtr ParsePrint() {
    Position at = Cur().at;
    Advance();
    ExprPtr value;
    if (!AtStatementEnd()) value = ParseExpression();
    ExpectStatementEnd();
    return std::make_unique<PrintStmt>(at, std::move(value));
  }

  // ---- Expressions, lowest precedence first ----

  // Nesting deeper than this (parentheses, blocks) is refused, so that no
  // later stage recurses without bound.
  static constexpr int kMaxNesting = 200;
  // An expression tree deeper than this (a long chain of operators) is
  // refused too.
  static constexpr int kMaxDepth = 1000;

  ExprPtr Limit(ExprPtr e) {
    if (e->depth > kMaxDepth) {
      throw SourceError(e->at, "expression more than " + std::to_string(kMaxDepth) + " levels deep");
    }
    return e;
  }

  struct Nest {
    Parser& p;
    explicit Nest(Parser& parser) : p(parser) {
      if (++p.nesting_ > kMaxNesting) {
        throw SourceError(p.Cur().at, "nested more than " + std::to_string(kMaxNesting) + " levels deep");
      }
    }
    ~Nest() { --p.nesting_; }
  };

  // expression = binary(1)
  ExprPtr ParseExpression() {
    Nest nest(*this);
    return ParseBinary(1);
  }

  // The prefix operators sit between the binary ones: Not above And, the
  // signs above * and below ^ (-2 ^ 2 is -4).
  static constexpr int kNotPrecedence = 4;
  static constexpr int kSignPrecedence = 9;

  // The binary operator at the current token, if any.
  const OperatorText* CurrentOperator() const {
    if (Cur().kind == Tok::Operator) return FindOperatorText(false, Cur().text);
    if (Cur().kind == Tok::Keyword) return FindOperatorText(true, Cur().text);
    return nullptr;
  }

  // binary(p) = prefix(p) { OP binary(precedence of OP + 1) }, OP of
  // precedence p or more: every binary operator groups from the left.
  ExprPtr ParseBinary(int minPrecedence) {
    ExprPtr lhs = ParsePrefix(minPrecedence);
    for (;;) {
      const OperatorText* op = CurrentOperator();
      if (!op || op->precedence < minPrecedence) return lhs;
      Position at = Cur().at;
      Advance();
      ExprPtr rhs = ParseBinary(op->precedence + 1);
      lhs = Limit(std::make_unique<BinaryExpr>(at, op->op, std::move(lhs), std::move(rhs)));
    }
  }

  // prefix(p) = "Not" binary(4)            where p <= 4
  //           | ( '-' | '+' ) binary(max(p, 9))
  //           | postfix
  // A sign may stand after ^ too (2 ^ -1); its operand then holds no ^ of
  // its own, so 2 ^ -1 ^ 2 is (2 ^ -1) ^ 2.
  ExprPtr ParsePrefix(int minPrecedence) {
    if (IsKw("not") && minPrecedence <= kNotPrecedence) {
      Position at = Cur().at;
      Advance();
      Nest nest(*this);
      return Limit(std::make_unique<UnaryExpr>(at, UnaryOp::Not, ParseBinary(kNotPrecedence)));
    }
    if (IsOp("-") || IsOp("+")) {
      Position at = Cur().at;
      UnaryOp op = IsOp("-") ? UnaryOp::Negate : UnaryOp::Plus;
      Advance();
      Nest nest(*this);
      return Limit(std::make_unique<UnaryExpr>(at, op, ParseBinary(std::max(minPrecedence, kSignPrecedence))));
    }
    return ParsePostfix();
  }

  // postfix = primary { '.' NAME | '(' [ expression { ',' expression } ] ')' }
  // (only a name or a member is called or indexed)
  ExprPtr ParsePostfix() {
    ExprPtr expr = ParsePrimary();
    for (;;) {
      if (IsOp(".")) {
        Advance();
        if (Cur().kind != Tok::Identifier && Cur().kind != Tok::Keyword) Fail("a member name after '.'");
        Token name = Cur();
        Advance();
        expr = Limit(std::make_unique<MemberExpr>(name.at, std::move(expr), name.text));
      } else if (IsOp("(")) {
        if (expr->kind != ExprKind::Name && expr->kind != ExprKind::Member) {
          throw SourceError(Cur().at, "only a name or a member can be called");
        }
        size_t paren = pos_;
        Advance();
        std::vector<ExprPtr> args = ParseArgs();
        Position at = expr->at;
        auto call = std::make_unique<CallExpr>(at, std::move(expr), std::move(args));
        call->parenToken = paren;
        expr = Limit(std::move(call));
      } else {
        return expr;
      }
    }
  }

  // args = [ expression { ',' expression } ] ')'   (after the '(')
  std::vector<ExprPtr> ParseArgs() {
    std::vector<ExprPtr> args;
    if (!IsOp(")")) {
      do {
        args.push_back(ParseExpression());
      } while (AcceptOp(","));
    }
    ExpectOp(")");
    return args;
  }

  // new = "New" NAME [ '(' [ expression { ',' expression } ] ')' ]
  ExprPtr ParseNew() {
    Position at = Cur().at;
    ExpectKw("new");
    Token type = ExpectIdentifier("a class name after 'New'");
    std::vector<ExprPtr> args;
    if (AcceptOp("(")) args = ParseArgs();
    return std::make_unique<NewExpr>(at, type.text, std::move(args));
  }

  // primary = INTEGER | DOUBLE | STRING | COLOR | NAME | "True" | "False" | "Nil"
  //         | new | '(' expression ')'
  ExprPtr ParsePrimary() {
    const Token& t = Cur();
    Position at = t.at;
    switch (t.kind) {
      case Tok::Integer: {
        auto e = std::make_unique<LiteralExpr>(at, static_cast<int32_t>(t.integer));
        Advance();
        return e;
      }
      case Tok::Double: {
        auto e = std::make_unique<LiteralExpr>(at, t.number);
        Advance();
        return e;
      }
      case Tok::String: {
        auto e = std::make_unique<LiteralExpr>(at, t.text);
        Advance();
        return e;
      }
      case Tok::Color: {
        auto e = std::make_unique<LiteralExpr>(at, Color{static_cast<uint32_t>(t.integer)});
        Advance();
        return e;
      }
      case Tok::Identifier: {
        auto e = std::make_unique<NameExpr>(at, t.text);
        Advance();
        return e;
      }
      case Tok::Keyword:
        if (IsKw("true") || IsKw("false")) {
          auto e = std::make_unique<LiteralExpr>(at, IsKw("true"));
          Advance();
          return e;
        }
        if (IsKw("nil")) {
          Advance();
          return std::make_unique<LiteralExpr>(at, Nil{});
        }
        if (IsKw("new")) return ParseNew();
        break;
      case Tok::Operator:
        if (IsOp("(")) {
          Advance();
          ExprPtr inner = ParseExpression();
          ExpectOp(")");
          return inner;
        }
        break;
      default:
        break;
    }
    Fail("an expression");
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
  int oneLineIf_ = 0;
  int nesting_ = 0;
};

}  // namespace

Program Parse(const std::string& text) { return Parser(Scan(text)).ParseProgram(); }

}  // namespace qjv::basic
