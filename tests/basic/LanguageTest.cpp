// Arrays, exceptions a program handles, Args and Sleep: small programs with
// what they print, their status and the error that stops them.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "BasicSupport.h"
#include "runtime/basic/Checker.h"
#include "runtime/basic/Interpreter.h"
#include "runtime/basic/Parser.h"
#include "runtime/host/PluginHost.h"

namespace {

using basictest::RunBasic;

// One program and what it must give. Rows for programs that run to their end leave out the last
// two fields.
struct Case {
  const char* what;
  const char* text;
  const char* out;
  int status = 0;
  const char* error = "";  // the start of the error: "LINE: Kind..." or "LINE:COL: message"
};

// Runs the rows from begin up to, but not including, end. The checks are EXPECT, so a row that
// fails does not keep later rows from running, and the trace names the row at fault.
void Expect(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->what);
    auto o = RunBasic(c->text);
    EXPECT_EQ(o.status, c->status) << c->text << "\n" << o.error;
    EXPECT_EQ(o.out, c->out) << c->text;
    // Searching backwards from position 0 can match only at the start, so the result is 0 just
    // when the error begins with the expected text. A row can thus give "2: OutOfBoundsException"
    // and leave the rest of the message free.
    EXPECT_EQ(o.error.rfind(c->error, 0), 0u) << c->text << "\n" << o.error;
  }
}

