// The checker and the plug-in host choose the same overload: for every
// method the real plug-in registers, called with its own parameter types
// and with the conversions a program may lean on (an Integer for a Double,
// Nil for an object), the method the checked program will call is the one
// the host picks for values of those types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/basic/Checker.h"
#include "runtime/basic/Parser.h"
#include "runtime/host/PluginHost.h"
#include "runtime/lang/Names.h"

namespace {

using namespace qjv;
using namespace qjv::basic;
using Kind = TypeRef::Kind;

class Overloads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PluginHost::Instance().Load(QJV_REAL_PLUGIN); }

  // A value of the type, for the host; Nil for Kind::Nil.
  Value Sample(const TypeRef& t) {
    switch (t.kind) {
      case Kind::Integer: return int32_t{1};
      case Kind::Double: return 1.5;
      case Kind::Boolean: return true;
      case Kind::String: return std::string("s");
      case Kind::Color: return Color{0x102030};
      case Kind::MemoryBlock: return PluginHost::Instance().NewMemoryBlock(4);
      case Kind::Object: return PluginHost::Instance().NewInstance(*t.cls);
      default: return Nil{};
    }
  }

  // The method the checker binds for a call with arguments of these types.
  const MethodSig* CheckerChoice(const ClassInfo* owner, const std::string& name, const std::vector<TypeRef>& args) {
    std::string text;
    std::string call;
    for (size_t i = 0; i < args.size(); ++i) {
      std::string arg = "a" + std::to_string(i);
      if (args[i].kind == Kind::Nil) {
        arg = "Nil";
      } else {
        text += "Dim " + arg + " As " + args[i].Name() + "\n";
      }
      call += (i ? ", " : " ") + arg;
    }
    if (owner) text += "Dim o As " + owner->name + "\n";
    text += (owner ? "o." : "") + name + call + "\n";
    Program program = Parse(text);
    try {
      Check(program, HostCatalog());
    } catch (const SourceError&) {
      return nullptr;  // no form takes these
    }
    const auto& stmt = static_cast<const CallStmt&>(*program.main.stmts.back());
    const Expr* callee = stmt.call.get();
    if (callee->kind == ExprKind::Call) callee = static_cast<const CallExpr*>(callee)->callee.get();
    if (callee->kind == ExprKind::Member) return static_cast<const MemberExpr*>(callee)->binding.method;
    return static_cast<const NameExpr*>(callee)->binding.method;
  }

  // Every form of the calls a program may write to one of the overloads.
  void CheckAll(const ClassInfo* owner, const std::vector<const MethodSig*>& overloads) {
    for (const MethodSig* sig : overloads) {
      if (sig->accessor) continue;
      std::vector<std::vector<TypeRef>> forms;
      std::vector<TypeRef> exact;
      for (const auto& p : sig->params) exact.push_back(p.type);
      forms.push_back(exact);
      for (size_t i = 0; i < exact.size(); ++i) {
        std::vector<TypeRef> form = exact;
        if (exact[i].kind == Kind::Double) form[i] = TypeRef::Of(Kind::Integer);
        if (exact[i].kind == Kind::Integer) form[i] = TypeRef::Of(Kind::Double);
        if (exact[i].IsReference()) form[i] = TypeRef::Of(Kind::Nil);
        if (!(form == exact)) forms.push_back(form);
      }
      for (const auto& form : forms) {
        std::string shown;
        for (const auto& t : form) shown += t.Name() + " ";
        SCOPED_TRACE(sig->declaration + " with " + shown);
        std::vector<Value> values;
        for (const auto& t : form) values.push_back(Sample(t));
        const MethodSig* host = PluginHost::ChooseOverload(overloads, values);
        const MethodSig* checker = CheckerChoice(owner, sig->name, form);
        EXPECT_EQ(checker, host) << (checker ? checker->declaration : "none") << " / "
                                 << (host ? host->declaration : "none");
        if (form == exact) {
          EXPECT_NE(host, nullptr);
        }
        ++checked_;
      }
    }
  }

  int checked_ = 0;
};

TEST_F(Overloads, CheckerAndHostAgreeForEveryRegisteredMethod) {
  const auto& host = PluginHost::Instance();
  ASSERT_FALSE(host.Classes().empty());
  for (const auto& cls : host.Classes()) {
    std::vector<std::string> names;
    for (const auto& m : cls->methods) {
      bool seen = false;
      for (const auto& n : names) seen = seen || SameName(n, m.name);
      if (!seen) names.push_back(m.name);
    }
    for (const auto& n : names) CheckAll(cls.get(), cls->FindMethods(n));
  }
  std::vector<const MethodSig*> globals;
  for (const auto& m : host.GlobalMethods()) globals.push_back(&m);
  for (const MethodSig* m : globals) {
    std::vector<const MethodSig*> same;
    for (const MethodSig* g : globals) {
      if (SameName(g->name, m->name)) same.push_back(g);
    }
    if (same.front() == m) CheckAll(nullptr, same);
  }
  EXPECT_GT(checked_, 20);
}

}  // namespace
