// The checker: scopes, name resolution, static types and overload choice.
#include "runtime/basic/Checker.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "Builtins.h"
#include "Operators.h"
#include "runtime/lang/Names.h"

namespace qjv::basic {

std::string TypeName(const TypeRef& type) { return type.Name(); }

// The catalog holds the addresses of the host's global method signatures and not copies, so it can
// be used only while the host keeps them in place. Classes are not gathered here but looked up by
// name when a program mentions them.
Catalog HostCatalog() {
  Catalog catalog;
  catalog.findClass = [](const std::string& name) { return PluginHost::Instance().FindClass(name); };
  for (const MethodSig& m : PluginHost::Instance().GlobalMethods()) catalog.globals.push_back(&m);
  return catalog;
}

namespace {

using Kind = TypeRef::Kind;

TypeRef Type(Kind kind) { return TypeRef::Of(kind); }

bool IsNumeric(const TypeRef& t) { return t.IsNumeric(); }

// Reads the type of each argument, so the arguments must have been checked before; two of them
// give "(Integer, String)", none gives "()".
std::string ArgList(const std::vector<ExprPtr>& args) {
  std::string s = "(";
  for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + TypeName(args[i]->type);
  return s + ")";
}

// An operator as a message shows it: "Mod", "+".
std::string OpText(BinaryOp op) {
  const OperatorText& t = TextOf(op);
  std::string text = t.text;
  // Word operators get a capital first letter and symbols stay as they are. The cast keeps toupper
  // defined for a negative char.
  if (t.keyword && !text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// A declared variable as scopes hold it. The slot is an index into the slot types of one frame:
// the program's when global is set, otherwise those of the procedure being checked.
struct Variable {
  std::string name;  // as declared
  TypeRef type;
  bool global = false;
  int slot = -1;
};

using Scope = std::unordered_map<std::string, Variable>;  // by lower-case name

// The loops that Exit can name. For Each is recorded as For too, so 'Exit For' leaves either kind.
enum class LoopKind { For, While, Do };

// Walks the parsed program once and writes what it finds into the tree: types, slots, bindings and
// conversion nodes. Signatures come first, then the program's own code, then the body of each
// procedure, because a body may use any procedure and the program's outermost variables.
// Expressions are checked from the leaves up, since overloads and operators are chosen by the
// types of their operands. The first error leaves as a SourceError, with the tree filled in up to
// that point.
class Checker {
 public:
  Checker(Program& program, const Catalog& catalog) : program_(program), catalog_(catalog) {}

  void Run() {
    DeclareProcs();
    // The program's own code first: the variables it declares outside any
    // block are then visible to every Sub and Function.
    proc_ = nullptr;
    // NewSlot appends to whatever list this points at, so it must be set before anything is
    // declared for the program's frame.
    slots_ = &program_.slotTypes;
    scopes_.clear();
    // Args, the program's arguments, is a variable of the program's own
    // frame that any declaration of the name hides.
    Variable args;
    args.name = "Args";
    args.type = Type(Kind::String).ArrayOf();
    args.global = true;
    args.slot = NewSlot(args.type);
    program_.argsSlot = args.slot;
    // Args goes into its own map and not through Declare, which searches the open scopes alone. So
    // 'Dim Args' raises no clash, and Lookup, which comes to this map last, then finds the
    // declared one.
    predeclared_[Lower(args.name)] = args;
    // Must come before the procedures: the outermost block leaves its variables in globals_, where
    // Lookup finds them for a Sub or Function.
    CheckBlock(program_.main, /*outermost=*/true);
    for (auto& proc : program_.procs) CheckProc(*proc);
  }

 private:
  // ---- Declarations ----

  void DeclareProcs() {
    // Registers all names, parameter types and results before a body is read, so that calls may
    // come before the declaration and can be converted to the parameter types.
    for (auto& proc : program_.procs) {
      std::string key = Lower(proc->name);
      if (procs_.count(key)) throw SourceError(proc->at, "'" + proc->name + "' is already declared");
      // ResolveName tries procedures before the plug-in's methods, so without this test a
      // procedure would silently hide the method.
      if (!GlobalMethods(proc->name).empty()) {
        throw SourceError(proc->at, "'" + proc->name + "' is already a global method of the plug-in");
      }
      procs_[key] = proc.get();
      std::map<std::string, bool> seen;
      for (auto& p : proc->params) {
        if (seen[Lower(p.name)]) throw SourceError(p.at, "parameter '" + p.name + "' is declared twice");
        seen[Lower(p.name)] = true;
        p.type = ResolveType(p.typeName);
      }
      // The result stays empty for a Sub; ResolveName takes that as a call without a value.
      if (proc->resultName) proc->result = ResolveType(*proc->resultName);
    }
  }

  // A type as the program names it: a built-in type, an exception class or
  // a class of the plug-in; T() an array of it.
  TypeRef ResolveType(const TypeSpec& name) {
    // The order decides: a built-in type wins over an exception class, and that over a class of
    // the plug-in. A catalog without a class lookup simply knows no classes.
    TypeRef t;
    if (auto kind = BuiltinType(name.name)) {
      t = Type(*kind);
    } else if (const ExceptionClass* exception = FindExceptionClass(name.name)) {
      t = Type(Kind::Exception);
      t.exception = exception;
    } else if (const ClassInfo* cls = catalog_.findClass ? catalog_.findClass(name.name) : nullptr) {
      t = Type(Kind::Object);
      t.cls = cls;
    } else {
      throw SourceError(name.at, "unknown type '" + name.name + "'");
    }
    // Set last, so an array keeps the kind and class of its element. Code that tests the kind must
    // therefore test the array flag as well.
    t.array = name.array;
    return t;
  }

  // Several results are the overloads of one name, in the catalog's order, and none means the name
  // is free. Null entries are skipped; the pointers are the catalog's own.
  std::vector<const MethodSig*> GlobalMethods(const std::string& name) const {
    std::vector<const MethodSig*> found;
    for (const MethodSig* m : catalog_.globals) {
      if (m && SameName(m->name, name)) found.push_back(m);
    }
    return found;
  }

  // The parameters get a scope around the body's own, so the body cannot declare their names
  // again. They are declared first and in order, which gives them consecutive slots ahead of the
  // locals. No block is open at that moment, so they enter no block's list of declared slots.
  void CheckProc(ProcDecl& proc) {
    proc_ = &proc;
    slots_ = &proc.slotTypes;
    scopes_.clear();
    scopes_.emplace_back();
    for (auto& p : proc.params) Declare(p.name, p.at, p.type);
    loops_.clear();
    CheckBlock(proc.body, false);
    scopes_.clear();
  }

  // Slots are handed out by appending and are not reused: with three types in the list the new
  // slot is 3. Two sibling blocks that both declare x therefore get two different slots.
  int NewSlot(const TypeRef& type) {
    slots_->push_back(type);
    return static_cast<int>(slots_->size()) - 1;
  }

  // Searches the open scopes from the innermost outwards, then the program's variables, then Args;
  // null when the name is unknown. The result points into a scope's map, so it must be used before
  // that scope is closed.
  const Variable* Lookup(const std::string& name) const {
    std::string key = Lower(name);
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      auto found = it->find(key);
      if (found != it->end()) return &found->second;
    }
    // While the program's own code is checked its outermost scope is still open, so this copy is
    // needed by procedures alone. Variables of the program's inner blocks are not in it.
    if (proc_) {
      auto found = globals_.find(key);
      if (found != globals_.end()) return &found->second;
    }
    auto found = predeclared_.find(key);
    if (found != predeclared_.end()) return &found->second;
    return nullptr;
  }

  // The name must be free in all open scopes, so an inner block cannot hide an outer variable. The
  // saved globals and Args are not searched, so a procedure's local may hide those. Procedures and
  // plug-in methods are refused because ResolveName tries variables first and would no longer
  // reach them.
  int Declare(const std::string& name, Position at, const TypeRef& type) {
    std::string key = Lower(name);
    if (procs_.count(key)) throw SourceError(at, "'" + name + "' is already declared as a Sub or Function");
    if (!GlobalMethods(name).empty()) throw SourceError(at, "'" + name + "' is a global method of the plug-in");
    for (const auto& scope : scopes_) {
      if (scope.count(key)) throw SourceError(at, "'" + name + "' is already declared");
    }
    Variable v;
    v.name = name;
    v.type = type;
    v.global = proc_ == nullptr;
    v.slot = NewSlot(type);
    scopes_.back()[key] = v;
    // Null while parameters are declared. The variable of a For loop is declared before its body
    // is entered, so it lands in the list of the block around the loop.
    if (block_) block_->declared.push_back(v.slot);
    return v.slot;
  }

  // ---- Statements ----

  void CheckBlock(Block& block, bool outermost, const std::function<void()>& prelude = nullptr) {
    // Opens a scope for the block and puts the outer block back at the end. The prelude runs when
    // scope and block are already in place, so what it declares (the variable of a Catch) belongs
    // to this block.
    Block* outer = block_;
    block_ = &block;
    scopes_.emplace_back();
    if (prelude) prelude();
    for (auto& stmt : block.stmts) CheckStmt(*stmt);
    // The copy has to be taken before the scope is popped on the next line.
    if (outermost) globals_ = scopes_.back();
    scopes_.pop_back();
    block_ = outer;
  }

  void CheckStmt(Stmt& stmt) {
    switch (stmt.kind) {
      case StmtKind::Dim: return CheckDim(static_cast<DimStmt&>(stmt));
      case StmtKind::Assign: return CheckAssign(static_cast<AssignStmt&>(stmt));
      case StmtKind::Call: return CheckCallStmt(static_cast<CallStmt&>(stmt));
      case StmtKind::If: {
        auto& s = static_cast<IfStmt&>(stmt);
        for (auto& b : s.branches) {
          CheckCondition(b.cond);
          CheckBlock(b.body, false);
        }
        if (s.hasElse) CheckBlock(s.elseBody, false);
        return;
      }
      case StmtKind::For: return CheckFor(static_cast<ForStmt&>(stmt));
      case StmtKind::ForEach: return CheckForEach(static_cast<ForEachStmt&>(stmt));
      case StmtKind::Redim: return CheckRedim(static_cast<RedimStmt&>(stmt));
      case StmtKind::Try: return CheckTry(static_cast<TryStmt&>(stmt));
      case StmtKind::Raise: return CheckRaise(static_cast<RaiseStmt&>(stmt));
      case StmtKind::While: {
        auto& s = static_cast<WhileStmt&>(stmt);
        // Checked before the body opens its scope, so the condition cannot see variables declared
        // inside the loop.
        CheckCondition(s.cond);
        loops_.push_back(LoopKind::While);
        CheckBlock(s.body, false);
        loops_.pop_back();
        return;
      }
      case StmtKind::Do: {
        auto& s = static_cast<DoStmt&>(stmt);
        if (s.preCond) CheckCondition(s.preCond);
        loops_.push_back(LoopKind::Do);
        CheckBlock(s.body, false);
        loops_.pop_back();
        // The body's scope is closed by now, so a condition at the foot of the loop cannot name a
        // variable declared in the body either.
        if (s.postCond) CheckCondition(s.postCond);
        return;
      }
      case StmtKind::Exit: return CheckExit(static_cast<ExitStmt&>(stmt));
      case StmtKind::Select: return CheckSelect(static_cast<SelectStmt&>(stmt));
      case StmtKind::Return: return CheckReturn(static_cast<ReturnStmt&>(stmt));
      case StmtKind::Print: {
        auto& s = static_cast<PrintStmt&>(stmt);
        if (s.value) CheckValue(s.value);
        return;
      }
    }
  }

  // The items are handled from left to right, each declared after its own bound and initial value.
  // So 'Dim a As Integer = 1, b As Integer = a' works, while a variable cannot be found in its own
  // initial value.
  void CheckDim(DimStmt& dim) {
    for (auto& item : dim.items) {
      item.type = ResolveType(item.typeName);
      if (item.bound) {
        CheckValue(item.bound);
        item.bound = Coerce(std::move(item.bound), Type(Kind::Integer), "the last index of '" + item.name + "'");
      }
      if (item.init) {
        CheckValue(item.init);
        item.init = Coerce(std::move(item.init), item.type, "'" + item.name + "'");
      }
      item.slot = Declare(item.name, item.at, item.type);
      item.global = proc_ == nullptr;
    }
  }

  // Checks the value, then resolves the target by its form, and converts the value at the very
  // end, when the target's type is known. The target does not go through CheckExpr, since it needs
  // tests of its own: it must be a variable, a writable member, an array element or a place in a
  // MemoryBlock.
  void CheckAssign(AssignStmt& s) {
    Expr& target = *s.target;
    CheckValue(s.value);
    switch (target.kind) {
      case ExprKind::Name: {
        auto& n = static_cast<NameExpr&>(target);
        const Variable* v = Lookup(n.name);
        if (!v) {
          // The name exists but is no variable, which deserves a clearer message than an
          // undeclared name.
          if (procs_.count(Lower(n.name)) || !GlobalMethods(n.name).empty()) {
            throw SourceError(n.at, "cannot assign to '" + n.name + "': it is not a variable");
          }
          throw SourceError(n.at, "undeclared variable '" + n.name + "'");
        }
        n.binding.target = Target::Variable;
        n.binding.global = v->global;
        n.binding.slot = v->slot;
        n.type = v->type;
        break;
      }
      case ExprKind::Member: {
        auto& m = static_cast<MemberExpr&>(target);
        CheckValue(m.object);
        if (m.object->type.kind == Kind::Exception && !m.object->type.array) {
          ResolveMember(m, nullptr);
          break;  // Message can be assigned
        }
        if (m.object->type.kind == Kind::Object && !m.object->type.array) {
          // A method can be assigned only when it is a get and set pair.
          std::vector<const MethodSig*> methods;
          for (const auto& sig : m.object->type.cls->methods) {
            if (SameName(sig.name, m.name)) methods.push_back(&sig);
          }
          if (!methods.empty()) {
            for (const MethodSig* sig : methods) {
              // The form that qualifies is an accessor without parameters that gives a result; the
              // type of that result is the type the value is converted to.
              if (sig->accessor && sig->params.empty() && sig->result) {
                m.binding.target = Target::Method;
                m.binding.overloads = {sig};
                m.binding.method = sig;
                m.type = *sig->result;
              }
            }
            // Still null when the name is a method but none of its forms is such a pair.
            if (!m.binding.method) {
              throw SourceError(m.at, "cannot assign to '" + m.name + "': it is a method of " +
                                          TypeName(m.object->type) + ", not a property");
            }
            break;
          }
        }
        ResolveMember(m, nullptr);
        // The member exists, or ResolveMember would have thrown, but it is not a property: a
        // colour's Red, the Size of a MemoryBlock or an array's Ubound ends here.
        if (m.binding.target != Target::Property) {
          throw SourceError(m.at, "cannot assign to '" + m.name + "' of " + TypeName(m.object->type) +
                                      ": it is read-only");
        }
        if (m.binding.property->readOnly) {
          throw SourceError(m.at, "cannot assign to '" + m.binding.property->name + "': the property of " +
                                      TypeName(m.object->type) + " is read-only");
        }
        break;
      }
      // Two call forms can be assigned: a(i) for an array variable and block.Byte(i), Long or
      // SingleValue for a MemoryBlock. Whatever does not match one of them falls through to the
      // error below.
      case ExprKind::Call: {
        auto& c = static_cast<CallExpr&>(target);
        for (auto& a : c.args) CheckValue(a);
        if (c.callee->kind == ExprKind::Name) {
          auto& n = static_cast<NameExpr&>(*c.callee);
          const Variable* v = Lookup(n.name);
          if (v && v->type.array) {
            ResolveName(n, &c.args);
            // The final conversion reads the type of the target, which is the call and not its
            // callee, so the type is copied up.
            c.type = n.type;
            break;
          }
        }
        if (c.callee->kind == ExprKind::Member) {
          auto& m = static_cast<MemberExpr&>(*c.callee);
          CheckValue(m.object);
          if (m.object->type.kind == Kind::MemoryBlock) {
            ResolveMember(m, &c.args);
            if (m.binding.target == Target::BlockByte || m.binding.target == Target::BlockLong ||
                m.binding.target == Target::BlockSingle) {
              c.type = m.type;
              break;
            }
          }
        }
        throw SourceError(target.at, "cannot assign to a call");
      }
      default:
        throw SourceError(target.at, "cannot assign to this expression");
    }
    s.value = Coerce(std::move(s.value), target.type, "the assignment");
  }

  // Uses CheckExpr and not CheckValue, so that a Sub, which gives no value, is accepted. What the
  // name was bound to then decides whether this is a statement.
  void CheckCallStmt(CallStmt& s) {
    CheckExpr(s.call);
    const Binding* b = nullptr;
    if (s.call->kind == ExprKind::Call) {
      b = &BindingOf(*static_cast<CallExpr&>(*s.call).callee);
    } else {
      b = &BindingOf(*s.call);
    }
    switch (b->target) {
      case Target::Proc:
      case Target::GlobalMethod:
      case Target::Method:
      case Target::Builtin:
      case Target::ArrayAppend:
      case Target::ArrayInsert:
      case Target::ArrayRemove:
      // IndexOf may stand alone although it gives a value, as a Function may; Ubound is not listed
      // and is refused like a variable or a property.
      case Target::ArrayIndexOf: return;
      default: throw SourceError(s.at, "a value alone is not a statement; expected a call or an assignment");
    }
  }

  // The loop's variable lives in a scope between the surrounding block and the body, so it ends
  // with the loop and the body cannot declare the name again. Start, end and step are all
  // converted to the variable's type, so that the loop counts in one type.
  void CheckFor(ForStmt& s) {
    scopes_.emplace_back();  // the loop's own variable, if it declares one
    if (s.declares) {
      s.varType = ResolveType(*s.declares);
      if (!IsNumeric(s.varType)) {
        throw SourceError(s.declares->at, "a For loop counts with an Integer or a Double, not " + TypeName(s.varType));
      }
      // The start cannot refer to the new variable, while the end and the step, checked further
      // down, can.
      CheckValue(s.from);  // before the variable exists
      s.slot = Declare(s.var, s.varAt, s.varType);
      s.global = proc_ == nullptr;
    } else {
      const Variable* v = Lookup(s.var);
      if (!v) throw SourceError(s.varAt, "undeclared variable '" + s.var + "'");
      if (!IsNumeric(v->type)) {
        throw SourceError(s.varAt, "a For loop counts with an Integer or a Double, not " + TypeName(v->type));
      }
      s.varType = v->type;
      s.slot = v->slot;
      s.global = v->global;
      CheckValue(s.from);
    }
    s.from = Coerce(std::move(s.from), s.varType, "the start of the For loop");
    CheckValue(s.to);
    s.to = Coerce(std::move(s.to), s.varType, "the end of the For loop");
    if (s.step) {
      CheckValue(s.step);
      s.step = Coerce(std::move(s.step), s.varType, "the step of the For loop");
    }
    loops_.push_back(LoopKind::For);
    CheckBlock(s.body, false);
    loops_.pop_back();
    scopes_.pop_back();
  }

  // For Each x [As T] In a: the variable takes each element in turn.
  void CheckForEach(ForEachStmt& s) {
    // The array is checked before the loop's scope is opened, so it cannot refer to the variable
    // the loop declares.
    CheckValue(s.array);
    const TypeRef at = s.array->type;
    if (!at.array) throw SourceError(s.array->at, "For Each goes through an array, not " + TypeName(at));
    scopes_.emplace_back();
    if (s.declares) {
      s.varType = ResolveType(*s.declares);
      s.slot = Declare(s.var, s.varAt, s.varType);
      s.global = proc_ == nullptr;
    } else {
      const Variable* v = Lookup(s.var);
      if (!v) throw SourceError(s.varAt, "undeclared variable '" + s.var + "'");
      s.varType = v->type;
      s.slot = v->slot;
      s.global = v->global;
    }
    int fit = Fit(at.Element(), s.varType);
    if (fit == 0) {
      throw SourceError(s.varAt, "type mismatch: '" + s.var + "' is " + TypeName(s.varType) + ", the elements are " +
                                     TypeName(at.Element()));
    }
    // There is no expression for an element that Coerce could wrap in a conversion, so the
    // statement carries a flag instead. It is set, for example, when a Double variable goes
    // through an array of Integer.
    s.convert = at.Element().kind != s.varType.kind && IsNumeric(s.varType);
    loops_.push_back(LoopKind::For);
    CheckBlock(s.body, false);
    loops_.pop_back();
    scopes_.pop_back();
  }

  // A plain array variable is required: an array that comes from a call or a property is refused,
  // as there is no variable to resize.
  void CheckRedim(RedimStmt& s) {
    CheckValue(s.array);
    if (s.array->kind != ExprKind::Name || !s.array->type.array) {
      throw SourceError(s.array->at, "Redim needs an array variable, not " + TypeName(s.array->type));
    }
    CheckValue(s.bound);
    s.bound = Coerce(std::move(s.bound), Type(Kind::Integer), "the last index");
  }

  // The body, each Catch and the Finally part have separate scopes, so a variable declared in the
  // body is unknown in the others.
  void CheckTry(TryStmt& s) {
    CheckBlock(s.body, false);
    for (auto& c : s.catches) {
      // A Catch without a type takes the root exception class, and its variable gets that type.
      c.cls = RootException();
      TypeRef type = Type(Kind::Exception);
      if (c.typeName) {
        type = ResolveType(*c.typeName);
        if (type.kind != Kind::Exception || type.array) {
          throw SourceError(c.typeName->at, "Catch takes an exception class, not " + TypeName(type));
        }
        c.cls = type.exception;
      }
      type.exception = c.cls;
      // The variable is declared from inside the block's own scope, so two Catch parts can use the
      // same name, each with a slot and type of its own.
      CheckBlock(c.body, false, [&] {
        if (c.var.empty()) return;
        c.slot = Declare(c.var, c.at, type);
        c.global = proc_ == nullptr;
      });
    }
    if (s.hasFinally) CheckBlock(s.finallyBody, false);
  }

  void CheckRaise(RaiseStmt& s) {
    CheckValue(s.value);
    // An array of exceptions has the same kind as one exception, hence the second test.
    if (s.value->type.kind != Kind::Exception || s.value->type.array) {
      throw SourceError(s.value->at, "Raise needs an exception, not " + TypeName(s.value->type));
    }
  }

  // Looks through all the loops that are open, not just the innermost: 'Exit For' in a While loop
  // within a For loop is accepted.
  void CheckExit(ExitStmt& s) {
    auto inLoop = [&](LoopKind k) {
      for (LoopKind l : loops_) {
        if (l == k) return true;
      }
      return false;
    };
    switch (s.what) {
      case ExitKind::For:
        if (!inLoop(LoopKind::For)) throw SourceError(s.at, "'Exit For' outside a For loop");
        return;
      case ExitKind::While:
        if (!inLoop(LoopKind::While)) throw SourceError(s.at, "'Exit While' outside a While loop");
        return;
      case ExitKind::Do:
        if (!inLoop(LoopKind::Do)) throw SourceError(s.at, "'Exit Do' outside a Do loop");
        return;
      case ExitKind::Sub:
        if (!proc_ || proc_->isFunction) throw SourceError(s.at, "'Exit Sub' outside a Sub");
        return;
      case ExitKind::Function:
        if (!proc_ || !proc_->isFunction) throw SourceError(s.at, "'Exit Function' outside a Function");
        return;
    }
  }

  // The selector gets a slot without a name, and each case value is rewritten as the comparison
  // 'selector = value'. The ordinary rules of the operator then decide which types can be
  // compared, and an error points at the case value. After this the values of a case are tests,
  // not the expressions the program wrote.
  void CheckSelect(SelectStmt& s) {
    CheckValue(s.selector);
    s.slot = NewSlot(s.selector->type);
    s.global = proc_ == nullptr;
    for (auto& c : s.cases) {
      for (auto& value : c.values) {
        Position at = value->at;
        auto selector = std::make_unique<NameExpr>(at, "Select Case");
        // Bound by hand: CheckExpr leaves a name that already has a target alone, so this one is
        // never looked up among the variables.
        selector->binding.target = Target::Variable;
        selector->binding.slot = s.slot;
        selector->binding.global = s.global;
        selector->type = s.selector->type;
        ExprPtr test = std::make_unique<BinaryExpr>(at, BinaryOp::Eq, std::move(selector), std::move(value));
        CheckExpr(test);
        value = std::move(test);
      }
      CheckBlock(c.body, false);
    }
    if (s.hasElse) CheckBlock(s.elseBody, false);
  }

  // A Function must give a value, which is converted to its result type. In a Sub and in the
  // program's own code Return must stand alone.
  void CheckReturn(ReturnStmt& s) {
    if (proc_ && proc_->isFunction) {
      if (!s.value) throw SourceError(s.at, "'Return' in a Function needs a value of type " + TypeName(*proc_->result));
      CheckValue(s.value);
      s.value = Coerce(std::move(s.value), *proc_->result, "the result of '" + proc_->name + "'");
    } else if (s.value) {
      throw SourceError(s.value->at, proc_ ? "a Sub returns no value" : "the program returns no value");
    }
  }

  // Nothing is converted to Boolean here, so an Integer is not accepted as a condition.
  void CheckCondition(ExprPtr& cond) {
    CheckValue(cond);
    if (cond->type.kind != Kind::Boolean || cond->type.array) {
      throw SourceError(cond->at, "the condition must be Boolean, not " + TypeName(cond->type));
    }
  }

  // ---- Expressions ----

  static Binding& BindingOf(Expr& e) {
    // Names and members are the two expressions that carry a binding. What is not a name is cast
    // to a member, so callers must pass one of the two.
    if (e.kind == ExprKind::Name) return static_cast<NameExpr&>(e).binding;
    return static_cast<MemberExpr&>(e).binding;
  }

  // An expression whose value is used.
  void CheckValue(ExprPtr& e) {
    // The flag is cleared when a call resolves to something without a result, such as a Sub or an
    // array's Append; using that as a value is the error.
    CheckExpr(e);
    if (!e->hasValue) throw SourceError(e->at, "'" + CalleeName(*e) + "' does not return a value");
  }

  static std::string CalleeName(const Expr& e) {
    if (e.kind == ExprKind::Name) return static_cast<const NameExpr&>(e).name;
    if (e.kind == ExprKind::Member) return static_cast<const MemberExpr&>(e).name;
    if (e.kind == ExprKind::Call) return CalleeName(*static_cast<const CallExpr&>(e).callee);
    return "expression";
  }

  // Makes `e` a value of type `to`, or fails naming `what` expects it.
  ExprPtr Coerce(ExprPtr e, const TypeRef& to, const std::string& what) {
    // Fit answers 2 when the value can stay as it is and 0 when it cannot be used; otherwise a
    // conversion node is put around it. The expression is taken over and handed back, so the
    // caller must store the result where the old one was.
    int fit = Fit(e->type, to);
    if (fit == 2) return e;
    if (fit == 0) {
      throw SourceError(e->at, "type mismatch: " + what + " expects " + TypeName(to) + ", not " + TypeName(e->type));
    }
    return std::make_unique<ConvertExpr>(std::move(e), to);
  }

  void CheckExpr(ExprPtr& e) {
    switch (e->kind) {
      case ExprKind::Literal: {
        auto& l = static_cast<LiteralExpr&>(*e);
        // Indexed by the alternative the literal holds, so the order here must match the order of
        // the types in the literal's variant: 0 is Nil, 1 Integer, 2 Double and so on.
        static const Kind kKinds[] = {Kind::Nil, Kind::Integer, Kind::Double, Kind::Boolean, Kind::String, Kind::Color};
        l.type = Type(kKinds[l.value.index()]);
        return;
      }
      case ExprKind::Name: {
        auto& n = static_cast<NameExpr&>(*e);
        if (n.binding.target != Target::Unresolved) return;  // made by the checker itself
        return ResolveName(n, nullptr);
      }
      case ExprKind::Member: {
        auto& m = static_cast<MemberExpr&>(*e);
        CheckValue(m.object);
        ResolveMember(m, nullptr);
        return;
      }
      case ExprKind::Call: {
        auto& c = static_cast<CallExpr&>(*e);
        // Arguments come before the callee because resolving the callee compares their types with
        // the parameters. An empty pair of parentheses still passes a list, which is how a call
        // differs from a bare name.
        for (auto& a : c.args) CheckValue(a);
        if (c.callee->kind == ExprKind::Name) {
          ResolveName(static_cast<NameExpr&>(*c.callee), &c.args);
        } else {
          auto& m = static_cast<MemberExpr&>(*c.callee);
          CheckValue(m.object);
          ResolveMember(m, &c.args);
        }
        c.type = c.callee->type;
        c.hasValue = c.callee->hasValue;
        return;
      }
      case ExprKind::Unary: return CheckUnary(static_cast<UnaryExpr&>(*e));
      case ExprKind::Binary: return CheckBinary(static_cast<BinaryExpr&>(*e));
      case ExprKind::New: return CheckNew(static_cast<NewExpr&>(*e));
      // Made by Coerce around an expression that was checked before, with its type already set.
      case ExprKind::Convert: return;
    }
  }

  // A name alone (args null) or called with arguments (already checked).
  void ResolveName(NameExpr& n, std::vector<ExprPtr>* args) {
    // The order is the rule for hiding: variable, procedure, method of the plug-in, built-in.
    // Declarations are not tested against the built-ins, so a program may use the name of one for
    // itself and then no longer reaches the built-in.
    Binding& b = n.binding;
    if (const Variable* v = Lookup(n.name)) {
      if (args && v->type.array) {
        // a(i): an element.
        if (args->size() != 1) throw SourceError(n.at, "an element of '" + n.name + "' takes one index");
        (*args)[0] = Coerce(std::move((*args)[0]), Type(Kind::Integer), "the index of '" + n.name + "'");
        b.target = Target::Element;
        b.global = v->global;
        b.slot = v->slot;
        n.type = v->type.Element();
        return;
      }
      if (args) throw SourceError(n.at, "'" + n.name + "' is a variable, not a Sub or Function");
      b.target = Target::Variable;
      b.global = v->global;
      b.slot = v->slot;
      n.type = v->type;
      return;
    }
    auto proc = procs_.find(Lower(n.name));
    if (proc != procs_.end()) {
      const ProcDecl& p = *proc->second;
      b.target = Target::Proc;
      b.proc = &p;
      std::vector<ExprPtr> none;
      // A bare name counts as a call without arguments, so a procedure that takes none can be
      // called without parentheses.
      std::vector<ExprPtr>& a = args ? *args : none;
      if (a.size() != p.params.size()) {
        throw SourceError(n.at, "wrong number of arguments: '" + p.name + "' takes " + std::to_string(p.params.size()) +
                                    ", not " + std::to_string(a.size()));
      }
      for (size_t i = 0; i < a.size(); ++i) {
        a[i] = Coerce(std::move(a[i]), p.params[i].type,
                      "argument " + std::to_string(i + 1) + " ('" + p.params[i].name + "') of '" + p.name + "'");
      }
      if (p.result) {
        n.type = *p.result;
      } else {
        n.hasValue = false;
      }
      return;
    }
    auto methods = GlobalMethods(n.name);
    if (!methods.empty()) {
      b.target = Target::GlobalMethod;
      ChooseMethod(n.name, n.at, methods, args, b, n);
      return;
    }
    if (const BuiltinRow* row = FindBuiltin(n.name)) {
      b.target = Target::Builtin;
      b.builtin = row;
      CheckBuiltin(*row, n, args);
      return;
    }
    throw SourceError(n.at, "undeclared name '" + n.name + "'");
  }

  // Picks the overload for the arguments and converts them to its
  // parameter types.
  void ChooseMethod(const std::string& name, Position at, const std::vector<const MethodSig*>& overloads,
                    std::vector<ExprPtr>* args, Binding& b, Expr& e) {
    // ChooseOverload works on the argument types alone. When it finds a form, the arguments are
    // converted to that form's parameters; when it finds none, the rest works out the most helpful
    // error.
    std::vector<ExprPtr> none;
    std::vector<ExprPtr>& a = args ? *args : none;
    b.overloads = overloads;
    std::vector<TypeRef> types;
    for (const auto& arg : a) types.push_back(arg->type);
    const MethodSig* best = ChooseOverload(overloads, types);
    if (!best) {
      std::vector<const MethodSig*> sameCount;
      for (const MethodSig* m : overloads) {
        if (m->params.size() == a.size()) sameCount.push_back(m);
      }
      if (sameCount.empty()) {
        // The set sorts the counts and drops repeated ones. Forms with 1, 2, 2 and 4 parameters
        // give "1, 2 or 4": no separator before the first, a comma before the second, " or "
        // before the last.
        std::set<size_t> taken;
        for (const MethodSig* m : overloads) taken.insert(m->params.size());
        std::string counts;
        size_t i = 0;
        for (size_t n : taken) {
          counts += (i == 0 ? "" : (i + 1 == taken.size() ? " or " : ", ")) + std::to_string(n);
          ++i;
        }
        throw SourceError(at, "wrong number of arguments: '" + overloads[0]->name + "' takes " + counts + ", not " +
                                  std::to_string(a.size()));
      }
      // With a single form of the right length, converting argument by argument makes Coerce name
      // the very argument that does not fit. If it accepts them all, the general message below is
      // thrown.
      if (sameCount.size() == 1) {
        const MethodSig& m = *sameCount[0];
        for (size_t i = 0; i < a.size(); ++i) {
          a[i] = Coerce(std::move(a[i]), m.params[i].type,
                        "argument " + std::to_string(i + 1) + " ('" + m.params[i].name + "') of '" + m.name + "'");
        }
      }
      throw SourceError(at, "no form of '" + name + "' takes " + ArgList(a));
    }
    for (size_t i = 0; i < a.size(); ++i) {
      a[i] = Coerce(std::move(a[i]), best->params[i].type, "argument " + std::to_string(i + 1));
    }
    b.method = best;
    if (best->result) {
      e.type = *best->result;
    } else {
      e.hasValue = false;
    }
  }

  void CheckBuiltin(const BuiltinRow& row, NameExpr& n, std::vector<ExprPtr>* args) {
    std::vector<ExprPtr> none;
    std::vector<ExprPtr>& a = args ? *args : none;
    // Parameters past the required ones may be left out, so the count has to lie between the two.
    // The loop below goes over the arguments given, which this test keeps within the row's
    // parameters.
    if (a.size() < row.required || a.size() > row.params.size()) {
      std::string wanted = row.required == row.params.size()
                               ? std::to_string(row.required)
                               : std::to_string(row.required) + " or " + std::to_string(row.params.size());
      throw SourceError(n.at, "wrong number of arguments: '" + std::string(row.name) + "' takes " + wanted + ", not " +
                                  std::to_string(a.size()));
    }
    if (row.result) {
      n.type = Type(*row.result);
    } else {
      n.hasValue = false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
      std::string what = "argument " + std::to_string(i + 1) + " of '" + row.name + "'";
      const TypeRef& t = a[i]->type;
      switch (row.params[i]) {
        // Nothing is converted here: the built-in receives the value in its own type.
        case BuiltinParam::Any:
          if (t.array) throw SourceError(a[i]->at, "type mismatch: " + what + " expects a value, not an array");
          break;
        case BuiltinParam::Number:
          if (!IsNumeric(t)) {
            throw SourceError(a[i]->at, "type mismatch: " + what + " expects a number, not " + TypeName(t));
          }
          // Replaces the result type set above with the argument's own, so Abs of a Double is a
          // Double and Abs of an Integer an Integer. With several such parameters the last one
          // given would decide.
          n.type = t;
          break;
        case BuiltinParam::Array:
          if (!t.array) throw SourceError(a[i]->at, "type mismatch: " + what + " expects an array, not " + TypeName(t));
          break;
        case BuiltinParam::Integer: a[i] = Coerce(std::move(a[i]), Type(Kind::Integer), what); break;
        case BuiltinParam::Double: a[i] = Coerce(std::move(a[i]), Type(Kind::Double), what); break;
        case BuiltinParam::String: a[i] = Coerce(std::move(a[i]), Type(Kind::String), what); break;
      }
    }
  }

  // obj.name alone (args null) or called; the object is already checked.
  void ResolveMember(MemberExpr& m, std::vector<ExprPtr>* args) {
    const TypeRef& ot = m.object->type;
    Binding& b = m.binding;
    auto noArgs = [&](const char* what) {
      if (args) throw SourceError(m.at, "'" + m.name + "' is " + what + " and takes no arguments");
    };
    // Must come before the switch, since an array of objects or colours carries the kind of its
    // elements and would otherwise be taken for one of them.
    if (ot.array) return ResolveArrayMember(m, args);
    switch (ot.kind) {
      case Kind::Object: {
        const ClassInfo* cls = ot.cls;
        // Properties are tried before methods. The binding keeps a pointer to the property in the
        // class, so the class must stay in place as long as the checked program is used.
        for (const auto& p : cls->properties) {
          if (SameName(p.name, m.name)) {
            noArgs("a property");
            b.target = Target::Property;
            b.property = &p;
            m.type = p.type;
            return;
          }
        }
        std::vector<const MethodSig*> methods;
        for (const auto& sig : cls->methods) {
          if (SameName(sig.name, m.name)) methods.push_back(&sig);
        }
        if (methods.empty()) throw SourceError(m.at, TypeName(ot) + " has no member '" + m.name + "'");
        b.target = Target::Method;
        ChooseMethod(m.name, m.at, methods, args, b, m);
        return;
      }
      case Kind::MemoryBlock: {
        static const std::pair<const char*, Target> kMembers[] = {{"size", Target::BlockSize},
                                                                  {"byte", Target::BlockByte},
                                                                  {"long", Target::BlockLong},
                                                                  {"singlevalue", Target::BlockSingle}};
        for (const auto& [word, target] : kMembers) {
          // The member's name is lowered before it is compared, so the words in the table must be
          // written in lower case.
          if (Lower(m.name) != word) continue;
          b.target = target;
          if (target == Target::BlockSize) {
            noArgs("the size of the block");
            m.type = Type(Kind::Integer);
            return;
          }
          if (!args || args->size() != 1) {
            throw SourceError(m.at, "'" + m.name + "' of a MemoryBlock takes one argument, the offset");
          }
          (*args)[0] = Coerce(std::move((*args)[0]), Type(Kind::Integer), "the offset");
          // SingleValue reads and writes as a Double, Byte and Long as an Integer; on the left of
          // an assignment the value is converted to the same type.
          m.type = Type(target == Target::BlockSingle ? Kind::Double : Kind::Integer);
          return;
        }
        throw SourceError(m.at, "MemoryBlock has no member '" + m.name + "'");
      }
      case Kind::Color: {
        static const std::pair<const char*, Target> kMembers[] = {
            {"red", Target::ColorRed}, {"green", Target::ColorGreen}, {"blue", Target::ColorBlue}};
        for (const auto& [word, target] : kMembers) {
          if (Lower(m.name) != word) continue;
          noArgs("a component of the colour");
          b.target = target;
          m.type = Type(Kind::Integer);
          return;
        }
        throw SourceError(m.at, "Color has no member '" + m.name + "'");
      }
      case Kind::Exception:
        if (!SameName(m.name, "Message")) throw SourceError(m.at, TypeName(ot) + " has no member '" + m.name + "'");
        noArgs("the message of the exception");
        b.target = Target::Message;
        m.type = Type(Kind::String);
        return;
      case Kind::Nil: throw SourceError(m.at, "Nil has no member '" + m.name + "'");
      default: throw SourceError(m.at, TypeName(ot) + " has no member '" + m.name + "'");
    }
  }

  // The methods of an array: Append x, Insert i, x, Remove i, IndexOf(x)
  // and Ubound.
  void ResolveArrayMember(MemberExpr& m, std::vector<ExprPtr>* args) {
    // One row per method drives both the checks and the result, so a new method needs a row here
    // and, if it may stand alone as a statement, a case in CheckCallStmt.
    static const struct {
      const char* name;
      Target target;
      size_t count;        // arguments
      bool indexFirst;     // the first argument is an index
      bool elementLast;    // the last argument is an element
      bool integerResult;  // IndexOf and Ubound give an Integer; the others nothing
    } kMembers[] = {
        {"Append", Target::ArrayAppend, 1, false, true, false},
        {"Insert", Target::ArrayInsert, 2, true, true, false},
        {"Remove", Target::ArrayRemove, 1, true, false, false},
        {"IndexOf", Target::ArrayIndexOf, 1, false, true, true},
        {"Ubound", Target::ArrayUBound, 0, false, false, true},
    };
    const TypeRef element = m.object->type.Element();
    for (const auto& member : kMembers) {
      if (!SameName(m.name, member.name)) continue;
      std::vector<ExprPtr> none;
      std::vector<ExprPtr>& a = args ? *args : none;
      if (a.size() != member.count) {
        throw SourceError(m.at, "wrong number of arguments: '" + std::string(member.name) + "' takes " +
                                    std::to_string(member.count) + ", not " + std::to_string(a.size()));
      }
      // The count was tested above, so the first and the last argument exist when a row asks for
      // them. For Insert they are two different arguments, the index and the element; Append has
      // one, which is the element.
      if (member.indexFirst) a[0] = Coerce(std::move(a[0]), Type(Kind::Integer), "the index");
      if (member.elementLast) a.back() = Coerce(std::move(a.back()), element, "the element");
      m.binding.target = member.target;
      if (member.integerResult) {
        m.type = Type(Kind::Integer);
      } else {
        m.hasValue = false;
      }
      return;
    }
    throw SourceError(m.at, TypeName(m.object->type) + " has no member '" + m.name + "'");
  }

  void CheckUnary(UnaryExpr& u) {
    CheckValue(u.operand);
    const TypeRef& t = u.operand->type;
    // Not takes a Boolean or an Integer, and the signs take numbers; the result has the operand's
    // type in both cases, so Not of an Integer is an Integer.
    if (u.op == UnaryOp::Not) {
      if (t.array || (t.kind != Kind::Boolean && t.kind != Kind::Integer)) {
        throw SourceError(u.at, "'Not' needs a Boolean or an Integer, not " + TypeName(t));
      }
    } else if (!IsNumeric(t)) {
      throw SourceError(u.at, std::string("'") + (u.op == UnaryOp::Negate ? "-" : "+") + "' needs a number, not " +
                                  TypeName(t));
    }
    u.type = t;
  }

  // The operator's row for the types on either side, with both sides
  // converted to the type the row works in.
  void CheckBinary(BinaryExpr& e) {
    CheckValue(e.lhs);
    CheckValue(e.rhs);
    const OperatorRow* row = FindOperator(e.op, e.lhs->type, e.rhs->type);
    if (!row) {
      throw SourceError(e.at, "type mismatch: '" + OpText(e.op) + "' cannot combine " + TypeName(e.lhs->type) +
                                  " and " + TypeName(e.rhs->type));
    }
    // Nil in this column means that the operands are used as they are. Otherwise both sides are
    // brought to one type before the row's function sees them.
    if (row->convertTo != Kind::Nil) {
      e.lhs = Coerce(std::move(e.lhs), Type(row->convertTo), "the operator");
      e.rhs = Coerce(std::move(e.rhs), Type(row->convertTo), "the operator");
    }
    e.type = Type(row->result);
    // The chosen function is stored in the node, so running the expression needs no second search
    // by type.
    e.eval = row->eval;
    e.integerEval = IntegerEvalOf(*row);
    e.shortCircuit = row->shortCircuit;
  }

  // Each kind of type has its own rule for arguments: an exception takes an optional message, a
  // MemoryBlock needs its size, an object of the plug-in takes none. Other types, such as Integer,
  // cannot be made with New.
  void CheckNew(NewExpr& n) {
    for (auto& a : n.args) CheckValue(a);
    TypeSpec name{n.typeName, n.at};
    TypeRef t = ResolveType(name);
    if (t.kind == Kind::Exception) {
      // New XxxException or New XxxException(message)
      if (n.args.size() > 1) throw SourceError(n.at, "New " + TypeName(t) + " takes at most one argument, the message");
      if (!n.args.empty()) n.args[0] = Coerce(std::move(n.args[0]), Type(Kind::String), "the message");
    } else if (t.kind == Kind::MemoryBlock) {
      if (n.args.size() != 1) throw SourceError(n.at, "New MemoryBlock takes one argument, the size in bytes");
      n.args[0] = Coerce(std::move(n.args[0]), Type(Kind::Integer), "the size of the MemoryBlock");
    } else if (t.kind == Kind::Object) {
      if (!n.args.empty()) throw SourceError(n.at, "New " + TypeName(t) + " takes no arguments");
    } else {
      throw SourceError(n.at, "New makes an object of a class or a MemoryBlock, not " + TypeName(t));
    }
    n.type = t;
  }

  Program& program_;
  const Catalog& catalog_;
  // By lower-case name. The pointers lead into the program's own list of procedures, which must
  // not change during the check.
  std::unordered_map<std::string, ProcDecl*> procs_;
  ProcDecl* proc_ = nullptr;            // the procedure being checked; null for the program's code
  // The slot types of the frame being checked, the program's or the current procedure's. It has to
  // change together with proc_, or the slots would be counted in the wrong frame.
  std::vector<TypeRef>* slots_ = nullptr;
  // The open scopes, innermost last; empty between the program's code and the procedures.
  std::vector<Scope> scopes_;
  // Empty until the program's own code has been checked.
  Scope globals_;                       // the program's outermost variables
  Scope predeclared_;                   // Args
  std::vector<LoopKind> loops_;
  Block* block_ = nullptr;
};

}  // namespace

// Returns normally only if the whole program passed. The tree is changed in place and parts of it
// are replaced, so a program should go through this once.
void Check(Program& program, const Catalog& catalog) { Checker(program, catalog).Run(); }

}  // namespace qjv::basic
