// The evaluator: expressions to values, statements to effects, and calls
// into the plug-in through the host.
#include "runtime/basic/Interpreter.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <new>
#include <stdexcept>

#include "Builtins.h"
#include "runtime/basic/Checker.h"
#include "runtime/basic/Format.h"
#include "runtime/host/Interrupts.h"
#include "StackCheck.h"
#include "runtime/lang/Names.h"

namespace qjv::basic {

namespace {

using Kind = TypeRef::Kind;
using Clock = std::chrono::steady_clock;

// An array type starts as a new empty array, not Nil, so two array variables do not share elements
// until one is assigned to the other. Object, exception and MemoryBlock types fall through to Nil.
Value DefaultValue(const TypeRef& type) {
  if (type.array) return std::make_shared<ArrayValue>(type.Element());
  switch (type.kind) {
    case Kind::Integer: return int32_t{0};
    case Kind::Double: return 0.0;
    case Kind::Boolean: return false;
    case Kind::String: return std::string();
    case Kind::Color: return Color{};
    default: return Nil{};
  }
}

// Gives null both for a value of another kind and for an empty reference, so NeedObject can cover
// the two with one test.
HostObject* ObjectOf(const Value& v) {
  const ObjRef* ref = std::get_if<ObjRef>(&v);
  return ref ? ref->get() : nullptr;
}

// Wraps at 32 bits, as Integer arithmetic does.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// What a slot holds once its variable is gone: nothing that needs memory.
Value Emptied(const TypeRef& type) { return type.array ? Value(Nil{}) : DefaultValue(type); }

// Whether two values are equal as = finds (IndexOf): Strings without regard
// to case, references by identity.
const void* Identity(const Value& v) {
  if (const ObjRef* r = std::get_if<ObjRef>(&v)) return r->get();
  if (const ExceptionRef* e = std::get_if<ExceptionRef>(&v)) return e->get();
  return nullptr;
}

// Values of different alternatives are not converted: Integer 1 and Double 1.0 differ. Nil and an
// empty object reference do match, since both have a null identity and one of them is Nil. A
// Double that is NaN does not match itself, so IndexOf cannot find it.
bool SameValue(const Value& a, const Value& b) {
  if (a.index() != b.index()) return Identity(a) == Identity(b) && (Identity(a) || std::holds_alternative<Nil>(a) ||
                                                                     std::holds_alternative<Nil>(b));
  if (const std::string* s = std::get_if<std::string>(&a)) return SameName(*s, std::get<std::string>(b));
  if (const int32_t* i = std::get_if<int32_t>(&a)) return *i == std::get<int32_t>(b);
  if (const double* d = std::get_if<double>(&a)) return *d == std::get<double>(b);
  if (const bool* f = std::get_if<bool>(&a)) return *f == std::get<bool>(b);
  if (const Color* c = std::get_if<Color>(&a)) return *c == std::get<Color>(b);
  if (const ArrayRef* r = std::get_if<ArrayRef>(&a)) return *r == std::get<ArrayRef>(b);
  return Identity(a) == Identity(b);
}

// Tells the enclosing statement how a block ended. A loop consumes its own Exit and hands the
// others outward: Exit For in a While inside a For makes the While return ExitFor, on which
// ExecFor breaks. Return climbs through the loops until CallProc or Run, where the body ends.
enum class Flow { Normal, ExitFor, ExitWhile, ExitDo, Return };

// The storage of one running call. Slots follow the order of the procedure's slotTypes, with the
// arguments in the first ones. Frames are held by pointer in calls, so a frame keeps its address
// when that vector grows.
struct Frame {
  std::vector<Value> slots;
  Value result;
};

}  // namespace

struct Interpreter::Impl : BuiltinContext {
  Impl(const Program& program, std::ostream& out, const std::atomic<int>* interrupt)
      : program(program), out(out), interrupt(interrupt) {
    ProgramClockStart();
  }

  std::vector<std::string> arguments;  // Args
  // Try statements whose body is running. While there is one, the
  // variables of the blocks and calls an exception leaves are let go on
  // the way, since the program may go on after catching it.
  int tryDepth = 0;

  const Program& program;
  std::ostream& out;
  const std::atomic<int>* interrupt;
  // Filled by Run before the first statement and not resized until ReleaseAll, so a reference from
  // Slot to a global holds while statements run.
  std::vector<Value> globals;
  std::vector<std::unique_ptr<Frame>> calls;  // the running Subs and Functions
  Frame* frame = nullptr;                     // the innermost; null in the program's own code

  // ---- Helpers ----

