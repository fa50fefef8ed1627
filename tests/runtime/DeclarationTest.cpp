// Declaration texts parsed into signatures, and texts that are refused.
#include <gtest/gtest.h>
#include <strings.h>

#include "runtime/host/PluginHost.h"

namespace qjv {
namespace {

// Checks ParseDeclaration on texts it accepts and texts it refuses. An accepted text becomes a
// MethodSig, which Format writes back in one fixed spelling, so a lost parameter or a wrong type
// shows up in a plain string comparison. A refused text must raise a HostError that names the
// problem and quotes the text. Class names are resolved through Lookup, which knows two sample
// classes, so no plug-in has to be loaded.
ClassInfo MakeClass(const char* name) {
  ClassInfo cls;
  cls.name = name;
  return cls;
}

// Lookup hands out the addresses of these two objects and a signature keeps the pointer, so they
// live for the whole run and are compared by address.
const ClassInfo kDisplay = MakeClass("DisplayQJV");
const ClassInfo kResolution = MakeClass("ResolutionQJV");

// Compares without regard to case, so "displayqjv" finds DisplayQJV. A null answer is what makes
// the parser report an unknown type.
const ClassInfo* Lookup(const std::string& name) {
  for (const ClassInfo* cls : {&kDisplay, &kResolution}) {
    if (strcasecmp(cls->name.c_str(), name.c_str()) == 0) return cls;
  }
  return nullptr;
}

// "Name(a: Integer, b: Boolean) -> Integer"; a class type by its class's name.
std::string Format(const MethodSig& sig) {
  std::string out = sig.name + "(";
  for (size_t i = 0; i < sig.params.size(); ++i) {
    if (i) out += ", ";
    out += sig.params[i].name + ": " + sig.params[i].type.Name();
  }
  out += ")";
  // A method without a result gets no arrow: "Update" is written as "Update()". The parentheses
  // appear even if the declaration had none.
  if (sig.result) out += " -> " + sig.result->Name();
  return out;
}

// In the accepted table, expected is the whole formatted signature; in the refused table it is a
// fragment of the error message.
struct ParseCase {
  const char* text;
  const char* expected;
};

TEST(DeclarationParsing, AcceptedTexts) {
  const ParseCase cases[] = {
      // The display class's method table.
      {"ResolutionCount(safe As Boolean) As Integer", "ResolutionCount(safe: Boolean) -> Integer"},
      {"ResolutionCount(depth As Integer, safe As Boolean) As Integer",
       "ResolutionCount(depth: Integer, safe: Boolean) -> Integer"},
      {"GetResolution(num As Integer) As ResolutionQJV", "GetResolution(num: Integer) -> ResolutionQJV"},
      {"GetCurrentResolution As ResolutionQJV", "GetCurrentResolution() -> ResolutionQJV"},
      {"GetBestResolution(width As Integer, height As Integer, depth As Integer, safe As Boolean) As ResolutionQJV",
       "GetBestResolution(width: Integer, height: Integer, depth: Integer, safe: Boolean) -> ResolutionQJV"},
      {"GetBestResolution(width As Integer, height As Integer, safe As Boolean) As ResolutionQJV",
       "GetBestResolution(width: Integer, height: Integer, safe: Boolean) -> ResolutionQJV"},
      {"GetLargestResolution(depth As Integer, safe As Boolean) As ResolutionQJV",
       "GetLargestResolution(depth: Integer, safe: Boolean) -> ResolutionQJV"},
      {"GetLargestResolution(safe As Boolean) As ResolutionQJV", "GetLargestResolution(safe: Boolean) -> ResolutionQJV"},
      {"SwitchTo(width As Integer, height As Integer, depth As Integer, safe As Boolean) As Boolean",
       "SwitchTo(width: Integer, height: Integer, depth: Integer, safe: Boolean) -> Boolean"},
      {"CanDepth(depth As Integer) As Boolean", "CanDepth(depth: Integer) -> Boolean"},
      {"SetDepth(depth As Integer) As Boolean", "SetDepth(depth: Integer) -> Boolean"},
      {"FadeGamma(intensity As Integer, col As Color)", "FadeGamma(intensity: Integer, col: Color)"},
      {"FadeGammaTo(intensity As Integer, col As Color, ticks As Integer)",
       "FadeGammaTo(intensity: Integer, col: Color, ticks: Integer)"},
      {"NativeGamma as memoryblock", "NativeGamma() -> MemoryBlock"},
      {"Update", "Update()"},
      // The resolution class and the global methods.
      {"Switch As Boolean", "Switch() -> Boolean"},
      {"DisplayCountQJV as Integer", "DisplayCountQJV() -> Integer"},
      {"GetDisplayQJV(num As Integer) As DisplayQJV", "GetDisplayQJV(num: Integer) -> DisplayQJV"},
      {"ResolutionLibraryPresentQJV as boolean", "ResolutionLibraryPresentQJV() -> Boolean"},
      {"UpdateDisplayCountQJV", "UpdateDisplayCountQJV()"},
      // Spacing, case, empty parentheses and the remaining types.
      {"  Pad ( a  As  INTEGER ,b as double )  AS  string  ", "Pad(a: Integer, b: Double) -> String"},
      {"Empty() As displayqjv", "Empty() -> DisplayQJV"},
      {"Tabbed\t(\tx\tAs\tColor\t)", "Tabbed(x: Color)"},
      {"_under_1(m_2 As MemoryBlock)", "_under_1(m_2: MemoryBlock)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    MethodSig sig = ParseDeclaration(c.text, Lookup);
    // Type names come out in one spelling and extra blanks vanish, while method and parameter
    // names keep their case: "a  As  INTEGER" is written as "a: Integer".
    EXPECT_EQ(Format(sig), c.expected);
    // The signature also keeps its source text unchanged, with outer blanks and original case.
    EXPECT_EQ(sig.declaration, c.text);
  }
}

TEST(DeclarationParsing, ClassTypesPointAtTheirClass) {
  MethodSig sig = ParseDeclaration("GetDisplayQJV(num As Integer) As displayQJV", Lookup);
  // Stops the test here if there is no result, since the next lines dereference it.
  ASSERT_TRUE(sig.result);
  EXPECT_EQ(sig.result->kind, TypeRef::Kind::Object);
  // The text says "displayQJV", yet the type must point at the very object Lookup returned, not at
  // a copy.
  EXPECT_EQ(sig.result->cls, &kDisplay);
}

TEST(DeclarationParsing, RefusedTexts) {
  // Parameter names clash regardless of case, so "a" and "A" count as declared twice, and the
  // message uses the later spelling. Nil is a value but not a type that can be declared.
  const ParseCase cases[] = {
      {"", "expected a method name"},
      {"   ", "expected a method name"},
      {"(a As Integer)", "expected a method name"},
      {"As Integer", "expected a method name before \"As\""},
      {"1Name", "expected a method name"},
      {"Name(", "expected a parameter name"},
      {"Name(a As Integer", "expected \",\" or \")\""},
      {"Name(a As Integer,)", "expected a parameter name"},
      {"Name(a Integer)", "expected \"As\" after parameter \"a\""},
      {"Name(a As)", "expected a type name"},
      {"Name(a As Integer, A As Integer)", "parameter \"A\" is declared twice"},
      {"Name As", "expected a type name"},
      {"Name As Bogus", "unknown type \"Bogus\""},
      {"Name(a As Nil)", "unknown type \"Nil\""},
      {"Name Integer", "unexpected \"Integer\""},
      {"Name As Integer Extra", "unexpected \"Extra\" at the end"},
      {"Name(a As Integer) As Integer)", "unexpected \")\" at the end"},
      {"Name;", "unexpected \";\" at the end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseDeclaration(c.text, Lookup);
      // Reached only if the parser did not throw. The failure is not fatal, so the remaining texts
      // are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const HostError& e) {
      EXPECT_EQ(e.kind, "DeclarationError");
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      // The message must also quote the full declaration, so that the faulty one can be found
      // among many. For the empty text this looks for a pair of quotes with nothing between them.
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.text + "\""), std::string::npos) << e.what();
    }
  }
}

// A null lookup is allowed: Integer and MemoryBlock still resolve because the parser knows them
// itself, while a class name is refused like any unknown type.
TEST(DeclarationParsing, NoLookupKnowsOnlyBuiltinTypes) {
  EXPECT_EQ(ParseDeclaration("F(a As Integer) As MemoryBlock", nullptr).params.size(), 1u);
  EXPECT_THROW(ParseDeclaration("F As DisplayQJV", nullptr), HostError);
}

}  // namespace
}  // namespace qjv
