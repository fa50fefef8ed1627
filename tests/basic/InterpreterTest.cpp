// The evaluator: programs and what they print, and the runtime errors that
// stop them with their line.
#include <gtest/gtest.h>
#include <pthread.h>

#include "BasicSupport.h"

namespace {

using basictest::RunBasic;

// A program that has to run to its end, with its whole output including the last newline.
struct Case {
  const char* text;
  const char* out;
};

// The error text is added to the status check's message, so a program that unexpectedly fails
// shows why.
void ExpectOutput(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    auto o = RunBasic(c->text);
    EXPECT_EQ(o.status, 0) << c->text << "\n" << o.error;
    EXPECT_EQ(o.out, c->out) << c->text;
  }
}

TEST(Interpreter, IntegerArithmeticWrapsAt32Bits) {
  static const Case cases[] = {
      {"Print 2147483647 + 1", "-2147483648\n"},
      {"Print -2147483647 - 2", "2147483647\n"},
      {"Print 65536 * 65536", "0\n"},
      {"Print &h7FFFFFFF * 2", "-2\n"},
      {"Print &hFFFFFFFF", "-1\n"},
      {"Dim m As Integer = -2147483647 - 1\nPrint -m\nPrint Abs(m)\nPrint m \\ -1\nPrint m Mod -1",
       "-2147483648\n-2147483648\n-2147483648\n0\n"},
      {"Print 7 \\ 2\nPrint -7 \\ 2\nPrint 7 Mod -3\nPrint -7 Mod 3", "3\n-3\n1\n-1\n"},
      {"Print 7.9 \\ 2\nPrint 7.5 Mod 2", "3\n1.5\n"},
      {"Dim i As Integer = 2.9\nDim j As Integer = -2.9\nPrint i\nPrint j", "2\n-2\n"},
      {"Dim i As Integer = 4294967297.0\nPrint i", "1\n"},
      {"Print 6 And 3\nPrint 6 Or 3\nPrint 6 Xor 3\nPrint Not 0", "2\n7\n5\n-1\n"},
  };
  ExpectOutput(std::begin(cases), std::end(cases));
}

// The '/' operator gives a Double even for two Integers (10 / 4 is 2.5), and dividing by zero with
// it gives INF instead of an error. A whole Double prints without a decimal point. RGB limits each
// part to 0 to 255, so 300 becomes FF and -5 becomes 00. '&' turns its operands into text and
// binds more loosely than '+': "n = " & 1 + 2 adds first and prints "n = 3".
TEST(Interpreter, PrintAndStrFormats) {
  static const Case cases[] = {
      {"Print 0.1 + 0.2", "0.30000000000000004\n"},
      {"Print 1 / 3", "0.3333333333333333\n"},
      {"Print 10 / 4\nPrint 100.0\nPrint 1e21\nPrint 1e-7\nPrint 123456789.0", "2.5\n100\n1e+21\n1e-07\n123456789\n"},
      {"Print 1 / 0\nPrint -1 / 0", "INF\n-INF\n"},
      {"Print True\nPrint False\nPrint 1 = 1", "True\nFalse\nTrue\n"},
      {"Print &c00ff7f\nPrint RGB(255, 128, 300)\nPrint RGB(-5, 0, 1)", "&c00FF7F\n&cFF80FF\n&c000001\n"},
      {"Print Nil\nPrint Str(Nil)", "Nil\nNil\n"},
      {"Print Str(-42) + \"|\" + Str(2.5) + \"|\" + Str(True) + \"|\" + Str(&c0000FF)", "-42|2.5|True|&c0000FF\n"},
      {"Print \"n = \" & 1 + 2\nPrint 1 & 2.5 & True & &cABCDEF", "n = 3\n12.5True&cABCDEF\n"},
      {"Print\nPrint \"\"", "\n\n"},
      {"Dim m As New MemoryBlock(1)\nPrint m\nDim n As MemoryBlock\nPrint n", "MemoryBlock\nNil\n"},
  };
  ExpectOutput(std::begin(cases), std::end(cases));
}

