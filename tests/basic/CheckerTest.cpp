// The checker: type and name errors found before anything runs, with
// their positions; against the test plug-in's classes where it matters.
#include <gtest/gtest.h>

#include "BasicSupport.h"

namespace {

using basictest::RunBasic;

// One program the checker has to refuse. Lines and columns count from 1, and the message is a
// fragment, so a row quotes only the part of the wording it cares about.
struct Case {
  const char* text;
  const char* where;  // "LINE:COL"
  const char* message;
};

// Runs each row and compares status, position, message and output. Status 2 is what RunBasic sets
// for a SourceError, and it returns then without creating an interpreter, which is why the output
// has to be empty.
void ExpectErrors(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    auto o = RunBasic(c->text);
    EXPECT_EQ(o.status, 2) << c->text << "\n" << o.error;
    // rfind with start 0 succeeds only at the beginning of the text, so this is a prefix test. The
    // added colon closes the column number: without it an expected "2:1" would also accept an
    // error at 2:10.
    EXPECT_EQ(o.error.rfind(std::string(c->where) + ":", 0), 0u) << c->text << "\n" << o.error;
    EXPECT_NE(o.error.find(c->message), std::string::npos) << c->text << "\n" << o.error;
    EXPECT_EQ(o.out, "") << "nothing runs: " << c->text;
  }
}

// Names match without regard to case, so 'a' clashes with 'A' and Sub s with Sub S. A variable
// ends with the block or For loop that declares it, and it does not exist yet in its own initial
// value: in "Dim x As Integer = x" the error sits at column 20, the second x, not at the
// declaration in column 5.
TEST(Checker, NamesAndScopes) {
  static const Case cases[] = {
      {"Print 1\nx = 1", "2:1", "undeclared variable 'x'"},
      {"Print y", "1:7", "undeclared name 'y'"},
      {"Dim a As Integer\nDim A As String", "2:5", "'A' is already declared"},
      {"If True Then\nDim t As Integer\nEnd If\nPrint t", "4:7", "undeclared name 't'"},
      {"Dim x As Integer = x", "1:20", "undeclared name 'x'"},
      {"For i As Integer = 1 To 2\nNext\nPrint i", "3:7", "undeclared name 'i'"},
      // Subs see the program's outermost variables, not those of its blocks.
      {"If True Then\nDim inner As Integer\nEnd If\nSub S\ninner = 1\nEnd Sub", "5:1", "undeclared variable 'inner'"},
      {"Sub S\nEnd Sub\nSub s\nEnd Sub", "3:5", "'s' is already declared"},
      {"Sub S(a As Integer, A As Integer)\nEnd Sub", "1:21", "parameter 'A' is declared twice"},
      {"Sub S\nEnd Sub\nDim s As Integer", "3:5", "already declared as a Sub or Function"},
      {"Dim x As Foo", "1:10", "unknown type 'Foo'"},
      {"Dim n As Integer\nn(1) = 2", "2:1", "cannot assign to a call"},
      {"Dim n As Integer\nPrint n(1)", "2:7", "'n' is a variable, not a Sub or Function"},
      {"Sub S\nEnd Sub\nS = 1", "3:1", "it is not a variable"},
  };
  ExpectErrors(std::begin(cases), std::end(cases));
}

// The position tells which part is at fault. A binary operator is reported at the operator itself
// (column 11 in Print "a" + 1), a refused conversion at the value (column 20 in Dim x As Integer =
// "a"), a wrong argument count at the function's name and a wrong member at the name after the
// dot. Color and Boolean take no Integer, and Nil does not fit a String.
TEST(Checker, Types) {
  static const Case cases[] = {
      {"Dim x As Integer = \"a\"", "1:20", "type mismatch: 'x' expects Integer, not String"},
      {"Dim s As String = Nil", "1:19", "expects String, not Nil"},
      {"Dim c As Color = 5", "1:18", "expects Color, not Integer"},
      {"Dim b As Boolean = 1", "1:20", "expects Boolean, not Integer"},
      {"If 1 Then Print 1", "1:4", "the condition must be Boolean, not Integer"},
      {"While \"x\"\nWend", "1:7", "must be Boolean"},
      {"Print \"a\" + 1", "1:11", "'+' cannot combine String and Integer"},
      {"Print True + 1", "1:12", "'+' cannot combine Boolean and Integer"},
      {"Print \"a\" < 1", "1:11", "'<' cannot combine String and Integer"},
      {"Print True < False", "1:12", "'<' cannot combine"},
      {"Print &c000000 > &c000001", "1:16", "'>' cannot combine Color and Color"},
      {"Print 1 Is 1", "1:9", "'Is' cannot combine Integer and Integer"},
      {"Print True And 1", "1:12", "'And' cannot combine Boolean and Integer"},
      {"Print Not \"a\"", "1:7", "'Not' needs a Boolean or an Integer"},
      {"Print -True", "1:7", "'-' needs a number"},
      {"Print \"a\" & Nil", "1:11", "'&' cannot combine String and Nil"},
      {"Dim m As New MemoryBlock(4)\nPrint \"a\" & m", "2:11", "'&' cannot combine String and MemoryBlock"},
      {"Print Len(5)", "1:11", "argument 1 of 'Len' expects String, not Integer"},
      {"Print Abs(\"a\")", "1:11", "expects a number"},
      {"Print Left(\"a\")", "1:7", "'Left' takes 2, not 1"},
      {"Print Mid(\"a\", 1, 2, 3)", "1:7", "'Mid' takes 2 or 3, not 4"},
      {"Print Ticks(1)", "1:7", "'Ticks' takes 0, not 1"},
      {"Dim x As Integer = New Integer", "1:20", "New makes an object of a class or a MemoryBlock, not Integer"},
      {"Dim m As MemoryBlock = New MemoryBlock", "1:24", "New MemoryBlock takes one argument"},
      {"Dim m As New MemoryBlock(\"8\")", "1:26", "the size of the MemoryBlock expects Integer"},
      {"Dim m As New MemoryBlock(8)\nm.Size = 4", "2:3", "read-only"},
      {"Dim m As New MemoryBlock(8)\nPrint m.Byte", "2:9", "takes one argument, the offset"},
      {"Dim m As New MemoryBlock(8)\nPrint m.Word(0)", "2:9", "MemoryBlock has no member 'Word'"},
      {"Dim c As Color\nc.Red = 1", "2:3", "read-only"},
      {"Dim n As Integer\nPrint n.Size", "2:9", "Integer has no member 'Size'"},
      {"Print Nil.Size", "1:11", "Nil has no member"},
  };
  ExpectErrors(std::begin(cases), std::end(cases));
}

