// The checker: scopes, name resolution, static types and overload choice.
#include "runtime/basic/Checker.h"

#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "Names.h"

namespace qjv::basic {

std::string TypeName(const TypeRef& type) {
  switch (type.kind) {
    case TypeRef::Kind::Integer: return "Integer";
    case TypeRef::Kind::Double: return "Double";
    case TypeRef::Kind::Boolean: return "Boolean";
    case TypeRef::Kind::String: return "String";
    case TypeRef::Kind::Color: return "Color";
    case TypeRef::Kind::MemoryBlock: return "MemoryBlock";
    case TypeRef::Kind::Object: return type.cls ? type.cls->name : "Object";
    case TypeRef::Kind::Nil: return "Nil";
  }
  return "?";
}

Catalog HostCatalog() {
  Catalog catalog;
  catalog.findClass = [](const std::string& name) { return PluginHost::Instance().FindClass(name); };
  for (const MethodSig& m : PluginHost::Instance().GlobalMethods()) catalog.globals.push_back(&m);
  return catalog;
}

namespace {

using Kind = TypeRef::Kind;

TypeRef Type(Kind kind) {
  TypeRef t;
  t.kind = kind;
  return t;
}

bool IsNumeric(const TypeRef& t) { return t.kind == Kind::Integer || t.kind == Kind::Double; }
bool IsObjectLike(const TypeRef& t) {
  return t.kind == Kind::Object || t.kind == Kind::MemoryBlock || t.kind == Kind::Nil;
}

// How well a value of type `from` passes where `to` is expected: 2 as it
// is, 1 with a conversion, 0 not at all.
int Fit(const TypeRef& from, const TypeRef& to) {
  if (from.kind == to.kind) {
    if (from.kind != Kind::Object) return 2;
    return !to.cls || from.cls == to.cls ? 2 : 0;
  }
  if (IsNumeric(from) && IsNumeric(to)) return 1;
  if (from.kind == Kind::Nil && (to.kind == Kind::Object || to.kind == Kind::MemoryBlock)) return 1;
  return 0;
}

std::string ArgList(const std::vector<ExprPtr>& args) {
  std::string s = "(";
  for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + TypeName(args[i]->type);
  return s + ")";
}

struct BuiltinInfo {
  const char* name;
  Builtin id;
  std::vector<Kind> params;  // Nil: any value (Str); Double for Abs means "numeric"
  size_t required;
  Kind result;
};

const std::vector<BuiltinInfo>& Builtins() {
  static const std::vector<BuiltinInfo> table = {
      {"Str", Builtin::Str, {Kind::Nil}, 1, Kind::String},
      {"Val", Builtin::Val, {Kind::String}, 1, Kind::Double},
      {"Hex", Builtin::Hex, {Kind::Integer}, 1, Kind::String},
      {"Len", Builtin::Len, {Kind::String}, 1, Kind::Integer},
      {"Left", Builtin::Left, {Kind::String, Kind::Integer}, 2, Kind::String},
      {"Mid", Builtin::Mid, {Kind::String, Kind::Integer, Kind::Integer}, 2, Kind::String},
      {"Right", Builtin::Right, {Kind::String, Kind::Integer}, 2, Kind::String},
      {"Chr", Builtin::Chr, {Kind::Integer}, 1, Kind::String},
      {"Asc", Builtin::Asc, {Kind::String}, 1, Kind::Integer},
      {"Abs", Builtin::Abs, {Kind::Double}, 1, Kind::Double},
      {"Floor", Builtin::Floor, {Kind::Double}, 1, Kind::Double},
      {"Round", Builtin::Round, {Kind::Double}, 1, Kind::Double},
      {"RGB", Builtin::RGB, {Kind::Integer, Kind::Integer, Kind::Integer}, 3, Kind::Color},
      {"Ticks", Builtin::Ticks, {}, 0, Kind::Integer},
      {"Microseconds", Builtin::Microseconds, {}, 0, Kind::Double},
  };
  return table;
}

const BuiltinInfo* FindBuiltin(const std::string& name) {
  for (const auto& b : Builtins()) {
    if (SameName(b.name, name)) return &b;
  }
  return nullptr;
}

struct Variable {
  std::string name;  // as declared
  TypeRef type;
  bool global = false;
  int slot = -1;
};

using Scope = std::unordered_map<std::string, Variable>;  // by lower-case name

enum class LoopKind { For, While, Do };

class Checker {
 public:
  Checker(Program& program, const Catalog& catalog) : program_(program), catalog_(catalog) {}