// Each row gives a different result under another grouping. 2 ^ 3 ^ 2 is 64 because powers group
// from the left; from the right it would be 512. -2 ^ 2 is -4 because the power comes before the
// minus. Not 1 = 2 is True only if the comparison is made first. True Xor True Or True is False
// because Or binds tighter than Xor; strictly from left to right it would be True.
TEST(Interpreter, OperatorPrecedence) {
  static const Case cases[] = {
      {"Print -2 ^ 2", "-4\n"},
      {"Print 2 ^ 3 ^ 2", "64\n"},
      {"Print 2 ^ -1", "0.5\n"},
      {"Print 1 + 2 * 3 - 4 / 2", "5\n"},
      {"Print 7 \\ 2 * 2", "6\n"},
      {"Print 2 * 3 Mod 4", "2\n"},
      {"Print Not 1 = 2", "True\n"},
      {"Print True Or False And False", "True\n"},
      {"Print True Xor True Or True", "False\n"},
      {"Print 1 < 2 = True", "True\n"},
      {"Print (1 + 2) * 3", "9\n"},
  };
  ExpectOutput(std::begin(cases), std::end(cases));
}

// Loud prints "asked" when it is evaluated, so the output shows which right sides were looked at.
// The first two lines have none before them, since the left side already decides; True And needs
// its right side, and Xor cannot be decided from one side.
TEST(Interpreter, AndOrLookAtTheRightSideOnlyWhenNeeded) {
  auto o = RunBasic(
      "Function Loud(b As Boolean) As Boolean\nPrint \"asked\"\nReturn b\nEnd Function\n"
      "Print False And Loud(True)\nPrint True Or Loud(True)\nPrint True And Loud(False)\nPrint False Xor Loud(True)");
  EXPECT_EQ(o.out, "False\nTrue\nasked\nFalse\nasked\nTrue\n") << o.error;
}

// Mid counts characters from 1, and a start of 0 is moved up to the first one. Comparisons ignore
// case, so "abc" = "ABC" is True and "a" < "B" holds although 'a' has the larger character code.
// Round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3. Two quotes inside a literal
// stand for one.
TEST(Interpreter, Strings) {
  static const Case cases[] = {
      {"Print Len(\"hello\")\nPrint Left(\"hello\", 2)\nPrint Right(\"hello\", 3)\nPrint Mid(\"hello\", 2, 3)\nPrint Mid(\"hello\", 4)",
       "5\nhe\nllo\nell\nlo\n"},
      // Counts outside the text are cut to it.
      {"Print Left(\"ab\", 5) + \"|\" + Left(\"ab\", -1) + \"|\" + Right(\"ab\", 9) + \"|\" + Mid(\"ab\", 0, 1) + \"|\" + Mid(\"ab\", 7)",
       "ab||ab|a|\n"},
      {"Print Chr(65) + Chr(97)\nPrint Asc(\"A\")\nPrint Asc(\"\")", "Aa\n65\n0\n"},
      {"Print Hex(255)\nPrint Hex(-1)\nPrint Hex(0)", "FF\nFFFFFFFF\n0\n"},
      {"Print Val(\"  12.5abc\")\nPrint Val(\"&hFF\")\nPrint Val(\"x\")\nPrint Val(\"-1e3\")\nPrint Val(\"inf\")",
       "12.5\n255\n0\n-1000\n0\n"},
      {"Print \"abc\" = \"ABC\"\nPrint \"a\" < \"B\"\nPrint \"b\" > \"A\"\nPrint \"ab\" <> \"abc\"", "True\nTrue\nTrue\nTrue\n"},
      {"Print \"say \"\"hi\"\"\"", "say \"hi\"\n"},
      {"Print Floor(-2.5)\nPrint Round(2.5)\nPrint Round(-2.5)\nPrint Abs(-3)\nPrint Abs(-3.5)", "-3\n3\n-3\n3\n3.5\n"},
  };
  ExpectOutput(std::begin(cases), std::end(cases));
}