// Exit has to match the kind of loop, not just some loop: Exit Do inside a While within a For is
// refused. A Return that lacks its value is reported at the Return (2:1), one with an unsuitable
// value at the value (2:8). Select Case compares by the rules of '=', so a Case of the wrong type
// gets the message of that operator.
TEST(Checker, ProceduresAndControl) {
  static const Case cases[] = {
      {"Exit For", "1:1", "'Exit For' outside a For loop"},
      {"For i As Integer = 1 To 2\nWhile True\nExit Do\nWend\nNext", "3:1", "'Exit Do' outside a Do loop"},
      {"Exit Sub", "1:1", "'Exit Sub' outside a Sub"},
      {"Sub S\nExit Function\nEnd Sub", "2:1", "'Exit Function' outside a Function"},
      {"Sub S\nReturn 1\nEnd Sub", "2:8", "a Sub returns no value"},
      {"Return 1", "1:8", "the program returns no value"},
      {"Function F As Integer\nReturn\nEnd Function", "2:1", "needs a value of type Integer"},
      {"Function F As Integer\nReturn \"x\"\nEnd Function", "2:8", "the result of 'F' expects Integer"},
      {"Sub S(a As Integer)\nEnd Sub\nS", "3:1", "'S' takes 1, not 0"},
      {"Sub S(a As Integer)\nEnd Sub\nS \"x\"", "3:3", "argument 1 ('a') of 'S' expects Integer, not String"},
      {"Sub S\nEnd Sub\nPrint S", "3:7", "'S' does not return a value"},
      {"Sub S\nEnd Sub\nDim x As Integer = S + 1", "3:20", "'S' does not return a value"},
      {"Dim n As Integer\nn", "2:1", "a value alone is not a statement"},
      {"For s As String = 1 To 2\nNext", "1:10", "counts with an Integer or a Double, not String"},
      {"Dim b As Boolean\nFor b = 1 To 2\nNext", "2:5", "not Boolean"},
      {"Select Case 1\nCase \"a\"\nEnd Select", "2:6", "'=' cannot combine Integer and String"},
  };
  ExpectErrors(std::begin(cases), std::end(cases));
}

// The same rules applied to classes and global methods that come from the plug-in's catalog.
// Parameter names such as 'tint' appear in the messages, a property and a method are told apart
// when assigned to, and a global method's name cannot be taken by a variable or a Sub. MakeGadget
// without parentheses is a call.
TEST(Checker, PluginClassesAndMethods) {
  // ASSERT ends the test here. Without the plug-in the rows would fail one by one with errors
  // about unknown names instead of the ones they list.
  ASSERT_TRUE(basictest::HavePlugin());
  static const Case cases[] = {
      {"Dim g As Gadget = MakeGadget\ng.Count = 3", "2:3", "cannot assign to 'Count': the property of Gadget is read-only"},
      {"Dim g As Gadget = MakeGadget\ng.Doubled = 3", "2:3", "read-only"},
      {"Dim g As Gadget = MakeGadget\ng.Me = g", "2:3", "cannot assign to 'Me': it is a method of Gadget"},
      {"Dim g As Gadget = MakeGadget\ng.Add 1, 2, 3", "2:3", "wrong number of arguments: 'Add' takes 1 or 2, not 3"},
      {"Dim g As Gadget = MakeGadget\ng.Fill 1, 2, 3", "2:14", "argument 3 ('tint') of 'Fill' expects Color, not Integer"},
      {"Dim g As Gadget = MakeGadget\nPrint g.Nope", "2:9", "Gadget has no member 'Nope'"},
      {"Dim g As Gadget = MakeGadget\nPrint g.Tick", "2:9", "'Tick' does not return a value"},
      {"Dim g As Gadget = MakeGadget\ng.Count", "2:1", "a value alone is not a statement"},
      {"Dim g As Gadget = MakeGadget\nPrint g.Count(1)", "2:9", "'Count' is a property and takes no arguments"},
      {"Dim g As Gadget = MakeGadget\ng.Store = 5", "2:11", "expects MemoryBlock, not Integer"},
      {"Dim p As Part = MakeGadget", "1:17", "'p' expects Part, not Gadget"},
      {"Dim g As Gadget = MakeGadget\nPrint g Is 1", "2:9", "'Is' cannot combine Gadget and Integer"},
      {"Dim g As New Gadget(1)", "1:10", "New Gadget takes no arguments"},
      {"Print Twice(\"a\")", "1:13", "argument 1 ('n') of 'Twice' expects Integer"},
      {"Dim MakeGadget As Integer", "1:5", "is a global method of the plug-in"},
      {"Sub Twice\nEnd Sub", "1:5", "already a global method of the plug-in"},
  };
  ExpectErrors(std::begin(cases), std::end(cases));
}

}  // namespace