  void Poll(Position at) {
#if defined(QJV_SANITIZE_THREAD)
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

  // A local slot needs a running call, because frame is null in the program's own code. The
  // reference to a local ends with its frame.
  Value& Slot(bool global, int slot) { return global ? globals[slot] : frame->slots[slot]; }

  [[noreturn]] static void Fail(Position at, const char* kind, const std::string& detail) {
    throw RuntimeError(at, kind, detail);
  }

  // Runs a call into the host, turning its errors into the program's.
  template <typename F>
  auto Host(Position at, F&& f) -> decltype(f()) {
    // The poll after the call notices a signal that came while the plug-in was working, before the
    // program takes its next step. The void form is separate because there is no result to keep
    // across that poll.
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
      // The host's kind becomes the class name that ExceptionOf looks up, which lets the program
      // catch a plug-in's error by class.
      throw RuntimeError(at, e.kind, e.what());
    } catch (Interrupted& i) {
      // Raised by the yield hook inside the plug-in's call.
      if (i.at.line == 0) i.at = at;
      throw;
    }
  }

  // A call is described by what it calls, so when a(3) in a(3).Name is Nil the message speaks of
  // 'a'.
  static std::string Describe(const Expr& e) {
    if (e.kind == ExprKind::Name) return "'" + static_cast<const NameExpr&>(e).name + "'";
    if (e.kind == ExprKind::Member) return "'" + static_cast<const MemberExpr&>(e).name + "'";
    if (e.kind == ExprKind::Call) return Describe(*static_cast<const CallExpr&>(e).callee);
    return "the object";
  }

  // The reference points into the exception that v holds, so the caller must keep v while using
  // it. Nil and an empty exception reference both count as Nil here.
  ExceptionValue& NeedException(const Value& v, const MemberExpr& m) {
    const ExceptionRef* ex = std::get_if<ExceptionRef>(&v);
    if (!ex || !*ex) Fail(m.at, "NilObjectException", Describe(*m.object) + " is Nil (using '" + m.name + "')");
    return **ex;
  }

  // The pointer is borrowed from v. Callers keep the evaluated object in a local for as long as
  // the host works on it, since that local may be the last reference.
  HostObject* NeedObject(const Value& v, const MemberExpr& m) {
    HostObject* object = ObjectOf(v);
    if (!object) Fail(m.at, "NilObjectException", Describe(*m.object) + " is Nil (using '" + m.name + "')");
    return object;
  }

  // ---- Statements ----

  // Runs a block; its variables are dropped when it ends normally (on an
  // exception they stay for ReleaseAll, after the error is reported). A
  // block that declares nothing has nothing to drop, and no bookkeeping.
  Flow ExecBlock(const Block& block) {
    if (block.declared.empty()) return ExecStatements(block);
    return ExecDeclaringBlock(block);
  }