// A For tests its limit before the first turn, so 1 To 0 runs nothing, and a variable declared
// outside ends one step past the limit (4 after 1 To 3). Loop While tests after the body, so that
// body runs once even with n at 10 and prints 11. Select Case compares like '=': "b" matches "B",
// and 2.0 matches 2. In "Dim a, b As Integer" both names are Integers. A Return in the program
// itself ends it with status 0.
TEST(Interpreter, ControlFlow) {
  static const Case cases[] = {
      {"Dim x As Integer = 5\nIf x < 3 Then\nPrint \"a\"\nElseIf x < 6 Then\nPrint \"b\"\nElse\nPrint \"c\"\nEnd If", "b\n"},
      {"If 1 > 2 Then Print \"yes\" Else Print \"no\"\nIf 1 < 2 Then Print \"yes\"", "no\nyes\n"},
      {"For i As Integer = 5 To 1 Step -2\nPrint i\nNext i", "5\n3\n1\n"},
      {"For i As Integer = 1 To 0\nPrint i\nNext\nPrint \"none\"", "none\n"},
      {"For x As Double = 0 To 1 Step 0.5\nPrint x\nNext", "0\n0.5\n1\n"},
      // The count ends at the top of the Integer range instead of wrapping.
      {"For i As Integer = 2147483646 To 2147483647\nPrint i\nNext", "2147483646\n2147483647\n"},
      {"For i As Integer = -2147483647 To -2147483647 - 1 Step -1\nPrint i\nNext", "-2147483647\n-2147483648\n"},
      // The variable of a For without As outlives the loop.
      {"Dim i As Integer\nFor i = 1 To 3\nNext\nPrint i", "4\n"},
      {"Dim n As Integer\nWhile n < 3\nn = n + 1\nWend\nPrint n", "3\n"},
      {"Dim n As Integer\nDo Until n = 2\nn = n + 1\nLoop\nPrint n", "2\n"},
      {"Dim n As Integer = 10\nDo\nn = n + 1\nLoop While n < 5\nPrint n", "11\n"},
      {"Dim n As Integer\nDo\nn = n + 1\nIf n = 4 Then Exit Do\nLoop\nPrint n", "4\n"},
      // Exit For leaves the innermost For, through a While inside it.
      {"For i As Integer = 1 To 3\nWhile True\nIf i = 2 Then Exit For\nExit While\nWend\nPrint i\nNext\nPrint \"out\"",
       "1\nout\n"},
      {"Dim s As String = \"b\"\nSelect Case s\nCase \"a\"\nPrint 1\nCase \"x\", \"B\"\nPrint 2\nCase Else\nPrint 3\nEnd Select",
       "2\n"},
      {"Select Case 2.0\nCase 1\nPrint 1\nCase 2\nPrint 2\nEnd Select\nSelect Case 9\nCase 1\nCase Else\nPrint \"else\"\nEnd Select",
       "2\nelse\n"},
      // A Dim in a loop gives the variable its starting value each time.
      {"For i As Integer = 1 To 3\nDim x As Integer\nx = x + i\nPrint x\nNext", "1\n2\n3\n"},
      {"Print 1\nReturn\nPrint 2", "1\n"},
      {"Dim a, b As Integer, s As String = \"s\"\na = 1\nb = a + 1\nPrint a + b & s", "3s\n"},
      {"Print 1 + _\n  2 ' sum\nRem nothing\n// nothing", "3\n"},
  };
  ExpectOutput(std::begin(cases), std::end(cases));
}

