// References the program holds are dropped on every way out, each object's
// destructor running once; and a signal stops the program where it is.
#include <gtest/gtest.h>

#include <csignal>

#include "BasicSupport.h"
#include "runtime/basic/Interpreter.h"
#include "runtime/host/PluginHost.h"

namespace {

using basictest::LiveObjects;
using basictest::RunBasic;

class Release : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(basictest::HavePlugin());
    before_ = LiveObjects();
  }
  void TearDown() override { EXPECT_EQ(LiveObjects(), before_) << "every object released"; }
  size_t before_ = 0;
};

// Destroyed and Constructed count the test plug-in's Gadget destructor and
// constructor calls; the programs print differences from their start.
const char* kCounters =
    "Dim made0 As Integer = Constructed\nDim gone0 As Integer = Destroyed\n"
    "Function Made As Integer\nReturn Constructed - made0\nEnd Function\n"
    "Function Gone As Integer\nReturn Destroyed - gone0\nEnd Function\n";

TEST_F(Release, ObjectsGoWhenTheirLastReferenceGoes) {
  struct Case {
    const char* text;
    const char* out;
  } cases[] = {
      // A temporary goes at the end of its statement.
      {"Print MakeGadget.Count\nPrint Gone", "0\n1\n"},
      // Reassigning a variable releases what it held.
      {"Dim g As Gadget = MakeGadget\nDim h As Gadget = g\ng = Nil\nPrint Gone\nh = MakeGadget\nPrint Gone", "0\n1\n"},
      // A block's variables go when the block ends.
      {"If True Then\nDim g As New Gadget\nPrint Gone\nEnd If\nPrint Gone", "0\n1\n"},
      {"For i As Integer = 1 To 3\nDim g As Gadget = MakeGadget\nNext\nPrint Made & \" \" & Gone", "3 3\n"},
      // A Sub's locals and parameters go when it returns; the caller's stays.
      {"Sub Use(p As Gadget)\nDim q As Gadget = MakeGadget\nEnd Sub\nDim g As Gadget = MakeGadget\nUse g\nPrint Gone\nUse g\n"
       "Print Gone",
       "1\n2\n"},
      // A Part holds a reference to its Gadget until the Part goes.
      {"Dim p As Part = MakeGadget.MakePart(3)\nPrint Gone\np = Nil\nPrint Gone & \" \" & PartsDestroyed", "0\n1"},
      // The selector of a Select Case is let go after the cases.
      {"Select Case MakeGadget\nCase Nil\nPrint \"nil\"\nCase Else\nPrint Gone\nEnd Select\nPrint Gone", "0\n1\n"},
  };
  for (const auto& c : cases) {
    auto o = RunBasic(std::string(kCounters) + c.text);
    EXPECT_EQ(o.status, 0) << c.text << "\n" << o.error;
    EXPECT_EQ(o.out.rfind(c.out, 0), 0u) << c.text << "\n" << o.out;
  }
}

TEST_F(Release, TheEndOfTheProgramReleasesEverything) {
  auto o = RunBasic(std::string(kCounters) +
               "Dim a As Gadget = MakeGadget\nDim b As Gadget = a\nDim p As Part = a.MakePart(1)\n"
               "Dim m As MemoryBlock = a.Block(16)\na.Store = m\nPrint Gone");
  EXPECT_EQ(o.status, 0) << o.error;
  EXPECT_EQ(o.out, "0\n");
  // The program's own block has ended: its variables went with it, the
  // block held by a.Store with a.
  EXPECT_EQ(o.liveBeforeRelease, before_);
}

TEST_F(Release, AnErrorKeepsReferencesUntilItIsReportedThenDropsThem) {
  // The error is inside a Sub two calls deep, with objects in every frame.
  auto o = RunBasic(std::string(kCounters) +
               "Sub Inner(g As Gadget)\nDim m As New MemoryBlock(4)\nPrint m.Long(2)\nEnd Sub\n"
               "Sub Outer\nDim g As Gadget = MakeGadget\nInner g\nEnd Sub\n"
               "Dim top As New Gadget\nOuter");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.error.rfind("11: OutOfBoundsException", 0), 0u) << o.error;
  // Both gadgets and the block were still held when the error came.
  EXPECT_GE(o.liveBeforeRelease, before_ + 3);
  // TearDown: all gone after the release.
}

TEST_F(Release, EachDestructorRunsOnce) {
  // Twenty gadgets made and dropped in every way: each destructor once,
  // the last one at the release.
  auto o = RunBasic(std::string(kCounters) +
               "Dim keep As Gadget\nFor i As Integer = 1 To 10\nDim g As Gadget = MakeGadget\nkeep = g\n"
               "Dim p As Part = g.MakePart(i)\nPrint MakeGadget.Add(0) = 0\nNext\nPrint Made & \" \" & Gone\nPrint Destroyed");
  EXPECT_EQ(o.status, 0) << o.error;
  auto lines = o.out.substr(o.out.find("20 19\n"));
  ASSERT_EQ(lines.rfind("20 19\n", 0), 0u) << o.out;  // keep holds the last
  int destroyed = std::stoi(lines.substr(6));
  auto after = RunBasic("Print Destroyed");
  EXPECT_EQ(std::stoi(after.out), destroyed + 1);
}

TEST_F(Release, ASignalStopsTheProgramAtItsNextCheck) {
  std::atomic<int> signal{SIGTERM};
  // A loop notices it at its next turn.
  auto o = RunBasic("Dim n As Integer\nWhile True\nn = n + 1\nWend", &signal);
  EXPECT_EQ(o.status, 128 + SIGTERM);
  EXPECT_EQ(o.error, "2: interrupted");

  // A call notices it on entry, a plug-in call when it returns.
  signal = SIGINT;
  o = RunBasic("Sub Again\nAgain\nEnd Sub\nPrint 1\nAgain", &signal);
  EXPECT_EQ(o.status, 128 + SIGINT);
  EXPECT_EQ(o.error, "5: interrupted");
  EXPECT_EQ(o.out, "1\n");
  o = RunBasic("Print 1\nDim g As Gadget = MakeGadget\nPrint 2", &signal);
  EXPECT_EQ(o.status, 128 + SIGINT);
  EXPECT_EQ(o.error, "2: interrupted");
  EXPECT_EQ(o.out, "1\n");
}

TEST_F(Release, ASignalDuringAPluginCallStopsTheProgramWhenTheCallReturns) {
  std::atomic<int> signal{0};
  int yields = 0;
  // The yield hook raises the interrupt from inside the plug-in's Tick; the
  // host holds it until Tick returns.
  qjv::PluginHost::Instance().SetYieldHook([&] {
    ++yields;
    if (signal) throw qjv::basic::Interrupted{signal.load(), {}};
  });
  auto o = RunBasic("Dim g As New Gadget\ng.Tick\nPrint \"ticked\"\ng.Tick");
  EXPECT_EQ(o.status, 0) << o.error;
  EXPECT_EQ(o.out, "ticked\n");
  // The gadget's destructor yields too, during the release: that
  // interrupt goes nowhere.
  signal = SIGINT;
  o = RunBasic("Dim g As New Gadget\nPrint \"start\"\ng.Tick\nPrint \"not reached\"");
  qjv::PluginHost::Instance().SetYieldHook(nullptr);
  EXPECT_EQ(o.status, 128 + SIGINT);
  EXPECT_EQ(o.error, "3: interrupted");
  EXPECT_EQ(o.out, "start\n");
  EXPECT_GE(yields, 5);
}

}  // namespace
