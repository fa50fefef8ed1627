// The evaluator: expressions to values, statements to effects, and calls
// into the plug-in through the host.
#include "runtime/basic/Interpreter.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <exception>

#include "runtime/basic/Checker.h"
#include "runtime/basic/Format.h"
#include "Names.h"
#include "StackCheck.h"

namespace qjv::basic {

namespace {

using Kind = TypeRef::Kind;
using Clock = std::chrono::steady_clock;

// The moment the program's clock started: Ticks and Microseconds count from it.
Clock::time_point StartTime() {
  static const Clock::time_point start = Clock::now();
  return start;
}

Value DefaultValue(const TypeRef& type) {
  switch (type.kind) {
    case Kind::Integer: return int32_t{0};
    case Kind::Double: return 0.0;
    case Kind::Boolean: return false;
    case Kind::String: return std::string();
    case Kind::Color: return Color{};
    default: return Nil{};
  }
}

HostObject* ObjectOf(const Value& v) {
  const ObjRef* ref = std::get_if<ObjRef>(&v);
  return ref ? ref->get() : nullptr;
}

// Wraps at 32 bits, as Integer arithmetic does.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

bool LessNoCase(const std::string& a, const std::string& b) {
  return Lower(a) < Lower(b);
}

enum class Flow { Normal, ExitFor, ExitWhile, ExitDo, Return };

struct Frame {
  std::vector<Value> slots;
  Value result;
};

}  // namespace

struct Interpreter::Impl {
  Impl(const Program& program, std::ostream& out, const std::atomic<int>* interrupt)
      : program(program), out(out), interrupt(interrupt) {
    StartTime();
  }

  const Program& program;
  std::ostream& out;
  const std::atomic<int>* interrupt;
  std::vector<Value> globals;
  std::vector<std::unique_ptr<Frame>> calls;  // the running Subs and Functions
  Frame* frame = nullptr;                     // the innermost; null in the program's own code

  // ---- Helpers ----

  void Poll(Position at) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer hands a signal to its handler only when the
    // thread next enters the C library; a loop that never does would never
    // see it.
    if ((++polls & 1023) == 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
    }
#endif
    if (interrupt) {
      if (const int signal = interrupt->load(std::memory_order_relaxed)) throw Interrupted{signal, at};
    }
  }
  unsigned polls = 0;

  Value& Slot(bool global, int slot) { return global ? globals[slot] : frame->slots[slot]; }

  [[noreturn]] static void Fail(Position at, const char* kind, const std::string& detail) {
    throw RuntimeError(at, kind, detail);
  }

  // Runs a call into the host, turning its errors into the program's.
  template <typename F>
  auto Host(Position at, F&& f) -> decltype(f()) {
    try {
      if constexpr (std::is_void_v<decltype(f())>) {
        f();
        Poll(at);
      } else {
        auto result = f();
        Poll(at);
        return result;
      }
    } catch (const HostError& e) {
      throw RuntimeError(at, e.kind, e.what());
    } catch (Interrupted& i) {
      // Raised by the yield hook inside the plug-in's call.
      if (i.at.line == 0) i.at = at;
      throw;
    }
  }

  static std::string Describe(const Expr& e) {
    if (e.kind == ExprKind::Name) return "'" + static_cast<const NameExpr&>(e).name + "'";
    if (e.kind == ExprKind::Member) return "'" + static_cast<const MemberExpr&>(e).name + "'";
    if (e.kind == ExprKind::Call) return Describe(*static_cast<const CallExpr&>(e).callee);
    return "the object";
  }

  HostObject* NeedObject(const Value& v, const MemberExpr& m) {
    HostObject* object = ObjectOf(v);
    if (!object) Fail(m.at, "NilObjectException", Describe(*m.object) + " is Nil (using '" + m.name + "')");
    return object;
  }

  // ---- Statements ----