// The number in Dim and Redim is the last index, not the count: Dim a(3) has four elements and a
// bound of -1 means none. A bound below -1, like an index outside the array, stops the run with
// status 1, and what was printed before it stays in the output.
TEST(Arrays, ElementsBoundsAndMethods) {
  // In the Redim row, a(0) = 7 and a(2) = 9 survive growth to bound 4 and the new a(4) is 0, which
  // prints 790. In the Insert row, index 4 equals the count of a, b, c, d, so "e" goes at the end;
  // one further would be out of bounds. IndexOf("C") gives 2 because text is compared without
  // regard to case. Removing 0 and then 3 takes "a" and "e", leaving b, c, d and the output bd2.
  static const Case cases[] = {
      {"Dim a(3) is four elements with starting values",
       "Dim a(3) As Integer\nDim s(1) As String\nPrint UBound(a) & \" \" & a(0) & a(3) & \"|\" & s(1) & \"|\"",
       "3 00||\n"},
      {"elements are assigned and read back",
       "Dim a(2) As Double\na(0) = 1\na(2) = a(0) + 0.5\nPrint a(2)\nPrint a.Ubound", "1.5\n2\n"},
      {"Dim a() is empty", "Dim names() As String\nPrint UBound(names)", "-1\n"},
      {"Dim a(-1) is empty too", "Dim a(-1) As Integer\nPrint UBound(a)", "-1\n"},
      {"a computed bound", "Dim n As Integer = 2\nDim a(n * 2) As Boolean\nPrint UBound(a)", "4\n"},
      {"Redim keeps the values it can",
       "Dim a(2) As Integer\na(0) = 7\na(2) = 9\nRedim a(4)\nPrint a(0) & a(2) & a(4)\nRedim a(1)\n"
       "Print UBound(a) & \" \" & a(0)\nRedim a(-1)\nPrint UBound(a)",
       "790\n1 7\n-1\n"},
      {"Append, Insert, Remove, IndexOf",
       "Dim a() As String\na.Append \"b\"\na.Append \"d\"\na.Insert 0, \"a\"\na.Insert 2, \"c\"\na.Insert 4, \"e\"\n"
       "For Each s As String In a\nPrint s\nNext\nPrint a.IndexOf(\"C\") & \" \" & a.IndexOf(\"z\")\n"
       "a.Remove 0\na.Remove 3\nPrint a(0) & a(UBound(a)) & UBound(a)",
       "a\nb\nc\nd\ne\n2 -1\nbd2\n"},
      {"IndexOf finds numbers by value",
       "Dim a() As Double\na.Append 1.5\na.Append 2\nPrint a.IndexOf(2) & a.IndexOf(2.5)", "1-1\n"},
      {"an array is shared, not copied",
       "Dim a(1) As Integer\nDim b() As Integer = a\nb(0) = 5\nb.Append 6\nPrint a(0) & \" \" & UBound(a)", "5 2\n"},
      {"arrays as parameters and results",
       "Function Squares(n As Integer) As Integer()\nDim r() As Integer\nFor i As Integer = 1 To n\nr.Append i * i\nNext\n"
       "Return r\nEnd Function\nFunction Sum(v() As Integer) As Integer\nDim t As Integer\nFor Each x As Integer In v\n"
       "t = t + x\nNext\nReturn t\nEnd Function\nSub Grow(v() As Integer)\nv.Append 100\nEnd Sub\n"
       "Dim s() As Integer = Squares(3)\nPrint Sum(s)\nGrow s\nPrint Sum(s) & \" \" & UBound(s)",
       "14\n114 3\n"},
      {"For Each converts between Integer and Double",
       "Dim a() As Double\na.Append 2.7\nFor Each i As Integer In a\nPrint i\nNext\nDim b(0) As Integer\nb(0) = 3\n"
       "Dim d As Double\nFor Each d In b\nPrint d / 2\nNext",
       "2\n1.5\n"},
      {"Exit For leaves a For Each",
       "Dim a() As Integer\nFor i As Integer = 1 To 5\na.Append i\nNext\nFor Each x As Integer In a\nIf x = 3 Then Exit For\n"
       "Print x\nNext",
       "1\n2\n"},
      {"an element past the end", "Dim a(3) As Integer\nPrint \"before\"\nPrint a(4)", "before\n", 1,
       "3: OutOfBoundsException: a(4) is outside the array: its indices run from 0 to 3"},
      {"a negative index", "Dim a(3) As Integer\na(-1) = 2", "", 1, "2: OutOfBoundsException"},
      {"any index of an empty array", "Dim a() As String\nPrint a(0)", "", 1,
       "2: OutOfBoundsException: a(0) is outside the array: it has no elements"},
      {"Remove past the end", "Dim a(1) As Integer\na.Remove 2", "", 1, "2: OutOfBoundsException"},
      {"Insert beyond one past the end", "Dim a(1) As Integer\na.Insert 3, 1", "", 1, "2: OutOfBoundsException"},
      {"a bound below -1", "Dim n As Integer = -2\nDim a(n) As Integer", "", 1, "2: OutOfBoundsException"},
      {"Redim below -1", "Dim a() As Integer\nRedim a(-5)", "", 1, "2: OutOfBoundsException"},
  };
  Expect(std::begin(cases), std::end(cases));
}