// Integer arguments are copied, so Bump leaves k at 1, while the program's outermost variables can
// be changed from inside a Sub. In "Show (3) + 1" the parenthesis belongs to the first argument,
// which makes it 4, whereas "Show(2, ...)" encloses the whole list. A Function that ends without
// Return gives the starting value of its type, here 0.
TEST(Interpreter, SubsAndFunctions) {
  static const Case cases[] = {
      {"Function Fact(n As Integer) As Integer\nIf n <= 1 Then Return 1\nReturn n * Fact(n - 1)\nEnd Function\nPrint Fact(10)",
       "3628800\n"},
      // Called before they are declared, with and without parentheses.
      {"Show 1, \"a\"\nShow(2, \"b\")\nShow (3) + 1, \"c\"\nSub Show(n As Integer, s As String)\nPrint s & n\nEnd Sub",
       "a1\nb2\nc4\n"},
      // The program's outermost variables are shared with its Subs.
      {"Dim total As Integer\nSub Add(n As Integer)\ntotal = total + n\nEnd Sub\nAdd 2\nAdd 3\nPrint total", "5\n"},
      {"Sub Bump(n As Integer)\nn = n + 1\nEnd Sub\nDim k As Integer = 1\nBump k\nPrint k", "1\n"},
      {"Function F As Double\nEnd Function\nPrint F\nPrint F()", "0\n0\n"},
      {"Function G(x As Integer) As Double\nReturn x\nEnd Function\nPrint G(3) / 2", "1.5\n"},
      {"Sub S\nPrint 1\nExit Sub\nPrint 2\nEnd Sub\nS", "1\n"},
      {"Function Sign(x As Integer) As Integer\nSelect Case x\nCase 0\nReturn 0\nEnd Select\nIf x < 0 Then Return -1\n"
       "Return 1\nEnd Function\nPrint Sign(-5) & Sign(0) & Sign(7)",
       "-101\n"},
      // A local shadows a shared variable of the same name.
      {"Dim n As Integer = 1\nSub S\nDim n As Integer = 5\nPrint n\nEnd Sub\nS\nPrint n", "5\n1\n"},
  };
  ExpectOutput(std::begin(cases), std::end(cases));
}

// Byte stores the low eight bits: 257 becomes 1 and -1 becomes 255. 0.5 as a 32-bit float is
// 3F000000 in hex, so at offset 4 its highest byte, 3F or 63, is Byte(7). 0.1 loses precision when
// stored in 32 bits, and the longer text shows the value widened back to Double. Assigning a
// MemoryBlock shares it, so a write through b is seen through a.
TEST(Interpreter, MemoryBlocks) {
  static const Case cases[] = {
      {"Dim m As New MemoryBlock(8)\nPrint m.Size\nPrint m.Byte(7)\nPrint m.Long(4)", "8\n0\n0\n"},
      {"Dim m As New MemoryBlock(8)\nm.Byte(0) = 257\nm.Byte(1) = -1\nPrint m.Byte(0)\nPrint m.Byte(1)", "1\n255\n"},
      // Long and SingleValue are little-endian 32-bit values.
      {"Dim m As New MemoryBlock(8)\nm.Long(0) = &h01020304\nPrint m.Byte(0)\nPrint m.Byte(3)\nm.Long(4) = -2\nPrint m.Long(4)",
       "4\n1\n-2\n"},
      {"Dim m As New MemoryBlock(8)\nm.SingleValue(4) = 0.5\nPrint m.SingleValue(4)\nPrint m.Byte(7)\nm.SingleValue(0) = 0.1\n"
       "Print m.SingleValue(0)",
       "0.5\n63\n0.10000000149011612\n"},
      {"Dim m As New MemoryBlock(0)\nPrint m.Size", "0\n"},
      {"Dim a As New MemoryBlock(1)\nDim b As MemoryBlock = a\nb.Byte(0) = 9\nPrint a.Byte(0)\nPrint a Is b\nPrint a Is Nil",
       "9\nTrue\nFalse\n"},
  };
  ExpectOutput(std::begin(cases), std::end(cases));
}