  void Run() {
    DeclareProcs();
    // The program's own code first: the variables it declares outside any
    // block are then visible to every Sub and Function.
    proc_ = nullptr;
    slots_ = &program_.slotTypes;
    scopes_.clear();
    CheckBlock(program_.main, /*outermost=*/true);
    for (auto& proc : program_.procs) CheckProc(*proc);
  }

 private:
  // ---- Declarations ----

  void DeclareProcs() {
    for (auto& proc : program_.procs) {
      std::string key = Lower(proc->name);
      if (procs_.count(key)) throw SourceError(proc->at, "'" + proc->name + "' is already declared");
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
      if (proc->resultName) proc->result = ResolveType(*proc->resultName);
    }
  }

  TypeRef ResolveType(const TypeSpec& name) {
    static const std::pair<const char*, Kind> kBuiltin[] = {
        {"integer", Kind::Integer}, {"double", Kind::Double}, {"boolean", Kind::Boolean},
        {"string", Kind::String},   {"color", Kind::Color},   {"memoryblock", Kind::MemoryBlock}};
    std::string lower = Lower(name.name);
    for (const auto& [word, kind] : kBuiltin) {
      if (lower == word) return Type(kind);
    }
    if (catalog_.findClass) {
      if (const ClassInfo* cls = catalog_.findClass(name.name)) {
        TypeRef t = Type(Kind::Object);
        t.cls = cls;
        return t;
      }
    }
    throw SourceError(name.at, "unknown type '" + name.name + "'");
  }

  std::vector<const MethodSig*> GlobalMethods(const std::string& name) const {
    std::vector<const MethodSig*> found;
    for (const MethodSig* m : catalog_.globals) {
      if (m && SameName(m->name, name)) found.push_back(m);
    }
    return found;
  }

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

  int NewSlot(const TypeRef& type) {
    slots_->push_back(type);
    return static_cast<int>(slots_->size()) - 1;
  }

  const Variable* Lookup(const std::string& name) const {
    std::string key = Lower(name);
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      auto found = it->find(key);
      if (found != it->end()) return &found->second;
    }
    if (proc_) {
      auto found = globals_.find(key);
      if (found != globals_.end()) return &found->second;
    }
    return nullptr;
  }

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
    if (block_) block_->declared.push_back(v.slot);
    return v.slot;
  }

  // ---- Statements ----