// These programs are refused before they run, hence status 2 and no output. The error carries a
// column as well as a line, and it points at the offending part: in a(0) = "x" the string begins
// at column 8, not the statement's column 1.
TEST(Arrays, CheckedBeforeTheyRun) {
  static const Case cases[] = {
      {"an element of the wrong type", "Dim a(1) As Integer\na(0) = \"x\"", "", 2, "2:8: type mismatch"},
      {"an index that is no number", "Dim a(1) As Integer\nPrint a(\"x\")", "", 2, "2:9: type mismatch: the index"},
      {"two indices", "Dim a(1) As Integer\nPrint a(0, 1)", "", 2, "2:7: an element of 'a' takes one index"},
      {"Append of the wrong type", "Dim a() As String\na.Append 1", "", 2, "2:10: type mismatch: the element"},
      {"an unknown member", "Dim a() As String\na.Sort", "", 2, "2:3: String() has no member 'Sort'"},
      {"UBound of a number", "Print UBound(3)", "", 2, "1:14: type mismatch: argument 1 of 'UBound' expects an array"},
      {"For Each over a number", "For Each x As Integer In 5\nNext", "", 2, "1:26: For Each goes through an array"},
      {"For Each into a variable of another type", "Dim a() As String\nFor Each x As Integer In a\nNext", "", 2,
       "2:10: type mismatch: 'x' is Integer, the elements are String"},
      {"an array for a plain parameter", "Sub S(n As Integer)\nEnd Sub\nDim a() As Integer\nS a", "", 2,
       "4:3: type mismatch: argument 1 ('n') of 'S' expects Integer, not Integer()"},
      {"arrays of other elements", "Dim a() As Integer\nDim b() As Double = a", "", 2, "2:21: type mismatch"},
      {"an array in arithmetic", "Dim a() As Integer\nPrint a + 1", "", 2, "2:9: type mismatch: '+' cannot combine Integer()"},
      {"an initial value with a bound", "Dim a(2) As Integer = 1", "", 2, "1:23: an array with a size cannot be given an initial value"},
      {"an array is never Nil", "Dim a() As Integer\na = Nil", "", 2, "2:5: type mismatch"},
      {"Redim of what is no array", "Dim n As Integer\nRedim n(3)", "", 2, "2:7: Redim needs an array variable, not Integer"},
  };
  Expect(std::begin(cases), std::end(cases));
}

// Checks when elements are released as well as that they are. Each program tags its gadgets
// through Made(n), so the trail shows which went and in what order.
TEST(Arrays, ObjectsInAnArrayGoWithItInOrder) {
  ASSERT_TRUE(basictest::HavePlugin());
  // Counted first and compared at the end, so the test does not depend on there being no host
  // objects alive beforehand.
  size_t before = basictest::LiveObjects();
  // DestroyedTrail ends with the last digit of each destroyed gadget's
  // Count, in the order the gadgets went.
  const char* kMake =
      "Function Made(n As Integer) As Gadget\nDim g As Gadget = MakeGadget\ng.Fill n, 0, &c000000\nReturn g\nEnd Function\n";
  // The trail carries on from one program to the next, so each row takes Mod 10, 100 or 1000 to
  // see only its own last digits. In the Redim row, Remove 1 drops gadget 2, Redim a(0) drops 3, 4
  // and 5 (345), and a = b drops gadget 1. In the For Each row, a loop variable still holding
  // gadget 2 would keep it alive through a = b, and the trail could not end in 12.
  static const Case cases[] = {
      {"an array's elements go first to last when the array goes",
       "Sub Fill3\nDim a() As Gadget\nFor i As Integer = 1 To 3\na.Append Made(i)\nNext\nEnd Sub\nFill3\n"
       "Print DestroyedTrail Mod 1000",
       "123\n"},
      {"Redim cuts off from the first to the last",
       "Dim a() As Gadget\nFor i As Integer = 1 To 5\na.Append Made(i)\nNext\na.Remove 1\nPrint DestroyedTrail Mod 10\n"
       "Redim a(0)\nPrint DestroyedTrail Mod 1000\nDim b() As Gadget\na = b\nPrint DestroyedTrail Mod 10",
       "2\n345\n1\n"},
      {"a For Each variable lets go of its last element when the loop ends",
       "Dim a() As Gadget\na.Append Made(1)\na.Append Made(2)\nFor Each g As Gadget In a\nNext\nDim b() As Gadget\n"
       "a = b\nPrint DestroyedTrail Mod 100",
       "12\n"},
      {"an element replaced goes at once",
       "Dim a(0) As Gadget\na(0) = Made(4)\na(0) = Nil\nPrint DestroyedTrail Mod 10", "4\n"},
      {"the program's arrays go at the end, elements in order", "Dim a() As Gadget\na.Append Made(8)\na.Append Made(9)",
       ""},
  };
  // Expect is not used because each text needs Made put in front of it. The last row prints
  // nothing: its gadgets go only in the release after the run, so it must stay last for the check
  // below to find their digits.
  for (const Case* c = std::begin(cases); c != std::end(cases); ++c) {
    SCOPED_TRACE(c->what);
    auto o = RunBasic(std::string(kMake) + c->text);
    EXPECT_EQ(o.status, c->status) << o.error;
    EXPECT_EQ(o.out, c->out);
  }
  // The last program's release: 8 then 9.
  auto o = RunBasic("Print DestroyedTrail Mod 100");
  // A new program can read this because the trail belongs to the plug-in and outlives each run.
  // This program makes no gadgets, so the last two digits are still 8 and 9.
  EXPECT_EQ(o.out, "89\n");
  EXPECT_EQ(basictest::LiveObjects(), before) << "every object released";
}