  // Runs a block; its variables are dropped when it ends normally (on an
  // exception they stay for ReleaseAll, after the error is reported).
  Flow ExecBlock(const Block& block) {
    struct Release {
      Impl& self;
      const Block& block;
      bool global;
      int exceptions = std::uncaught_exceptions();
      ~Release() {
        if (std::uncaught_exceptions() > exceptions) return;
        const auto& types = global ? self.program.slotTypes : CurrentTypes();
        for (auto it = block.declared.rbegin(); it != block.declared.rend(); ++it) {
          self.Slot(global, *it) = DefaultValue(types[*it]);
        }
      }
      const std::vector<TypeRef>& CurrentTypes() const { return *self.currentTypes; }
    } release{*this, block, frame == nullptr};
    for (const auto& stmt : block.stmts) {
      Flow flow = Exec(*stmt);
      if (flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
  }

  const std::vector<TypeRef>* currentTypes = nullptr;  // slot types of the innermost frame

  Flow Exec(const Stmt& stmt) {
    switch (stmt.kind) {
      case StmtKind::Dim: {
        const auto& s = static_cast<const DimStmt&>(stmt);
        for (const auto& item : s.items) {
          Value v = item.init ? Eval(*item.init) : DefaultValue(item.type);
          Slot(item.global, item.slot) = std::move(v);
        }
        return Flow::Normal;
      }
      case StmtKind::Assign: ExecAssign(static_cast<const AssignStmt&>(stmt)); return Flow::Normal;
      case StmtKind::Call: Eval(*static_cast<const CallStmt&>(stmt).call); return Flow::Normal;
      case StmtKind::If: {
        const auto& s = static_cast<const IfStmt&>(stmt);
        for (const auto& branch : s.branches) {
          if (std::get<bool>(Eval(*branch.cond))) return ExecBlock(branch.body);
        }
        if (s.hasElse) return ExecBlock(s.elseBody);
        return Flow::Normal;
      }
      case StmtKind::For: return ExecFor(static_cast<const ForStmt&>(stmt));
      case StmtKind::While: {
        const auto& s = static_cast<const WhileStmt&>(stmt);
        while (std::get<bool>(Eval(*s.cond))) {
          Flow flow = ExecBlock(s.body);
          if (flow == Flow::ExitWhile) break;
          if (flow != Flow::Normal) return flow;
          Poll(s.at);
        }
        return Flow::Normal;
      }
      case StmtKind::Do: {
        const auto& s = static_cast<const DoStmt&>(stmt);
        for (;;) {
          if (s.preTest != LoopTest::None && std::get<bool>(Eval(*s.preCond)) != (s.preTest == LoopTest::While)) break;
          Flow flow = ExecBlock(s.body);
          if (flow == Flow::ExitDo) break;
          if (flow != Flow::Normal) return flow;
          if (s.postTest != LoopTest::None && std::get<bool>(Eval(*s.postCond)) != (s.postTest == LoopTest::While)) {
            break;
          }
          Poll(s.at);
        }
        return Flow::Normal;
      }
      case StmtKind::Exit:
        switch (static_cast<const ExitStmt&>(stmt).what) {
          case ExitKind::For: return Flow::ExitFor;
          case ExitKind::While: return Flow::ExitWhile;
          case ExitKind::Do: return Flow::ExitDo;
          case ExitKind::Sub:
          case ExitKind::Function: return Flow::Return;
        }
        return Flow::Normal;
      case StmtKind::Select: return ExecSelect(static_cast<const SelectStmt&>(stmt));
      case StmtKind::Return: {
        const auto& s = static_cast<const ReturnStmt&>(stmt);
        if (s.value) {
          Value v = Eval(*s.value);
          frame->result = std::move(v);
        }
        return Flow::Return;
      }
      case StmtKind::Print: {
        const auto& s = static_cast<const PrintStmt&>(stmt);
        if (s.value) {
          std::string text = FormatValue(Eval(*s.value));
          out << text;
        }
        out << '\n';
        return Flow::Normal;
      }
    }
    return Flow::Normal;
  }

  Flow ExecFor(const ForStmt& s) {
    Value from = Eval(*s.from);
    Value to = Eval(*s.to);
    bool integer = s.varType.kind == Kind::Integer;
    Value step = s.step ? Eval(*s.step) : (integer ? Value(int32_t{1}) : Value(1.0));
    Slot(s.global, s.slot) = std::move(from);
    if (integer) {
      int64_t last = std::get<int32_t>(to);
      int64_t by = std::get<int32_t>(step);
      for (;;) {
        int64_t i = std::get<int32_t>(Slot(s.global, s.slot));
        if (by >= 0 ? i > last : i < last) break;
        Flow flow = ExecBlock(s.body);
        if (flow == Flow::ExitFor) break;
        if (flow != Flow::Normal) return flow;
        Poll(s.at);
        // A count that would pass the end of the Integer range ends the
        // loop instead of wrapping round to the other end.
        int64_t next = static_cast<int64_t>(std::get<int32_t>(Slot(s.global, s.slot))) + by;
        if (next > INT32_MAX || next < INT32_MIN) break;
        Slot(s.global, s.slot) = static_cast<int32_t>(next);
      }
    } else {
      double last = std::get<double>(to);
      double by = std::get<double>(step);
      for (;;) {
        double i = std::get<double>(Slot(s.global, s.slot));
        if (by >= 0 ? i > last : i < last) break;
        Flow flow = ExecBlock(s.body);
        if (flow == Flow::ExitFor) break;
        if (flow != Flow::Normal) return flow;
        Poll(s.at);
        Slot(s.global, s.slot) = std::get<double>(Slot(s.global, s.slot)) + by;
      }
    }
    return Flow::Normal;
  }

  Flow ExecSelect(const SelectStmt& s) {
    struct Clear {
      Value& slot;
      ~Clear() { slot = Nil{}; }
    };
    Value v = Eval(*s.selector);
    Slot(s.global, s.slot) = std::move(v);
    Clear clear{Slot(s.global, s.slot)};
    for (const auto& c : s.cases) {
      for (const auto& test : c.values) {
        if (std::get<bool>(Eval(*test))) return ExecBlock(c.body);
      }
    }
    if (s.hasElse) return ExecBlock(s.elseBody);
    return Flow::Normal;
  }

  void ExecAssign(const AssignStmt& s) {
    const Expr& target = *s.target;
    switch (target.kind) {
      case ExprKind::Name: {
        const auto& n = static_cast<const NameExpr&>(target);
        Value v = Eval(*s.value);
        Slot(n.binding.global, n.binding.slot) = std::move(v);
        return;
      }
      case ExprKind::Member: {
        const auto& m = static_cast<const MemberExpr&>(target);
        Value object = Eval(*m.object);
        HostObject* self = NeedObject(object, m);
        Value v = Eval(*s.value);
        if (m.binding.target == Target::Property) {
          Host(m.at, [&] { PluginHost::Instance().SetProperty(self, *m.binding.property, v); });
        } else {
          Host(m.at, [&] { PluginHost::Instance().CallSetter(*m.binding.method, self, v); });
        }
        return;
      }
      case ExprKind::Call: {
        const auto& c = static_cast<const CallExpr&>(target);
        const auto& m = static_cast<const MemberExpr&>(*c.callee);
        Value object = Eval(*m.object);
        HostObject* block = NeedObject(object, m);
        int32_t offset = std::get<int32_t>(Eval(*c.args[0]));
        Value v = Eval(*s.value);
        WriteBlock(m, block, offset, v);
        return;
      }
      default: return;
    }
  }

  // ---- Memory blocks ----

  static int Width(Target t) { return t == Target::BlockByte ? 1 : 4; }

  uint8_t* BlockAt(const MemberExpr& m, HostObject* block, int32_t offset) {
    int width = Width(m.binding.target);
    int32_t size = block->Size();
    if (offset < 0 || static_cast<int64_t>(offset) + width > size) {
      Fail(m.at, "OutOfBoundsException",
           m.name + "(" + std::to_string(offset) + ") is outside the " + std::to_string(size) + " bytes of the block");
    }
    return block->Data() + offset;
  }

  Value ReadBlock(const MemberExpr& m, HostObject* block, int32_t offset) {
    uint8_t* p = BlockAt(m, block, offset);
    switch (m.binding.target) {
      case Target::BlockByte: return int32_t{*p};
      case Target::BlockLong: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
      }
      default: {
        float f;
        std::memcpy(&f, p, 4);
        return static_cast<double>(f);
      }
    }
  }

  void WriteBlock(const MemberExpr& m, HostObject* block, int32_t offset, const Value& v) {
    uint8_t* p = BlockAt(m, block, offset);
    switch (m.binding.target) {
      case Target::BlockByte: *p = static_cast<uint8_t>(std::get<int32_t>(v) & 0xFF); return;
      case Target::BlockLong: {
        int32_t i = std::get<int32_t>(v);
        std::memcpy(p, &i, 4);
        return;
      }
      default: {
        float f = static_cast<float>(std::get<double>(v));
        std::memcpy(p, &f, 4);
        return;
      }
    }
  }

  // ---- Expressions ----

  static Value FromLiteral(const Literal& l) {
    return std::visit([](const auto& v) -> Value { return v; }, l);
  }

  // The stack that a program's nesting may not eat into: enough for one
  // step of the evaluator and a call into the plug-in.
  static constexpr size_t kStackReserve = 256 * 1024;

  Value Eval(const Expr& e) {
    if (StackNearlyFull(kStackReserve)) Fail(e.at, "StackOverflowException", "the program nests too deeply");
    switch (e.kind) {
      case ExprKind::Literal: return FromLiteral(static_cast<const LiteralExpr&>(e).value);
      case ExprKind::Name: {
        const auto& n = static_cast<const NameExpr&>(e);
        std::vector<Value> none;
        return CallName(n, none);
      }
      case ExprKind::Member: {
        const auto& m = static_cast<const MemberExpr&>(e);
        Value object = Eval(*m.object);
        std::vector<Value> none;
        return CallMember(m, object, none);
      }
      case ExprKind::Call: {
        const auto& c = static_cast<const CallExpr&>(e);
        if (c.callee->kind == ExprKind::Name) {
          std::vector<Value> args = EvalArgs(c.args);
          return CallName(static_cast<const NameExpr&>(*c.callee), args);
        }
        const auto& m = static_cast<const MemberExpr&>(*c.callee);
        Value object = Eval(*m.object);
        std::vector<Value> args = EvalArgs(c.args);
        return CallMember(m, object, args);
      }
      case ExprKind::Unary: return EvalUnary(static_cast<const UnaryExpr&>(e));
      case ExprKind::Binary: return EvalBinary(static_cast<const BinaryExpr&>(e));
      case ExprKind::New: {
        const auto& n = static_cast<const NewExpr&>(e);
        if (n.type.kind == Kind::MemoryBlock) {
          int32_t size = std::get<int32_t>(Eval(*n.args[0]));
          if (size < 0) Fail(n.at, "OutOfBoundsException", "a MemoryBlock cannot have " + std::to_string(size) + " bytes");
          ObjRef block = Host(n.at, [&] { return PluginHost::Instance().NewMemoryBlock(size); });
          return AsValue(std::move(block));
        }
        ObjRef object = Host(n.at, [&] { return PluginHost::Instance().NewInstance(*n.type.cls); });
        return AsValue(std::move(object));
      }
      case ExprKind::Convert: {
        const auto& c = static_cast<const ConvertExpr&>(e);
        Value v = Eval(*c.operand);
        if (c.type.kind == Kind::Double) {
          if (const int32_t* i = std::get_if<int32_t>(&v)) return static_cast<double>(*i);
          return v;
        }
        if (c.type.kind == Kind::Integer) {
          if (const double* d = std::get_if<double>(&v)) return ToInteger(*d, c.at);
          return v;
        }
        return v;  // Nil to an object type: still Nil
      }
    }
    return Nil{};
  }

  static Value AsValue(ObjRef ref) {
    if (!ref) return Nil{};
    return Value(std::move(ref));
  }

  // A Double made an Integer: the fraction dropped, then wrapped to 32 bits.
  static int32_t ToInteger(double d, Position at) {
    if (!std::isfinite(d)) Fail(at, "OutOfBoundsException", FormatDouble(d) + " has no Integer value");
    double t = std::trunc(d);
    double m = std::fmod(t, 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(m));
  }

  std::vector<Value> EvalArgs(const std::vector<ExprPtr>& args) {
    std::vector<Value> values;
    values.reserve(args.size());
    for (const auto& a : args) values.push_back(Eval(*a));
    return values;
  }

  Value CallName(const NameExpr& n, std::vector<Value>& args) {
    const Binding& b = n.binding;
    switch (b.target) {
      case Target::Variable: return Slot(b.global, b.slot);
      case Target::Proc: return CallProc(*b.proc, args, n.at);
      case Target::GlobalMethod: return CallMethod(b, nullptr, args, n.at, n.name);
      case Target::Builtin: return CallBuiltin(b.builtin, args, n.at);
      default: Fail(n.at, "", "'" + n.name + "' cannot be used here");
    }
  }

  Value CallMember(const MemberExpr& m, const Value& object, std::vector<Value>& args) {
    const Binding& b = m.binding;
    switch (b.target) {
      case Target::Property: {
        HostObject* self = NeedObject(object, m);
        return Host(m.at, [&] { return PluginHost::Instance().GetProperty(self, *b.property); });
      }
      case Target::Method: return CallMethod(b, NeedObject(object, m), args, m.at, m.name);
      case Target::BlockSize: return NeedObject(object, m)->Size();
      case Target::BlockByte:
      case Target::BlockLong:
      case Target::BlockSingle: return ReadBlock(m, NeedObject(object, m), std::get<int32_t>(args[0]));
      case Target::ColorRed: return static_cast<int32_t>((std::get<Color>(object).rgb >> 16) & 0xFF);
      case Target::ColorGreen: return static_cast<int32_t>((std::get<Color>(object).rgb >> 8) & 0xFF);
      case Target::ColorBlue: return static_cast<int32_t>(std::get<Color>(object).rgb & 0xFF);
      default: Fail(m.at, "", "unknown member '" + m.name + "'");
    }
  }

  Value CallMethod(const Binding& b, HostObject* self, const std::vector<Value>& args, Position at,
                   const std::string& name) {
    const MethodSig* sig = PluginHost::ChooseOverload(b.overloads, args);
    if (!sig) {
      bool countFits = false;
      for (const MethodSig* m : b.overloads) countFits = countFits || m->params.size() == args.size();
      if (!countFits) {
        Fail(at, "", "wrong argument count: no form of '" + name + "' takes " + std::to_string(args.size()));
      }
      Fail(at, "TypeMismatchException", "no form of '" + name + "' takes these arguments");
    }
    Value result = Host(at, [&] { return PluginHost::Instance().Call(*sig, self, args); });
    if (const ObjRef* ref = std::get_if<ObjRef>(&result); ref && !*ref) return Nil{};
    return result;
  }

  Value CallProc(const ProcDecl& proc, std::vector<Value>& args, Position at) {
    if (static_cast<int>(calls.size()) >= kMaxDepth || StackNearlyFull(kStackReserve)) {
      Fail(at, "StackOverflowException", "more than " + std::to_string(kMaxDepth) + " nested calls");
    }
    Poll(at);
    auto callee = std::make_unique<Frame>();
    callee->slots.reserve(proc.slotTypes.size());
    for (const TypeRef& t : proc.slotTypes) callee->slots.push_back(DefaultValue(t));
    for (size_t i = 0; i < args.size(); ++i) callee->slots[i] = std::move(args[i]);
    if (proc.result) callee->result = DefaultValue(*proc.result);
    calls.push_back(std::move(callee));

    // The caller's frame comes back however the call ends; the callee's
    // frame is dropped only when it ends normally (ReleaseAll does it
    // otherwise, after the error is reported).
    struct Restore {
      Impl& self;
      Frame* frame;
      const std::vector<TypeRef>* types;
      ~Restore() {
        self.frame = frame;
        self.currentTypes = types;
      }
    } restore{*this, frame, currentTypes};
    frame = calls.back().get();
    currentTypes = &proc.slotTypes;
    ExecBlock(proc.body);
    Value result = std::move(frame->result);
    DropFrame(*calls.back());
    calls.pop_back();
    return result;
  }

  static void DropFrame(Frame& f) {
    f.result = Nil{};
    for (auto it = f.slots.rbegin(); it != f.slots.rend(); ++it) *it = Nil{};
  }

  Value CallBuiltin(Builtin id, std::vector<Value>& args, Position at) {
    auto str = [&](size_t i) -> const std::string& { return std::get<std::string>(args[i]); };
    auto integer = [&](size_t i) { return std::get<int32_t>(args[i]); };
    auto clampCount = [](int64_t n, size_t len) { return static_cast<size_t>(std::clamp<int64_t>(n, 0, len)); };
    switch (id) {
      case Builtin::Str: return FormatValue(args[0]);
      case Builtin::Val: return ParseVal(str(0));
      case Builtin::Hex: {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%X", static_cast<uint32_t>(integer(0)));
        return std::string(buf);
      }
      case Builtin::Len: return static_cast<int32_t>(str(0).size());
      case Builtin::Left: return str(0).substr(0, clampCount(integer(1), str(0).size()));
      case Builtin::Right: {
        const std::string& s = str(0);
        size_t n = clampCount(integer(1), s.size());
        return s.substr(s.size() - n);
      }
      case Builtin::Mid: {
        const std::string& s = str(0);
        size_t start = clampCount(static_cast<int64_t>(integer(1)) - 1, s.size());
        size_t n = args.size() > 2 ? clampCount(integer(2), s.size() - start) : s.size() - start;
        return s.substr(start, n);
      }
      case Builtin::Chr: {
        int32_t code = integer(0);
        if (code < 0 || code > 255) Fail(at, "OutOfBoundsException", "Chr(" + std::to_string(code) + ") is not a byte");
        return std::string(1, static_cast<char>(code));
      }
      case Builtin::Asc: return str(0).empty() ? int32_t{0} : int32_t{static_cast<unsigned char>(str(0)[0])};
      case Builtin::Abs:
        if (const int32_t* i = std::get_if<int32_t>(&args[0])) return *i < 0 ? Wrap(-static_cast<int64_t>(*i)) : *i;
        return std::fabs(std::get<double>(args[0]));
      case Builtin::Floor: return std::floor(std::get<double>(args[0]));
      case Builtin::Round: return std::round(std::get<double>(args[0]));
      case Builtin::RGB: {
        auto c = [&](size_t i) { return static_cast<uint32_t>(std::clamp<int32_t>(integer(i), 0, 255)); };
        return Color{(c(0) << 16) | (c(1) << 8) | c(2)};
      }
      case Builtin::Ticks: {
        auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - StartTime()).count();
        return Wrap(elapsed * 60 / 1000000);
      }
      case Builtin::Microseconds: {
        auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - StartTime()).count();
        return static_cast<double>(elapsed) / 1000.0;
      }
    }
    return Nil{};
  }

  Value EvalUnary(const UnaryExpr& u) {
    Value v = Eval(*u.operand);
    switch (u.op) {
      case UnaryOp::Plus: return v;
      case UnaryOp::Negate:
        if (const int32_t* i = std::get_if<int32_t>(&v)) return Wrap(-static_cast<int64_t>(*i));
        return -std::get<double>(v);
      case UnaryOp::Not:
        if (const bool* b = std::get_if<bool>(&v)) return !*b;
        return ~std::get<int32_t>(v);
    }
    return v;
  }

  static int CompareStrings(const std::string& a, const std::string& b) {
    if (SameName(a, b)) return 0;
    return LessNoCase(a, b) ? -1 : 1;
  }

  static bool Compare(BinaryOp op, int c) {
    switch (op) {
      case BinaryOp::Eq: return c == 0;
      case BinaryOp::Ne: return c != 0;
      case BinaryOp::Lt: return c < 0;
      case BinaryOp::Gt: return c > 0;
      case BinaryOp::Le: return c <= 0;
      case BinaryOp::Ge: return c >= 0;
      default: return false;
    }
  }

  Value EvalBinary(const BinaryExpr& e) {
    // And and Or on Booleans look at their right side only when needed.
    if (e.mode == OpMode::Boolean && (e.op == BinaryOp::And || e.op == BinaryOp::Or)) {
      bool l = std::get<bool>(Eval(*e.lhs));
      if (e.op == BinaryOp::And && !l) return false;
      if (e.op == BinaryOp::Or && l) return true;
      return std::get<bool>(Eval(*e.rhs));
    }
    Value lv = Eval(*e.lhs);
    Value rv = Eval(*e.rhs);
    switch (e.op) {
      case BinaryOp::Concat: return FormatValue(lv) + FormatValue(rv);
      case BinaryOp::Is: return ObjectOf(lv) == ObjectOf(rv);
      default: break;
    }
    switch (e.mode) {
      case OpMode::Integer: return IntegerOp(e, std::get<int32_t>(lv), std::get<int32_t>(rv));
      case OpMode::Double: return DoubleOp(e, std::get<double>(lv), std::get<double>(rv));
      case OpMode::String:
        if (e.op == BinaryOp::Add) return std::get<std::string>(lv) + std::get<std::string>(rv);
        return Compare(e.op, CompareStrings(std::get<std::string>(lv), std::get<std::string>(rv)));
      case OpMode::Boolean: {
        bool l = std::get<bool>(lv), r = std::get<bool>(rv);
        if (e.op == BinaryOp::Xor) return l != r;
        return Compare(e.op, l == r ? 0 : 1);
      }
      case OpMode::Color: return Compare(e.op, std::get<Color>(lv) == std::get<Color>(rv) ? 0 : 1);
      case OpMode::Object: return Compare(e.op, ObjectOf(lv) == ObjectOf(rv) ? 0 : 1);
    }
    return Nil{};
  }

  Value IntegerOp(const BinaryExpr& e, int32_t a, int32_t b) {
    switch (e.op) {
      case BinaryOp::Add: return Wrap(static_cast<int64_t>(a) + b);
      case BinaryOp::Sub: return Wrap(static_cast<int64_t>(a) - b);
      case BinaryOp::Mul: return Wrap(static_cast<int64_t>(a) * b);
      case BinaryOp::IntDiv:
        if (b == 0) Fail(e.at, "DivisionByZeroException", "integer division by zero");
        return Wrap(static_cast<int64_t>(a) / b);
      case BinaryOp::Mod:
        if (b == 0) Fail(e.at, "DivisionByZeroException", "Mod by zero");
        return static_cast<int32_t>(static_cast<int64_t>(a) % b);
      case BinaryOp::And: return a & b;
      case BinaryOp::Or: return a | b;
      case BinaryOp::Xor: return a ^ b;
      default: return Compare(e.op, a < b ? -1 : (a > b ? 1 : 0));
    }
  }

  static Value DoubleOp(const BinaryExpr& e, double a, double b) {
    switch (e.op) {
      case BinaryOp::Add: return a + b;
      case BinaryOp::Sub: return a - b;
      case BinaryOp::Mul: return a * b;
      case BinaryOp::Div: return a / b;
      case BinaryOp::Pow: return std::pow(a, b);
      case BinaryOp::Mod: return std::fmod(a, b);
      case BinaryOp::Eq: return a == b;
      case BinaryOp::Ne: return a != b;
      case BinaryOp::Lt: return a < b;
      case BinaryOp::Gt: return a > b;
      case BinaryOp::Le: return a <= b;
      case BinaryOp::Ge: return a >= b;
      default: return Nil{};
    }
  }

  void Run() {
    globals.clear();
    for (const TypeRef& t : program.slotTypes) globals.push_back(DefaultValue(t));
    frame = nullptr;
    currentTypes = &program.slotTypes;
    ExecBlock(program.main);
  }

  void ReleaseAll() {
    frame = nullptr;
    while (!calls.empty()) {
      DropFrame(*calls.back());
      calls.pop_back();
    }
    for (auto it = globals.rbegin(); it != globals.rend(); ++it) *it = Nil{};
    globals.clear();
  }
};

Interpreter::Interpreter(const Program& program, std::ostream& out, const std::atomic<int>* interrupt)
    : impl_(std::make_unique<Impl>(program, out, interrupt)) {}

Interpreter::~Interpreter() { ReleaseAll(); }

void Interpreter::Run() { impl_->Run(); }

void Interpreter::ReleaseAll() { impl_->ReleaseAll(); }

}  // namespace qjv::basic