  void CheckBlock(Block& block, bool outermost) {
    Block* outer = block_;
    block_ = &block;
    scopes_.emplace_back();
    for (auto& stmt : block.stmts) CheckStmt(*stmt);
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
      case StmtKind::While: {
        auto& s = static_cast<WhileStmt&>(stmt);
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

  void CheckDim(DimStmt& dim) {
    for (auto& item : dim.items) {
      item.type = ResolveType(item.typeName);
      if (item.init) {
        CheckValue(item.init);
        item.init = Coerce(std::move(item.init), item.type, "'" + item.name + "'");
      }
      item.slot = Declare(item.name, item.at, item.type);
      item.global = proc_ == nullptr;
    }
  }

  void CheckAssign(AssignStmt& s) {
    Expr& target = *s.target;
    CheckValue(s.value);
    switch (target.kind) {
      case ExprKind::Name: {
        auto& n = static_cast<NameExpr&>(target);
        const Variable* v = Lookup(n.name);
        if (!v) {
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
        if (m.object->type.kind == Kind::Object) {
          // A method can be assigned only when it is a get and set pair.
          std::vector<const MethodSig*> methods;
          for (const auto& sig : m.object->type.cls->methods) {
            if (SameName(sig.name, m.name)) methods.push_back(&sig);
          }
          if (!methods.empty()) {
            for (const MethodSig* sig : methods) {
              if (sig->accessor && sig->params.empty() && sig->result) {
                m.binding.target = Target::Method;
                m.binding.overloads = {sig};
                m.binding.method = sig;
                m.type = *sig->result;
              }
            }
            if (!m.binding.method) {
              throw SourceError(m.at, "cannot assign to '" + m.name + "': it is a method of " +
                                          TypeName(m.object->type) + ", not a property");
            }
            break;
          }
        }
        ResolveMember(m, nullptr);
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
      case ExprKind::Call: {
        auto& c = static_cast<CallExpr&>(target);
        for (auto& a : c.args) CheckValue(a);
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
      case Target::Builtin: return;
      default: throw SourceError(s.at, "a value alone is not a statement; expected a call or an assignment");
    }
  }

  void CheckFor(ForStmt& s) {
    scopes_.emplace_back();  // the loop's own variable, if it declares one
    if (s.declares) {
      s.varType = ResolveType(*s.declares);
      if (!IsNumeric(s.varType)) {
        throw SourceError(s.declares->at, "a For loop counts with an Integer or a Double, not " + TypeName(s.varType));
      }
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

  void CheckSelect(SelectStmt& s) {
    CheckValue(s.selector);
    s.slot = NewSlot(s.selector->type);
    s.global = proc_ == nullptr;
    for (auto& c : s.cases) {
      for (auto& value : c.values) {
        Position at = value->at;
        auto selector = std::make_unique<NameExpr>(at, "Select Case");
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

  void CheckReturn(ReturnStmt& s) {
    if (proc_ && proc_->isFunction) {
      if (!s.value) throw SourceError(s.at, "'Return' in a Function needs a value of type " + TypeName(*proc_->result));
      CheckValue(s.value);
      s.value = Coerce(std::move(s.value), *proc_->result, "the result of '" + proc_->name + "'");
    } else if (s.value) {
      throw SourceError(s.value->at, proc_ ? "a Sub returns no value" : "the program returns no value");
    }
  }

  void CheckCondition(ExprPtr& cond) {
    CheckValue(cond);
    if (cond->type.kind != Kind::Boolean) {
      throw SourceError(cond->at, "the condition must be Boolean, not " + TypeName(cond->type));
    }
  }

  // ---- Expressions ----

  static Binding& BindingOf(Expr& e) {
    if (e.kind == ExprKind::Name) return static_cast<NameExpr&>(e).binding;
    return static_cast<MemberExpr&>(e).binding;
  }

  // An expression whose value is used.
  void CheckValue(ExprPtr& e) {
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
      case ExprKind::Convert: return;
    }
  }

  // A name alone (args null) or called with arguments (already checked).
  void ResolveName(NameExpr& n, std::vector<ExprPtr>* args) {
    Binding& b = n.binding;
    if (const Variable* v = Lookup(n.name)) {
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
    if (const BuiltinInfo* info = FindBuiltin(n.name)) {
      b.target = Target::Builtin;
      b.builtin = info->id;
      CheckBuiltin(*info, n, args);
      return;
    }
    throw SourceError(n.at, "undeclared name '" + n.name + "'");
  }

  // Picks the overload for the arguments and converts them to its
  // parameter types.
  void ChooseMethod(const std::string& name, Position at, const std::vector<const MethodSig*>& overloads,
                    std::vector<ExprPtr>* args, Binding& b, Expr& e) {
    std::vector<ExprPtr> none;
    std::vector<ExprPtr>& a = args ? *args : none;
    b.overloads = overloads;
    const MethodSig* best = nullptr;
    int bestScore = 0;
    for (const MethodSig* m : overloads) {
      if (m->params.size() != a.size()) continue;
      int score = 1;
      for (size_t i = 0; i < a.size() && score > 0; ++i) {
        int fit = Fit(a[i]->type, m->params[i].type);
        score = fit == 0 ? 0 : score + fit;
      }
      if (score > bestScore) {
        best = m;
        bestScore = score;
      }
    }
    if (!best) {
      std::vector<const MethodSig*> sameCount;
      for (const MethodSig* m : overloads) {
        if (m->params.size() == a.size()) sameCount.push_back(m);
      }
      if (sameCount.empty()) {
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

  void CheckBuiltin(const BuiltinInfo& info, NameExpr& n, std::vector<ExprPtr>* args) {
    std::vector<ExprPtr> none;
    std::vector<ExprPtr>& a = args ? *args : none;
    if (a.size() < info.required || a.size() > info.params.size()) {
      std::string wanted = info.required == info.params.size()
                               ? std::to_string(info.required)
                               : std::to_string(info.required) + " or " + std::to_string(info.params.size());
      throw SourceError(n.at, "wrong number of arguments: '" + std::string(info.name) + "' takes " + wanted + ", not " +
                                  std::to_string(a.size()));
    }
    n.type = Type(info.result);
    for (size_t i = 0; i < a.size(); ++i) {
      std::string what = "argument " + std::to_string(i + 1) + " of '" + info.name + "'";
      if (info.id == Builtin::Str) continue;  // any value
      if (info.id == Builtin::Abs) {
        if (!IsNumeric(a[i]->type)) {
          throw SourceError(a[i]->at, "type mismatch: " + what + " expects a number, not " + TypeName(a[i]->type));
        }
        n.type = a[i]->type;
        continue;
      }
      a[i] = Coerce(std::move(a[i]), Type(info.params[i]), what);
    }
  }

  // obj.name alone (args null) or called; the object is already checked.
  void ResolveMember(MemberExpr& m, std::vector<ExprPtr>* args) {
    const TypeRef& ot = m.object->type;
    Binding& b = m.binding;
    auto noArgs = [&](const char* what) {
      if (args) throw SourceError(m.at, "'" + m.name + "' is " + what + " and takes no arguments");
    };
    switch (ot.kind) {
      case Kind::Object: {
        const ClassInfo* cls = ot.cls;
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
      case Kind::Nil: throw SourceError(m.at, "Nil has no member '" + m.name + "'");
      default: throw SourceError(m.at, TypeName(ot) + " has no member '" + m.name + "'");
    }
  }

  void CheckUnary(UnaryExpr& u) {
    CheckValue(u.operand);
    const TypeRef& t = u.operand->type;
    if (u.op == UnaryOp::Not) {
      if (t.kind != Kind::Boolean && t.kind != Kind::Integer) {
        throw SourceError(u.at, "'Not' needs a Boolean or an Integer, not " + TypeName(t));
      }
    } else if (!IsNumeric(t)) {
      throw SourceError(u.at, std::string("'") + (u.op == UnaryOp::Negate ? "-" : "+") + "' needs a number, not " +
                                  TypeName(t));
    }
    u.type = t;
  }

  static const char* OpText(BinaryOp op) {
    switch (op) {
      case BinaryOp::Add: return "+";
      case BinaryOp::Sub: return "-";
      case BinaryOp::Mul: return "*";
      case BinaryOp::Div: return "/";
      case BinaryOp::IntDiv: return "\\";
      case BinaryOp::Mod: return "Mod";
      case BinaryOp::Pow: return "^";
      case BinaryOp::Concat: return "&";
      case BinaryOp::Eq: return "=";
      case BinaryOp::Ne: return "<>";
      case BinaryOp::Lt: return "<";
      case BinaryOp::Gt: return ">";
      case BinaryOp::Le: return "<=";
      case BinaryOp::Ge: return ">=";
      case BinaryOp::Is: return "Is";
      case BinaryOp::And: return "And";
      case BinaryOp::Or: return "Or";
      case BinaryOp::Xor: return "Xor";
    }
    return "?";
  }

  void CheckBinary(BinaryExpr& e) {
    CheckValue(e.lhs);
    CheckValue(e.rhs);
    const TypeRef lt = e.lhs->type;
    const TypeRef rt = e.rhs->type;
    auto mismatch = [&]() -> SourceError {
      return SourceError(e.at, std::string("type mismatch: '") + OpText(e.op) + "' cannot combine " + TypeName(lt) +
                                   " and " + TypeName(rt));
    };
    auto numeric = [&](Kind as) {
      e.lhs = Coerce(std::move(e.lhs), Type(as), "the operator");
      e.rhs = Coerce(std::move(e.rhs), Type(as), "the operator");
      e.mode = as == Kind::Integer ? OpMode::Integer : OpMode::Double;
    };
    bool bothNumeric = IsNumeric(lt) && IsNumeric(rt);
    Kind wider = (lt.kind == Kind::Double || rt.kind == Kind::Double) ? Kind::Double : Kind::Integer;
    switch (e.op) {
      case BinaryOp::Add:
        if (lt.kind == Kind::String && rt.kind == Kind::String) {
          e.mode = OpMode::String;
          e.type = Type(Kind::String);
          return;
        }
        [[fallthrough]];
      case BinaryOp::Sub:
      case BinaryOp::Mul:
        if (!bothNumeric) throw mismatch();
        numeric(wider);
        e.type = Type(wider);
        return;
      case BinaryOp::Div:
      case BinaryOp::Pow:
        if (!bothNumeric) throw mismatch();
        numeric(Kind::Double);
        e.type = Type(Kind::Double);
        return;
      case BinaryOp::IntDiv:
        if (!bothNumeric) throw mismatch();
        numeric(Kind::Integer);
        e.type = Type(Kind::Integer);
        return;
      case BinaryOp::Mod:
        if (!bothNumeric) throw mismatch();
        numeric(wider);
        e.type = Type(wider);
        return;
      case BinaryOp::Concat: {
        auto printable = [](const TypeRef& t) {
          return t.kind == Kind::String || IsNumeric(t) || t.kind == Kind::Boolean || t.kind == Kind::Color;
        };
        if (!printable(lt) || !printable(rt)) throw mismatch();
        e.mode = OpMode::String;
        e.type = Type(Kind::String);
        return;
      }
      case BinaryOp::Eq:
      case BinaryOp::Ne:
      case BinaryOp::Lt:
      case BinaryOp::Gt:
      case BinaryOp::Le:
      case BinaryOp::Ge: {
        bool ordered = e.op != BinaryOp::Eq && e.op != BinaryOp::Ne;
        e.type = Type(Kind::Boolean);
        if (bothNumeric) {
          numeric(wider);
          return;
        }
        if (lt.kind == Kind::String && rt.kind == Kind::String) {
          e.mode = OpMode::String;
          return;
        }
        if (!ordered && lt.kind == rt.kind && lt.kind == Kind::Boolean) {
          e.mode = OpMode::Boolean;
          return;
        }
        if (!ordered && lt.kind == rt.kind && lt.kind == Kind::Color) {
          e.mode = OpMode::Color;
          return;
        }
        if (!ordered && IsObjectLike(lt) && IsObjectLike(rt)) {
          e.mode = OpMode::Object;
          return;
        }
        throw mismatch();
      }
      case BinaryOp::Is:
        if (!IsObjectLike(lt) || !IsObjectLike(rt)) throw mismatch();
        e.mode = OpMode::Object;
        e.type = Type(Kind::Boolean);
        return;
      case BinaryOp::And:
      case BinaryOp::Or:
      case BinaryOp::Xor:
        if (lt.kind == Kind::Boolean && rt.kind == Kind::Boolean) {
          e.mode = OpMode::Boolean;
          e.type = Type(Kind::Boolean);
          return;
        }
        if (lt.kind == Kind::Integer && rt.kind == Kind::Integer) {
          e.mode = OpMode::Integer;
          e.type = Type(Kind::Integer);
          return;
        }
        throw mismatch();
    }
  }

  void CheckNew(NewExpr& n) {
    for (auto& a : n.args) CheckValue(a);
    TypeSpec name{n.typeName, n.at};
    TypeRef t = ResolveType(name);
    if (t.kind == Kind::MemoryBlock) {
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
  std::unordered_map<std::string, ProcDecl*> procs_;
  ProcDecl* proc_ = nullptr;            // the procedure being checked; null for the program's code
  std::vector<TypeRef>* slots_ = nullptr;
  std::vector<Scope> scopes_;
  Scope globals_;                       // the program's outermost variables
  std::vector<LoopKind> loops_;
  Block* block_ = nullptr;
};

}  // namespace

void Check(Program& program, const Catalog& catalog) { Checker(program, catalog).Run(); }

}  // namespace qjv::basic