// Covers which Catch is chosen, when Finally runs, and what an exception keeps on its way out. An
// exception that nothing catches ends the program with status 1, after any Finally it passes.
TEST(Exceptions, TryCatchFinally) {
  static const Case cases[] = {
      {"a Catch of the class takes the exception",
       "Dim a(1) As Integer\nTry\nPrint a(5)\nPrint \"not reached\"\nCatch e As OutOfBoundsException\n"
       "Print \"caught: \" & e.Message\nEnd Try\nPrint \"after\"",
       "caught: a(5) is outside the array: its indices run from 0 to 1\nafter\n"},
      {"Catch alone and RuntimeException take every class",
       "Dim z As Integer\nTry\nPrint 1 \\ z\nCatch\nPrint \"any\"\nEnd Try\nTry\nDim m As MemoryBlock\nPrint m.Size\n"
       "Catch e As RuntimeException\nPrint e.Message\nEnd Try",
       "any\n'm' is Nil (using 'Size')\n"},
      {"the first Catch that fits runs",
       "Try\nRaise New NilObjectException\nCatch e As OutOfBoundsException\nPrint \"bounds\"\nCatch e As NilObjectException\n"
       "Print \"nil\"\nCatch e As RuntimeException\nPrint \"any\"\nEnd Try",
       "nil\n"},
      {"a Catch that does not fit lets the exception on, Finally first",
       "Try\nRaise New NilObjectException(\"gone\")\nCatch e As OutOfBoundsException\nPrint \"bounds\"\nFinally\n"
       "Print \"finally\"\nEnd Try\nPrint \"not reached\"",
       "finally\n", 1, "2: NilObjectException: gone"},
      {"Finally on every way out",
       "Function F(k As Integer) As String\nFor i As Integer = 1 To 2\nTry\nIf k = 1 Then Return \"returned\"\n"
       "If k = 2 Then Exit For\nIf k = 3 Then Raise New OutOfBoundsException(\"three\")\nCatch e As OutOfBoundsException\n"
       "Print \"  caught \" & e.Message\nFinally\nPrint \"  finally \" & k & \" turn \" & i\nEnd Try\nNext\n"
       "Return \"ended\"\nEnd Function\nFor k As Integer = 0 To 3\nPrint F(k)\nNext",
       "  finally 0 turn 1\n  finally 0 turn 2\nended\n  finally 1 turn 1\nreturned\n  finally 2 turn 1\nended\n"
       "  caught three\n  finally 3 turn 1\n  caught three\n  finally 3 turn 2\nended\n"},
      {"nested Try: the inner Finally, then the outer Catch, then its Finally",
       "Try\nTry\nRaise New TypeMismatchException(\"deep\")\nFinally\nPrint \"inner finally\"\nEnd Try\n"
       "Print \"not reached\"\nCatch e As TypeMismatchException\nPrint \"outer caught \" & e.Message\nFinally\n"
       "Print \"outer finally\"\nEnd Try",
       "inner finally\nouter caught deep\nouter finally\n"},
      {"an exception in a Catch goes out, after the Finally",
       "Try\nTry\nRaise New NilObjectException\nCatch\nRaise New OutOfBoundsException(\"second\")\nFinally\n"
       "Print \"finally\"\nEnd Try\nCatch e As RuntimeException\nPrint e.Message\nEnd Try",
       "finally\nsecond\n"},
      {"an exception from a Sub several calls deep",
       "Sub C(n As Integer)\nDim x As Integer = 10 \\ n\nEnd Sub\nSub B(n As Integer)\nC n\nEnd Sub\n"
       "Try\nB 0\nCatch e As DivisionByZeroException\nPrint \"caught \" & e.Message\nEnd Try\nB 5\nPrint \"calls still work\"",
       "caught integer division by zero\ncalls still work\n"},
      {"re-raising keeps the exception and the line it began at",
       "Sub Check(n As Integer)\nIf n < 0 Then Raise New OutOfBoundsException(\"negative\")\nEnd Sub\n"
       "Try\nCheck -1\nCatch e As OutOfBoundsException\nPrint \"logged \" & e.Message\nRaise e\nEnd Try",
       "logged negative\n", 1, "2: OutOfBoundsException: negative"},
      {"a caught exception is the same object",
       "Dim kept As NilObjectException\nTry\nRaise New NilObjectException\nCatch e As NilObjectException\nkept = e\n"
       "e.Message = \"changed\"\nEnd Try\nPrint kept.Message & \" \" & (kept Is Nil)",
       "changed False\n"},
      {"an exception made, raised later",
       "Dim e As New UnsupportedOperationException\ne.Message = \"not today\"\nPrint \"made\"\nRaise e", "made\n", 1,
       "4: UnsupportedOperationException: not today"},
      {"without a message the class alone", "Raise New StackOverflowException", "", 1, "1: StackOverflowException"},
      {"an exception as a subclass goes where RuntimeException is expected",
       "Sub Report(e As RuntimeException)\nPrint e.Message\nEnd Sub\nReport New NilObjectException(\"n\")", "n\n"},
      {"Raise of a Nil exception", "Dim e As NilObjectException\nRaise e", "", 1, "2: NilObjectException"},
      {"Return in a Finally wins",
       "Function F As Integer\nTry\nRaise New NilObjectException\nFinally\nReturn 7\nEnd Try\nEnd Function\nPrint F", "7\n"},
  };
  Expect(std::begin(cases), std::end(cases));
}