// The Add calls return 8, 3 and 1.5, so choosing the wrong overload changes the output: the
// argument count separates the second, and Integer against Double the other two. "Is" has to
// recognise a plug-in object that comes back through another call, as in g.Me Is g. New
// Gadget.Fresh reads the member of the new object, and a Nil object result prints as Nil.
TEST(Interpreter, PluginObjects) {
  ASSERT_TRUE(basictest::HavePlugin());
  static const Case cases[] = {
      {"Dim g As Gadget = MakeGadget\ng.Fill 7, 1, &c102030\nPrint g.Count\nPrint g.Flag\nPrint g.Tint\nPrint g.Ratio",
       "7\nTrue\n&c102030\n3.5\n"},
      // Overloads by count, then by type.
      {"Dim g As Gadget = MakeGadget\ng.Fill 7, 0, &c000000\nPrint g.Add(1)\nPrint g.Add(1, 2)\nPrint g.Add(1.0)", "8\n3\n1.5\n"},
      {"Dim g As Gadget = MakeGadget\nPrint g.IsOdd(3)\nPrint g.RawBool(2)\nPrint g.Same(True)\nPrint g.Mix(&c0000FF)",
       "True\nTrue\n1\n&cFFFF00\n"},
      {"Dim g As Gadget = MakeGadget\ng.Level = 41\nPrint g.Level + 1\ng.Fill 21, 0, &c000000\nPrint g.Doubled", "42\n42\n"},
      // The get and set pair.
      {"Dim g As New Gadget\nPrint g.Store\ng.Store = g.Block(4)\nPrint g.Store.Byte(3)\nPrint g.BlockSize(g.Store)\ng.Store = Nil\n"
       "Print g.Store Is Nil",
       "Nil\n3\n4\nTrue\n"},
      {"Dim g As Gadget = MakeGadget\nPrint g.Me Is g\nPrint g.MakePart(-1)\nPrint g.MakePart(4).Number\nPrint g.MakePart(4).Owner Is g",
       "True\nNil\n4\nTrue\n"},
      {"Print NoGadget Is Nil\nPrint Twice(21)\nPrint New Gadget.Fresh", "True\n42\nTrue\n"},
  };
  ExpectOutput(std::begin(cases), std::end(cases));
}

TEST(Interpreter, RuntimeErrorsStopTheProgramAtTheirLine) {
  struct ErrorCase {
    const char* text;
    const char* error;  // the start of "LINE: Kind: ..."
    const char* out;
  } cases[] = {
      {"Dim m As New MemoryBlock(4)\nPrint 1\nPrint m.Long(1)\nPrint 2", "3: OutOfBoundsException", "1\n"},
      {"Dim m As New MemoryBlock(4)\nm.Byte(-1) = 0", "2: OutOfBoundsException", ""},
      {"Dim m As New MemoryBlock(4)\nm.SingleValue(4) = 0", "2: OutOfBoundsException", ""},
      {"Dim m As MemoryBlock = New MemoryBlock(-1)", "1: OutOfBoundsException", ""},
      {"Dim m As MemoryBlock\nPrint m.Size", "2: NilObjectException: 'm' is Nil", ""},
      {"Print 1 \\ 0", "1: DivisionByZeroException", ""},
      {"Dim z As Integer\nPrint 5 Mod z", "2: DivisionByZeroException", ""},
      {"Print Chr(256)", "1: OutOfBoundsException", ""},
      {"Dim i As Integer = 1 / 0", "1: OutOfBoundsException: INF has no Integer value", ""},
      {"Sub Deep(n As Integer)\nDeep n + 1\nEnd Sub\nDeep 0", "2: StackOverflowException", ""},
      {"Function F(x As Integer) As Integer\nReturn 10 \\ x\nEnd Function\nPrint F(2)\nPrint F(0)", "2: DivisionByZeroException",
       "5\n"},
  };
  for (const auto& c : cases) {
    auto o = RunBasic(c.text);
    EXPECT_EQ(o.status, 1) << c.text;
    // A prefix test, so a row may give just the line and the class and leave the message open.
    EXPECT_EQ(o.error.rfind(c.error, 0), 0u) << c.text << "\n" << o.error;
    EXPECT_EQ(o.out, c.out) << c.text;
  }
}

