// Helpers shared by the host library's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/host/PluginHost.h"

namespace qjv::test {

// A value as text, for comparisons: "5", "true", "1.5", "&c123456",
// "Nil", "MemoryBlock(16)", "Gadget".
inline std::string Show(const Value& value) {
  // std::visit needs a matching call for every alternative of Value, so a new alternative needs
  // its own overload here.
  struct Visitor {
    std::string operator()(const Nil&) const { return "Nil"; }
    std::string operator()(int32_t v) const { return std::to_string(v); }
    std::string operator()(double v) const {
      char buffer[32];
      // %g keeps six significant digits: 1234567.0 becomes "1.23457e+06", so doubles that differ
      // further down compare equal as text.
      std::snprintf(buffer, sizeof buffer, "%g", v);
      return buffer;
    }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(const std::string& v) const { return "\"" + v + "\""; }
    std::string operator()(const Color& v) const {
      char buffer[16];
      // Pads to six digits, so 0x00000A reads "&c00000A".
      std::snprintf(buffer, sizeof buffer, "&c%06X", v.rgb);
      return buffer;
    }
    std::string operator()(const ObjRef& v) const {
      if (!v) return "null ObjRef";
      if (v.get()->IsMemoryBlock()) return "MemoryBlock(" + std::to_string(v.get()->Size()) + ")";
      return v.get()->Class()->name;
    }
    // Shows the array's type and not its contents; two arrays with the same element type read
    // alike.
    std::string operator()(const ArrayRef& v) const { return v->element.ArrayOf().Name(); }
    std::string operator()(const ExceptionRef& v) const { return v->cls->name; }
  };
  return std::visit(Visitor{}, value);
}

// The test plug-in, loaded once for the process (loading again is a no-op).
class PluginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PluginHost::Instance().Load(QJV_TEST_PLUGIN); }

  PluginHost& host = PluginHost::Instance();

  const ClassInfo& Class(const std::string& name) {
    const ClassInfo* cls = host.FindClass(name);
    // Throws because a function returning a reference can't use a fatal gtest assertion; gtest
    // reports the exception as a failure of the running test.
    if (!cls) throw std::runtime_error("no class " + name);
    return *cls;
  }
  // The method of a class (or a global one) with this declaration text.
  const MethodSig& Method(const std::string& cls, const std::string& declaration) {
    const auto& methods = cls.empty() ? host.GlobalMethods() : Class(cls).methods;
    for (const auto& m : methods) {
      // Compares the exact text, so case and spacing must match the plug-in's table: "add(x as
      // double) as double" is found only in that spelling.
      if (m.declaration == declaration) return m;
    }
    throw std::runtime_error("no method " + declaration);
  }
  Value Global(const std::string& declaration, const std::vector<Value>& args = {}) {
    return host.Call(Method("", declaration), nullptr, args);
  }
  // std::get throws std::bad_variant_access if the result isn't an Integer, which fails the test.
  int32_t Count(const std::string& declaration) { return std::get<int32_t>(Global(declaration)); }
  ObjRef NewGadget() { return std::get<ObjRef>(Global("MakeGadget As Gadget")); }
  Value On(const ObjRef& self, const std::string& declaration, const std::vector<Value>& args = {}) {
    // Looks the method up in the object's own class, so self must not be null.
    return host.Call(Method(self.get()->Class()->name, declaration), self.get(), args);
  }
  Value Prop(const ObjRef& self, const std::string& name) {
    return host.GetProperty(self.get(), *self.get()->Class()->FindProperty(name));
  }
};

}  // namespace qjv::test