// Mistakes in Try, Catch and Raise found without running the program, so the status is 2 even
// where no exception could occur.
TEST(Exceptions, CheckedBeforeTheyRun) {
  static const Case cases[] = {
      {"Raise of a value that is no exception", "Raise 5", "", 2, "1:7: Raise needs an exception, not Integer"},
      {"Catch of a type that is no exception", "Try\nCatch e As Integer\nEnd Try", "", 2, "2:12: Catch takes an exception class"},
      {"the Catch variable lives in its Catch", "Try\nCatch e As RuntimeException\nEnd Try\nPrint e.Message", "", 2,
       "4:7: undeclared name 'e'"},
      {"a member exceptions lack", "Dim e As New NilObjectException\nPrint e.Reason", "", 2,
       "2:9: NilObjectException has no member 'Reason'"},
      {"a subclass from its parent", "Dim r As New RuntimeException\nDim n As NilObjectException = r", "", 2,
       "2:31: type mismatch"},
      {"Catch after Finally", "Try\nFinally\nCatch\nEnd Try", "", 2, "3:1: 'Catch' cannot follow 'Finally'"},
      {"no End Try", "Try\nPrint 1\n", "", 2, "1:1: this Try has no 'End Try' (the file ends at line 3)"},
  };
  Expect(std::begin(cases), std::end(cases));
}