TEST(Interpreter, PluginErrorsNameTheirException) {
  ASSERT_TRUE(basictest::HavePlugin());
  struct ErrorCase {
    const char* text;
    const char* error;
  } cases[] = {
      {"Dim g As Gadget\ng.Fill 1, 2, &c000000", "2: NilObjectException"},
      {"Dim g As Gadget = NoGadget\nPrint g.Count", "2: NilObjectException: 'g' is Nil (using 'Count')"},
      {"Print NoGadget.Me", "1: NilObjectException"},
      {"Dim g As New Gadget\ng.Level = 1\nDim h As Gadget\nh.Level = 2", "4: NilObjectException"},
      {"Dim g As New Gadget\ng.Takes \"text\"", "2: UnsupportedOperationException"},
  };
  for (const auto& c : cases) {
    auto o = RunBasic(c.text);
    EXPECT_EQ(o.status, 1) << c.text;
    EXPECT_EQ(o.error.rfind(c.error, 0), 0u) << c.text << "\n" << o.error;
  }
}

// Deep recursion on a small stack ends in an exception of the program,
// not in a crash: the evaluator watches the stack it has left as well as
// the depth of its calls, whichever runs out first.
TEST(Interpreter, DeepRecursionOnASmallStackIsAnError) {
  // Small, but room for the sanitizers' own thread data.
  const size_t kStack = 2 * 1024 * 1024;
  // pthread passes the thread a single pointer, so the outcome travels through this struct. It
  // lives on the test's own stack and is read only after pthread_join, when the thread has
  // finished writing it.
  struct Job {
    basictest::Outcome outcome;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  pthread_t thread;
  // The lambda captures nothing, which lets it convert to the plain function pointer
  // pthread_create takes; the job arrives through its argument instead.
  auto body = [](void* p) -> void* {
    static_cast<Job*>(p)->outcome =
        RunBasic("Function Down(n As Integer) As Integer\nIf n = 0 Then Return 0\nReturn 1 + Down(n - 1)\nEnd Function\n"
                 "Print Down(10)\nPrint Down(100000)");
    return nullptr;
  };
  // Has to be an ASSERT: joining a thread that was not created is undefined.
  ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.outcome.status, 1);
  // Down(10) has to succeed first, which shows that ordinary recursion fits the small stack and
  // the error comes from the depth of the second call.
  EXPECT_EQ(job.outcome.out, "10\n");
  EXPECT_NE(job.outcome.error.find("StackOverflowException"), std::string::npos) << job.outcome.error;
}

// The same on the process's main thread, whose stack grows to the stack
// limit: nesting that outgrows it is an error of the program, wherever the
// limit lies.
TEST(Interpreter, DeepNestingOnTheMainThreadIsAnError) {
  // Builds "1 + (1 + ( ... Down(n - 1) ... ))" with 150 levels, so that each call uses far more of
  // the evaluator's stack than a plain one.
  std::string nested;
  for (int i = 0; i < 150; ++i) nested += "1 + (";
  nested += "Down(n - 1)";
  // Has to close as many parentheses as the loop opened; otherwise the program would end as a
  // source error with status 2.
  nested += std::string(150, ')');
  // Each call with n above 0 adds 150 and Down(0) adds nothing, so Down(1) prints 150. Down(999)
  // would need 999 * 150 = 149850 nested additions on top of its calls.
  const basictest::Outcome outcome = RunBasic("Function Down(n As Integer) As Integer\nIf n = 0 Then Return 0\nReturn " +
                                              nested + "\nEnd Function\nPrint Down(1)\nPrint Down(999)");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "150\n");
  EXPECT_NE(outcome.error.find("StackOverflowException"), std::string::npos) << outcome.error;
}

}  // namespace