  Flow ExecStatements(const Block& block) {
    for (const auto& stmt : block.stmts) {
      Flow flow = Exec(*stmt);
      if (flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
  }

  Flow ExecDeclaringBlock(const Block& block) {
    struct Release {
      Impl& self;
      const Block& block;
      bool global;
      int exceptions = std::uncaught_exceptions();
      ~Release() {
        if (std::uncaught_exceptions() > exceptions && self.tryDepth == 0) return;
        const auto& types = global ? self.program.slotTypes : CurrentTypes();
        for (auto it = block.declared.rbegin(); it != block.declared.rend(); ++it) {
          self.Slot(global, *it) = Emptied(types[*it]);
        }
      }
      const std::vector<TypeRef>& CurrentTypes() const { return *self.currentTypes; }
    } release{*this, block, frame == nullptr};
    return ExecStatements(block);
  }

  const std::vector<TypeRef>* currentTypes = nullptr;  // slot types of the innermost frame

  // Runs one statement. Memory that runs out anywhere in it is the
  // program's OutOfMemoryException, at the statement's line.
  Flow Exec(const Stmt& stmt) {
    // Statements nest, so the innermost one converts the failure and its line is reported; the
    // outer ones see a RuntimeError and let it pass. length_error is what a vector throws when
    // asked for more elements than it can ever hold.
    try {
      return ExecStatement(stmt);
    } catch (const std::bad_alloc&) {
      throw RuntimeError(stmt.at, "OutOfMemoryException", "");
    } catch (const std::length_error&) {
      throw RuntimeError(stmt.at, "OutOfMemoryException", "");
    }
  }

  Flow ExecStatement(const Stmt& stmt) {
    switch (stmt.kind) {
      case StmtKind::Dim: {
        const auto& s = static_cast<const DimStmt&>(stmt);
        for (const auto& item : s.items) {
          Value v;
          if (item.init) {
            v = Eval(*item.init);
          } else if (item.bound) {
            int32_t last = std::get<int32_t>(Eval(*item.bound));
            auto array = std::make_shared<ArrayValue>(item.type.Element());
            Resize(*array, last, item.bound->at);
            v = std::move(array);
          } else {
            v = DefaultValue(item.type);
          }
          Slot(item.global, item.slot) = std::move(v);
        }
        return Flow::Normal;
      }
      case StmtKind::ForEach: return ExecForEach(static_cast<const ForEachStmt&>(stmt));
      case StmtKind::Redim: {
        const auto& s = static_cast<const RedimStmt&>(stmt);
        Value array = Eval(*s.array);
        int32_t last = std::get<int32_t>(Eval(*s.bound));
        Resize(NeedArray(array, *s.array), last, s.bound->at);
        return Flow::Normal;
      }
      case StmtKind::Try: return ExecTry(static_cast<const TryStmt&>(stmt));
      case StmtKind::Raise: {
        const auto& s = static_cast<const RaiseStmt&>(stmt);
        Value v = Eval(*s.value);
        const ExceptionRef* ex = std::get_if<ExceptionRef>(&v);
        if (!ex) Fail(s.value->at, "NilObjectException", "the exception to raise is Nil");
        Raise(*ex, s.at);
      }
      case StmtKind::Assign: ExecAssign(static_cast<const AssignStmt&>(stmt)); return Flow::Normal;
      case StmtKind::Call: Eval(*static_cast<const CallStmt&>(stmt).call); return Flow::Normal;
      case StmtKind::If: {
        const auto& s = static_cast<const IfStmt&>(stmt);
        for (const auto& branch : s.branches) {
          if (EvalCondition(*branch.cond)) return ExecBlock(branch.body);
        }
        if (s.hasElse) return ExecBlock(s.elseBody);
        return Flow::Normal;
      }
      case StmtKind::For: return ExecFor(static_cast<const ForStmt&>(stmt));
      case StmtKind::While: {
        const auto& s = static_cast<const WhileStmt&>(stmt);
        while (EvalCondition(*s.cond)) {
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
          if (s.preTest != LoopTest::None && EvalCondition(*s.preCond) != (s.preTest == LoopTest::While)) break;
          Flow flow = ExecBlock(s.body);
          if (flow == Flow::ExitDo) break;
          if (flow != Flow::Normal) return flow;
          if (s.postTest != LoopTest::None && EvalCondition(*s.postCond) != (s.postTest == LoopTest::While)) {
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

  // The start, end and step are evaluated once, in that order, before the loop variable is set.
  // Changing a variable used in the end value does not move the end, whereas the loop variable is
  // read again after the body, so assigning to it does affect the count.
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
        // The sign of the step picks the test: from 5 to 1 by -2 runs for 5, 3 and 1 and stops at
        // -1. A step of 0 counts as upward, so with a start not above the end it goes on until the
        // body changes the variable or leaves.
        if (by >= 0 ? i > last : i < last) break;
        Flow flow = ExecBlock(s.body);
        if (flow == Flow::ExitFor) break;
        if (flow != Flow::Normal) return flow;
        Poll(s.at);
        // A count that would pass the end of the Integer range ends the
        // loop instead of wrapping round to the other end.
        int64_t next = static_cast<int64_t>(std::get<int32_t>(Slot(s.global, s.slot))) + by;
        // For 2147483646 To 2147483647 the body runs twice; the next count, 2147483648, ends the
        // loop and the variable stays at 2147483647. The sum is 64 bits wide, so it can be
        // compared without overflowing.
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
        // The step is added again and again, so rounding builds up: from 0 to 0.3 by 0.1 the
        // fourth value is 0.30000000000000004, which is past the end, and the body runs three
        // times.
        Slot(s.global, s.slot) = std::get<double>(Slot(s.global, s.slot)) + by;
      }
    }
    return Flow::Normal;
  }

  // ---- Arrays ----

  ArrayValue& NeedArray(const Value& v, const Expr& e) {
    // The reference is borrowed from v, so callers hold the array in a value of their own while
    // they work on it.
    const ArrayRef* a = std::get_if<ArrayRef>(&v);
    if (!a || !*a) Fail(e.at, "NilObjectException", Describe(e) + " is Nil");
    return **a;
  }

  // Gives the array last + 1 elements, keeping those it has; the new ones
  // get the element type's starting value, the ones cut off are let go
  // from the first to the last.
  static void Resize(ArrayValue& array, int32_t last, Position at) {
    // -1 is the lowest bound allowed and means no elements, which matches what Ubound gives for an
    // empty array.
    if (last < -1) Fail(at, "OutOfBoundsException", "an array cannot end at index " + std::to_string(last));
    // Widening before adding 1 keeps the largest bound, 2147483647, from overflowing: it gives
    // 2147483648 elements.
    size_t size = static_cast<size_t>(static_cast<int64_t>(last) + 1);
    if (size < array.items.size()) {
      // Setting the elements to Nil one at a time fixes the order in which their objects are
      // released, which the vector's own resize would leave open.
      for (size_t i = size; i < array.items.size(); ++i) array.items[i] = Nil{};
      array.items.resize(size);
      return;
    }
    // Asking for the space at once means a size that memory cannot hold fails before an element is
    // added, and Exec then reports it as OutOfMemoryException.
    array.items.reserve(size);
    while (array.items.size() < size) array.items.push_back(DefaultValue(array.element));
  }

  static std::string Bounds(const ArrayValue& array) {
    // An empty array has no last index, and size() - 1 would wrap round to a huge number.
    if (array.items.empty()) return "it has no elements";
    return "its indices run from 0 to " + std::to_string(array.items.size() - 1);
  }

  // The element at an index, which must lie within the array (`extra`
  // allows one past the end: Insert there appends).
  static size_t Index(const ArrayValue& array, int32_t index, Position at, const std::string& name, size_t extra = 0) {
    // Negative indices are tested first, because the cast would turn them into huge ones. With
    // three elements, indices 0 to 2 pass, and an extra of 1 lets 3 pass as well.
    if (index < 0 || static_cast<size_t>(index) >= array.items.size() + extra) {
      Fail(at, "OutOfBoundsException", name + "(" + std::to_string(index) + ") is outside the array: " + Bounds(array));
    }
    return static_cast<size_t>(index);
  }

  static std::string NameOf(const Expr& e) {
    if (e.kind == ExprKind::Name) return static_cast<const NameExpr&>(e).name;
    if (e.kind == ExprKind::Member) return static_cast<const MemberExpr&>(e).name;
    return "the array";
  }

  // Arguments are moved out of args, so the caller must not use them afterwards. The array itself
  // is kept alive by the object value that the caller holds.
  Value ArrayMember(const MemberExpr& m, const Value& object, std::vector<Value>& args) {
    ArrayValue& array = NeedArray(object, *m.object);
    const std::string name = NameOf(*m.object);
    switch (m.binding.target) {
      case Target::ArrayAppend: array.items.push_back(std::move(args[0])); return Nil{};
      case Target::ArrayInsert: {
        // Elements from the index on move up by one. An index equal to the count has none to move,
        // so the value lands at the end.
        size_t i = Index(array, std::get<int32_t>(args[0]), m.at, name, 1);
        array.items.insert(array.items.begin() + static_cast<std::ptrdiff_t>(i), std::move(args[1]));
        return Nil{};
      }
      case Target::ArrayRemove: {
        size_t i = Index(array, std::get<int32_t>(args[0]), m.at, name);
        Value gone = std::move(array.items[i]);
        array.items.erase(array.items.begin() + static_cast<std::ptrdiff_t>(i));
        return Nil{};  // the removed element goes here, after the array is whole again
      }
      // Searches from the start and gives the first match, or -1 if there is none, which cannot be
      // a real index.
      case Target::ArrayIndexOf:
        for (size_t i = 0; i < array.items.size(); ++i) {
          if (SameValue(array.items[i], args[0])) return static_cast<int32_t>(i);
        }
        return int32_t{-1};
      // An empty array gives -1, the same bound that makes one in Dim or Redim.
      default: return static_cast<int32_t>(array.items.size()) - 1;  // Ubound
    }
  }

  Flow ExecForEach(const ForEachStmt& s) {
    // The loop holds the array, so it lives while the loop runs even if
    // the variable that named it is given another.
    Value held = Eval(*s.array);
    ArrayValue& array = NeedArray(held, *s.array);
    // A variable the loop declares lets go of its last element when the
    // loop ends, however it ends.
    struct Clear {
      Impl& self;
      const ForEachStmt& s;
      ~Clear() {
        if (s.declares) self.Slot(s.global, s.slot) = Emptied(s.varType);
      }
    } clear{*this, s};
    // The size is read again on each pass, so elements the body appends are visited too, and
    // removing some ends the loop sooner. Removing the current element moves the next one into its
    // place, and the count then steps over it.
    for (size_t i = 0; i < array.items.size(); ++i) {
      // The element is copied because the body may resize the array, which would leave a reference
      // to it dangling.
      Value v = array.items[i];
      if (s.convert) v = Converted(std::move(v), s.varType, s.at);
      Slot(s.global, s.slot) = std::move(v);
      Flow flow = ExecBlock(s.body);
      if (flow == Flow::ExitFor) break;
      if (flow != Flow::Normal) return flow;
      Poll(s.at);
    }
    return Flow::Normal;
  }

  // ---- Exceptions ----

  // The program's exception for an error: the one it raised, or one made
  // now of the error's class and message.
  static ExceptionRef ExceptionOf(RuntimeError& e) {
    // The exception is stored in the error once made, so an outer Try that receives the same error
    // hands the program the same object.
    if (e.object) return e.object;
    auto ex = std::make_shared<ExceptionValue>();
    // A kind that names no exception class falls back to the root class, and the full error text
    // is used as the message instead of the detail alone.
    ex->cls = FindExceptionClass(e.kind);
    ex->message = ex->cls ? e.detail : e.what();
    if (!ex->cls) ex->cls = RootException();
    ex->line = e.at.line;
    e.object = ex;
    return ex;
  }

  // An exception keeps the line it was first raised from: raising it again
  // from a Catch reports where it began.
  [[noreturn]] static void Raise(const ExceptionRef& ex, Position at) {
    if (ex->line == 0) ex->line = at.line;
    RuntimeError error(Position{ex->line, 0}, ex->cls->name, ex->message);
    // Attaching the object makes ExceptionOf return this very exception to a Catch, rather than
    // build a new one from the class name and message.
    error.object = ex;
    throw error;
  }

  // Try: the first Catch whose class the exception is runs; Finally runs
  // however the statement is left (its end, an exception caught or not,
  // Exit or Return), except when a signal stops the program.
  Flow ExecTry(const TryStmt& s) {
    // An exception that leaves CallProc does not pop the frame of that call, so the state at the
    // start of the Try is noted here for UnwindCalls to go back to.
    const size_t depth = calls.size();
    Frame* const ownFrame = frame;
    const std::vector<TypeRef>* const ownTypes = currentTypes;
    Flow flow = Flow::Normal;
    // Holds an error that must wait for the Finally. If no Catch fits, the error is stored here,
    // the Finally runs, and the error is thrown on afterwards.
    std::exception_ptr pending;
    try {
      ++tryDepth;
      // The count drops while the body is being left, before a Catch runs. An error raised in a
      // Catch is therefore not treated as inside this Try, though an outer Try still counts.
      struct Leave {
        int& depth;
        ~Leave() { --depth; }
      } leave{tryDepth};
      flow = ExecBlock(s.body);
    } catch (RuntimeError& e) {
      // The calls the exception left have let go of their variables; the
      // frames go now, innermost first.
      UnwindCalls(depth, ownFrame, ownTypes);
      ExceptionRef ex = ExceptionOf(e);
      const TryStmt::Catch* handler = nullptr;
      for (const auto& c : s.catches) {
        // Classes are tried in the order written, so a Catch for a general class placed first also
        // takes the exceptions of the classes below it.
        if (ex->cls->IsA(c.cls)) {
          handler = &c;
          break;
        }
      }
      if (!handler) {
        pending = std::current_exception();
      } else {
        try {
          // A negative slot means the Catch names no variable.
          if (handler->slot >= 0) Slot(handler->global, handler->slot) = ex;
          flow = ExecBlock(handler->body);
        } catch (const RuntimeError&) {
          // An error in the Catch replaces the one it was handling. Without a Finally it can go
          // straight out; with one it must wait, and the frames it left are dropped first so that
          // the Finally runs in the right frame.
          if (!s.hasFinally) throw;
          UnwindCalls(depth, ownFrame, ownTypes);
          pending = std::current_exception();
        }
      }
    }
    if (s.hasFinally) {
      Flow after = ExecBlock(s.finallyBody);
      // Leaving the Finally by Exit or Return drops what was pending.
      if (after != Flow::Normal) return after;
    }
    if (pending) std::rethrow_exception(pending);
    // A Finally that ends normally does not change how the statement ended: a Return in the body
    // still returns, with the result already in the frame.
    return flow;
  }

  // Drops the calls above the given depth, innermost first, and makes the Try's own frame current
  // again. A null ownFrame means the Try stands in the program's own code.
  void UnwindCalls(size_t depth, Frame* ownFrame, const std::vector<TypeRef>* ownTypes) {
    while (calls.size() > depth) {
      DropFrame(*calls.back());
      calls.pop_back();
    }
    frame = ownFrame;
    currentTypes = ownTypes;
  }

  // ---- Waiting ----

  // Sleeps in slices: a signal ends the wait at once (the sleep wakes for
  // it), and between slices the host runs its pending work.
  void Wait(int32_t milliseconds, Position at) override {
    // The end is fixed once, so time the host spends on its work counts towards the wait. A
    // negative time counts as 0, which still lets the host run once before returning.
    const auto end = Clock::now() + std::chrono::milliseconds(std::max<int32_t>(milliseconds, 0));
    constexpr auto kSlice = std::chrono::milliseconds(10);
    for (;;) {
      Host(at, [] { PluginHost::Instance().Yield(); });
      auto now = Clock::now();
      if (now >= end) return;
      // The last slice is cut to what remains: if the host takes no time, a wait of 25 ms sleeps
      // 10, 10 and 5.
      interrupts::SleepFor(std::min<Clock::duration>(end - now, kSlice));
    }
  }

  // The selector is evaluated once and kept in a slot of its own while the cases are tested. Cases
  // are tried in order, the first test that is True picks the body, and no other body runs after
  // it.
  Flow ExecSelect(const SelectStmt& s) {
    struct Clear {
      Value& slot;
      ~Clear() { slot = Nil{}; }
    };
    Value v = Eval(*s.selector);
    Slot(s.global, s.slot) = std::move(v);
    // Made after the slot is filled, so the selector's value is let go when the statement ends,
    // also by an exception or an Exit. The stored reference stays good because slots are not
    // resized during a run.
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
        if (s.value->type.kind == Kind::Integer && !s.value->type.array) {
          const int32_t v = EvalInteger(*s.value);
          Value& slot = Slot(n.binding.global, n.binding.slot);
          if (int32_t* held = std::get_if<int32_t>(&slot)) {
            *held = v;
          } else {
            slot = v;
          }
          return;
        }
        Value v = Eval(*s.value);
        Slot(n.binding.global, n.binding.slot) = std::move(v);
        return;
      }
      case ExprKind::Member: {
        const auto& m = static_cast<const MemberExpr&>(target);
        Value object = Eval(*m.object);
        if (m.binding.target == Target::Message) {
          ExceptionValue& ex = NeedException(object, m);
          Value v = Eval(*s.value);
          ex.message = std::get<std::string>(std::move(v));
          return;
        }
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
        if (c.callee->kind == ExprKind::Name) {
          // a(i) = value
          const auto& n = static_cast<const NameExpr&>(*c.callee);
          Value held = Slot(n.binding.global, n.binding.slot);
          ArrayValue& array = NeedArray(held, n);
          int32_t index = std::get<int32_t>(Eval(*c.args[0]));
          Value v = Eval(*s.value);
          array.items[Index(array, index, n.at, n.name)] = std::move(v);
          return;
        }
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
    // The whole width must fit: in a block of 8 bytes, a byte may be at offsets 0 to 7, but a
    // 4-byte value at 0 to 4. The sum is made in 64 bits so that an offset near 2147483647 cannot
    // overflow and pass.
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
        // The offset need not be a multiple of 4, so the bytes are copied rather than read through
        // an int32_t pointer. Their order is that of the machine.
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
      // Keeps the low 8 bits: 256 stores 0 and -1 stores 255, which ReadBlock gives back as 255.
      case Target::BlockByte: *p = static_cast<uint8_t>(std::get<int32_t>(v) & 0xFF); return;
      case Target::BlockLong: {
        int32_t i = std::get<int32_t>(v);
        std::memcpy(p, &i, 4);
        return;
      }
      default: {
        // Storing as a float loses precision: 0.1 reads back as about 0.100000001.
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
    if (StackNearlyFull(kStackReserve)) NestsTooDeeply(e);
    switch (e.kind) {
      case ExprKind::Literal: return FromLiteral(static_cast<const LiteralExpr&>(e).value);
      case ExprKind::Name: {
        const auto& n = static_cast<const NameExpr&>(e);
        if (n.binding.target == Target::Variable) return ReadVariable(n.binding);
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
          Arguments args(*this, c.args);
          return CallName(static_cast<const NameExpr&>(*c.callee), args.values);
        }
        const auto& m = static_cast<const MemberExpr&>(*c.callee);
        Value object = Eval(*m.object);
        Arguments args(*this, c.args);
        return CallMember(m, object, args.values);
      }
      case ExprKind::Unary: return EvalUnary(static_cast<const UnaryExpr&>(e));
      case ExprKind::Binary: return EvalBinary(static_cast<const BinaryExpr&>(e));
      case ExprKind::New: {
        const auto& n = static_cast<const NewExpr&>(e);
        if (n.type.kind == Kind::Exception) {
          auto ex = std::make_shared<ExceptionValue>();
          ex->cls = n.type.exception;
          if (!n.args.empty()) ex->message = std::get<std::string>(Eval(*n.args[0]));
          return ex;
        }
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
        return Converted(Eval(*c.operand), c.type, c.at);
      }
    }
    return Nil{};
  }

  // An Integer expression's value. Literals, variables and operators on
  // Integers are worked out without Values; anything else through Eval.
  // (The rest is kept out of line so that this stays a small function.)
  int32_t EvalInteger(const Expr& e) {
    if (StackNearlyFull(kStackReserve)) NestsTooDeeply(e);
    if (e.kind == ExprKind::Binary) {
      const auto& b = static_cast<const BinaryExpr&>(e);
      if (b.integerEval) {
        const int32_t lhs = IntegerOperand(*b.lhs);
        const int32_t rhs = IntegerOperand(*b.rhs);
        return b.integerEval(b, lhs, rhs);
      }
    } else if (e.kind == ExprKind::Name) {
      const Binding& b = static_cast<const NameExpr&>(e).binding;
      if (b.target == Target::Variable) {
        if (const int32_t* i = std::get_if<int32_t>(&Slot(b.global, b.slot))) return *i;
      }
    } else if (e.kind == ExprKind::Literal) {
      if (const int32_t* i = std::get_if<int32_t>(&static_cast<const LiteralExpr&>(e).value)) return *i;
    }
    return EvalIntegerValue(e);
  }

  __attribute__((noinline)) int32_t EvalIntegerValue(const Expr& e) { return std::get<int32_t>(Eval(e)); }

  // An operand of an Integer operator. Most are a literal or a variable
  // holding an Integer, read here without a call (nothing nests below
  // them); the rest go through EvalInteger.
  __attribute__((always_inline)) int32_t IntegerOperand(const Expr& e) {
    if (e.kind == ExprKind::Name) {
      const Binding& b = static_cast<const NameExpr&>(e).binding;
      if (b.target == Target::Variable) {
        if (const int32_t* i = std::get_if<int32_t>(&Slot(b.global, b.slot))) return *i;
      }
    } else if (e.kind == ExprKind::Literal) {
      if (const int32_t* i = std::get_if<int32_t>(&static_cast<const LiteralExpr&>(e).value)) return *i;
    }
    return EvalInteger(e);
  }

  [[noreturn]] __attribute__((noinline, cold)) static void NestsTooDeeply(const Expr& e) {
    Fail(e.at, "StackOverflowException", "the program nests too deeply");
  }

  // The value of a Boolean expression: a comparison of two Integers
  // without Values.
  bool EvalCondition(const Expr& e) {
    if (e.kind == ExprKind::Binary) {
      const auto& b = static_cast<const BinaryExpr&>(e);
      if (b.integerEval) {
        if (StackNearlyFull(kStackReserve)) NestsTooDeeply(e);
        const int32_t lhs = IntegerOperand(*b.lhs);
        const int32_t rhs = IntegerOperand(*b.rhs);
        return b.integerEval(b, lhs, rhs) != 0;
      }
    }
    return EvalConditionValue(e);
  }

  __attribute__((noinline)) bool EvalConditionValue(const Expr& e) { return std::get<bool>(Eval(e)); }

  // A value made one of the type: Integer and Double to each other; Nil to
  // an object type, and an exception to a class above its own, stay as
  // they are.
  static Value Converted(Value v, const TypeRef& to, Position at) {
    // Arrays pass through unchanged; their elements are not converted. From Integer to Double is
    // exact, since a double holds any 32-bit integer, but the other way can fail in ToInteger.
    if (to.array) return v;
    if (to.kind == Kind::Double) {
      if (const int32_t* i = std::get_if<int32_t>(&v)) return static_cast<double>(*i);
    } else if (to.kind == Kind::Integer) {
      if (const double* d = std::get_if<double>(&v)) return ToInteger(*d, at);
    }
    return v;
  }

  static Value AsValue(ObjRef ref) {
    // Turns an empty reference into Nil, so that a missing object has one form in the program's
    // values. CallMethod does the same with results from the plug-in.
    if (!ref) return Nil{};
    return Value(std::move(ref));
  }

  // A Double made an Integer: the fraction dropped, then wrapped to 32 bits.
  static int32_t ToInteger(double d, Position at) {
    int32_t i = 0;
    if (!DoubleToInteger(d, i)) Fail(at, "OutOfBoundsException", FormatDouble(d) + " has no Integer value");
    return i;
  }

  // The values of a call's arguments, in a list kept for reuse: one list
  // per level of calls being evaluated, so that a call allocates nothing
  // for its arguments once the program has run a while.
  std::deque<std::vector<Value>> argLists;
  size_t argListsInUse = 0;

  struct Arguments {
    Impl& self;
    std::vector<Value>& values;
    Arguments(Impl& self, const std::vector<ExprPtr>& args) : self(self), values(self.TakeArgList()) {
      for (const auto& a : args) values.push_back(self.Eval(*a));
    }
    ~Arguments() {
      values.clear();
      --self.argListsInUse;
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
  };

  std::vector<Value>& TakeArgList() {
    if (argListsInUse == argLists.size()) argLists.emplace_back();
    return argLists[argListsInUse++];
  }

  // A variable's value. Numbers, the usual case, without the variant's
  // general copy.
  Value ReadVariable(const Binding& b) {
    const Value& v = Slot(b.global, b.slot);
    if (const int32_t* i = std::get_if<int32_t>(&v)) return *i;
    if (const double* d = std::get_if<double>(&v)) return *d;
    return v;
  }

  Value CallName(const NameExpr& n, std::vector<Value>& args) {
    const Binding& b = n.binding;
    switch (b.target) {
      case Target::Variable: return ReadVariable(b);
      case Target::Element: {
        Value held = Slot(b.global, b.slot);
        ArrayValue& array = NeedArray(held, n);
        return array.items[Index(array, std::get<int32_t>(args[0]), n.at, n.name)];
      }
      case Target::Proc: return CallProc(*b.proc, args, n.at);
      case Target::GlobalMethod: return CallMethod(b, nullptr, args, n.at, n.name);
      case Target::Builtin: return b.builtin->eval(*this, args, n.at);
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
      // The colour is packed as 0xRRGGBB: for &cFF8000 the shifts and masks give 255, 128 and 0.
      case Target::ColorRed: return static_cast<int32_t>((std::get<Color>(object).rgb >> 16) & 0xFF);
      case Target::ColorGreen: return static_cast<int32_t>((std::get<Color>(object).rgb >> 8) & 0xFF);
      case Target::ColorBlue: return static_cast<int32_t>(std::get<Color>(object).rgb & 0xFF);
      case Target::ArrayAppend:
      case Target::ArrayInsert:
      case Target::ArrayRemove:
      case Target::ArrayIndexOf:
      case Target::ArrayUBound: return ArrayMember(m, object, args);
      case Target::Message: return NeedException(object, m).message;
      default: Fail(m.at, "", "unknown member '" + m.name + "'");
    }
  }

  // Calls the overload the checker chose; the arguments are already of its
  // parameter types.
  Value CallMethod(const Binding& b, HostObject* self, const std::vector<Value>& args, Position at,
                   const std::string& name) {
    if (!b.method) Fail(at, "", "no form of '" + name + "' takes these arguments");
    Value result = Host(at, [&] { return PluginHost::Instance().Call(*b.method, self, args); });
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
    try {
      ExecBlock(proc.body);
    } catch (RuntimeError& e) {
      // The call chain of the report, innermost first.
      e.calls.push_back(RuntimeError::Call{proc.name, proc.isFunction, at});
      throw;
    }
    Value result = std::move(frame->result);
    DropFrame(*calls.back());
    calls.pop_back();
    return result;
  }

  // The result goes first, then the slots from last to first. Setting them to Nil here fixes that
  // order, which the vector's destructor would not promise.
  static void DropFrame(Frame& f) {
    f.result = Nil{};
    for (auto it = f.slots.rbegin(); it != f.slots.rend(); ++it) *it = Nil{};
  }

  Value EvalUnary(const UnaryExpr& u) {
    Value v = Eval(*u.operand);
    switch (u.op) {
      case UnaryOp::Plus: return v;
      case UnaryOp::Negate:
        // Negating in 64 bits avoids overflow for -2147483648: the result, 2147483648, wraps back
        // to -2147483648.
        if (const int32_t* i = std::get_if<int32_t>(&v)) return Wrap(-static_cast<int64_t>(*i));
        return -std::get<double>(v);
      // Not is logical for a Boolean and bitwise for an Integer, so Not 5 gives -6.
      case UnaryOp::Not:
        if (const bool* b = std::get_if<bool>(&v)) return !*b;
        return ~std::get<int32_t>(v);
    }
    return v;
  }

  Value EvalBinary(const BinaryExpr& e) {
    if (e.shortCircuit) {
      bool l = std::get<bool>(Eval(*e.lhs));
      if (e.op == BinaryOp::And && !l) return false;
      if (e.op == BinaryOp::Or && l) return true;
      return std::get<bool>(Eval(*e.rhs));
    }
    if (e.integerEval) {
      const int32_t lhs = IntegerOperand(*e.lhs);
      const int32_t rhs = IntegerOperand(*e.rhs);
      const int32_t result = e.integerEval(e, lhs, rhs);
      if (e.type.kind == Kind::Boolean) return result != 0;
      return result;
    }
    Value lv = Eval(*e.lhs);
    // + and & make a String: the right side's text goes onto the left's.
    if (e.type.kind == Kind::String && (e.op == BinaryOp::Concat || e.op == BinaryOp::Add)) {
      if (std::string* text = std::get_if<std::string>(&lv)) {
        Value rv = Eval(*e.rhs);
        if (const std::string* more = std::get_if<std::string>(&rv)) {
          text->append(*more);
        } else {
          text->append(FormatValue(rv));
        }
        return lv;
      }
    }
    Value rv = Eval(*e.rhs);
    return e.eval(e, lv, rv);
  }

  // Arguments must be set before this, as they are copied into the program's array here. Slots are
  // built before the main block starts, because statements take them to hold a value of their
  // type.
  void Run() {
    globals.clear();
    for (const TypeRef& t : program.slotTypes) globals.push_back(DefaultValue(t));
    if (program.argsSlot >= 0) {
      auto args = std::make_shared<ArrayValue>(TypeRef::Of(Kind::String));
      for (const std::string& a : arguments) args->items.emplace_back(a);
      globals[program.argsSlot] = std::move(args);
    }
    // With a null frame, ExecBlock treats the blocks it runs as belonging to the program's own
    // code and uses the globals.
    frame = nullptr;
    currentTypes = &program.slotTypes;
    ExecBlock(program.main);
  }

  // Lets go of what an error left behind: the calls from the innermost outward, then the globals
  // from last to first. A second call finds both empty and does nothing, so the destructor may
  // follow an explicit call.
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

// The program, the stream and the interrupt flag are not copied, so they must outlive the
// interpreter.
Interpreter::Interpreter(const Program& program, std::ostream& out, const std::atomic<int>* interrupt)
    : impl_(std::make_unique<Impl>(program, out, interrupt)) {}

Interpreter::~Interpreter() { ReleaseAll(); }

void Interpreter::SetArguments(std::vector<std::string> args) { impl_->arguments = std::move(args); }

// Errors and interrupts that the program does not catch leave here with its variables still held;
// ReleaseAll or the destructor lets them go.
void Interpreter::Run() { impl_->Run(); }

void Interpreter::ReleaseAll() { impl_->ReleaseAll(); }

}  // namespace qjv::basic