// An exception leaving several calls must release the locals of each one before the Catch body
// runs, not when the program ends.
TEST(Exceptions, ObjectsLeftByACaughtExceptionGoAtOnce) {
  // MakeGadget and Destroyed come from the plug-in, so without it the program could not pass the
  // checker; ASSERT ends the test here instead.
  ASSERT_TRUE(basictest::HavePlugin());
  size_t before = basictest::LiveObjects();
  // Deep 3 calls itself with 2, 1 and 0, so four gadgets exist when the innermost call raises, and
  // held makes five. The first Print is inside the Catch and already shows 5; the second shows
  // that none is left to go later. Subtracting gone0 removes what earlier programs destroyed.
  auto o = RunBasic(
      "Dim gone0 As Integer = Destroyed\n"
      "Sub Deep(n As Integer)\nDim g As Gadget = MakeGadget\nIf n = 0 Then Raise New NilObjectException\nDeep n - 1\nEnd Sub\n"
      "Try\nDim held As Gadget = MakeGadget\nDeep 3\nCatch\nPrint Destroyed - gone0\nEnd Try\nPrint Destroyed - gone0");
  EXPECT_EQ(o.status, 0) << o.error;
  EXPECT_EQ(o.out, "5\n5\n") << "the four Subs' gadgets and the Try's own";
  EXPECT_EQ(basictest::LiveObjects(), before);
}

// Args: the words after the program's name on qjv's command line.
TEST(Args, AreAnArrayOfStrings) {
  // Takes the steps one by one because RunBasic has no parameter for arguments. The program has to
  // be parsed and checked before an interpreter is made for it.
  auto program = qjv::basic::Parse(
      "Print UBound(Args)\nFor Each a As String In Args\nPrint \"[\" & a & \"]\"\nNext\n"
      "Sub S\nPrint Args(0)\nEnd Sub\nS\n");
  qjv::basic::Check(program, qjv::basic::HostCatalog());
  // Declared before the interpreter that writes to it, so it is destroyed after it.
  std::ostringstream out;
  qjv::basic::Interpreter interpreter(program, out);
  // Set before Run so the program sees them from its first line. The words arrive whole: the one
  // with a space is not split and the empty one keeps its place, giving three elements and a
  // UBound of 2. Sub S then reads Args(0), which shows the array is visible inside a Sub too.
  interpreter.SetArguments({"800 600", "", "-x"});
  interpreter.Run();
  interpreter.ReleaseAll();
  EXPECT_EQ(out.str(), "2\n[800 600]\n[]\n[-x]\n800 600\n");
  // None given: an empty array; a declaration of the name hides it.
  EXPECT_EQ(RunBasic("Print UBound(Args)").out, "-1\n");
  // Names ignore case, so declaring args hides Args.
  EXPECT_EQ(RunBasic("Dim args As Integer = 3\nPrint args").out, "3\n");
}

TEST(Sleep, WaitsAndEndsAtASignal) {
  // Sleep counts in milliseconds and Microseconds in millionths of a second, so Sleep 50 must take
  // at least 50000. Only a lower limit is checked, since a busy machine may wake later. Zero and
  // negative times must let the program go on to Print 1.
  auto o = RunBasic("Dim t As Double = Microseconds\nSleep 50\nPrint Microseconds - t >= 50000\nSleep 0\nSleep -5\nPrint 1");
  EXPECT_EQ(o.out, "True\n1\n") << o.error;
  // A signal already received ends a long sleep at once.
  std::atomic<int> interrupt{SIGINT};
  // A steady clock, so a change to the system time during the test cannot distort the measured
  // span.
  auto started = std::chrono::steady_clock::now();
  o = RunBasic("Print 1\nSleep 60000\nPrint 2", &interrupt);
  // Half of the 60 seconds asked for: loose enough for a slow machine, yet impossible to meet if
  // the sleep ran its full length.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  // Signals are reported as 128 plus their number, so SIGINT, which is 2, gives 130 and cannot be
  // confused with statuses 1 and 2.
  EXPECT_EQ(o.status, 128 + SIGINT);
  EXPECT_EQ(o.error, "2: interrupted");
  EXPECT_EQ(o.out, "1\n");
}

}  // namespace
