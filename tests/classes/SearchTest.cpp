// Resolution numbering, counts and searches, on the worked example's list
// and on small lists that show one rule each.
#include <cstring>
#include <functional>

#include "ClassesTest.h"

namespace classtest {
namespace {

using SearchRuleTest = ClassesTest;

// Each test here starts with the worked example loaded and platform mode 10 current, so the
// current pair is entry 4 at 16 bits. The SearchRuleTest tests get no such screen and must call
// Start themselves before GetDisplay.
class SearchTest : public ClassesTest {
 protected:
  void SetUp() override { Start(json::array({Screen(ExampleModes(), 10)})); }
};

TEST_F(SearchTest, WorkedExampleListHasSixEntriesInPlatformOrder) {
  Held d = GetDisplay(0);
  Display* display = DisplayOf(d);
  // An assertion that stops the test, since the loop below indexes modeList up to 5.
  ASSERT_EQ(display->modeCount, 6u);
  // Columns are width, height, whole Hz and the depths mask. The mask is the sum of the depths
  // offered, each depth being its own bit: 56 is 8 + 16 + 32, and 48 is 16 + 32.
  const UInt32 expected[6][4] = {{640, 480, 60, 56}, {640, 480, 75, 48}, {800, 600, 60, 56},
                                 {1024, 640, 60, 32}, {960, 720, 60, 48}, {1024, 768, 60, 32}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const RLInfo& e = display->modeList[i];
    EXPECT_EQ(e.width, expected[i][0]);
    EXPECT_EQ(e.height, expected[i][1]);
    // The rate is fixed point with 16 fraction bits, so the shift leaves the whole Hz.
    EXPECT_EQ(e.refreshRate >> 16, expected[i][2]);
    EXPECT_EQ(e.depths, expected[i][3]);
    EXPECT_EQ(e.isSafe, i == 5 ? 0 : 1);
  }
}

TEST_F(SearchTest, WorkedExampleCounts) {
  Held d = GetDisplay(0);
  // Without a depth the count is of entry and depth pairs: 3 + 2 + 3 + 1 + 2 + 1 = 12. The safe
  // count loses only the single pair of entry 5.
  EXPECT_EQ(ResolutionCount(d, false), 12);
  EXPECT_EQ(ResolutionCount(d, true), 11);
  struct Case {
    int depth;
    bool safe;
    int32_t count;
  } cases[] = {
      {32, false, 6}, {16, true, 4}, {8, false, 2},
      {24, false, 4},               // a mask: entries offering 8 or 16, each once
      {0, false, 0}, {-1, false, 6},  // every entry with any depth
      {32 + 65536, false, 6},       // only the low 16 bits count
  };
  // With a depth the count is of entries whose mask shares a bit with it, not of pairs. So 16 with
  // the safe flag gives 4, entries 0, 1, 2 and 4, and -1 has every bit set yet gives 6 rather than
  // 12.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    EXPECT_EQ(ResolutionCount(d, c.depth, c.safe), c.count);
  }
}

// Every lookup of the example: its result, the number it reports, and the
// list entry it copies (-1: nothing found, out-parameters untouched).
TEST_F(SearchTest, WorkedExampleLookups) {
  Held d = GetDisplay(0);
  Display& display = *DisplayOf(d);
  using Call = std::function<SInt16(Display&, RLInfo*, SInt16*)>;
  // The result is the depth found, or -1 for a failed lookup; num is the resolution number
  // expected in the out-parameter.
  struct Case {
    const char* what;
    Call call;
    SInt16 result, num;
    int entry;
  };
  // A lookup by number has no number to report, so the wrapper stores its own argument. That is
  // why the failing rows for 12 and -1 expect that number back instead of the -7 the failing
  // searches leave.
  auto number = [](SInt16 n) {
    return [n](Display& x, RLInfo* info, SInt16* num) {
      *num = n;
      return x.GetResolutionSwitchInfo(n, info);
    };
  };
  // Numbers run through the entries in order, and within an entry from the lowest depth up: entry
  // 0 owns 0 to 2, entry 1 owns 3 and 4, entry 2 owns 5 to 7, entry 3 owns 8, entry 4 owns 9 and
  // 10, entry 5 owns 11. At 640 x 480 the 75 Hz entry beats the 60 Hz one, hence number 3 for 16
  // bits. The largest safe 32-bit entry is 1024 x 640 although 960 x 720 has more pixels (691200
  // against 655360), so pixel count does not decide it.
  const Case cases[] = {
      {"number 4", number(4), 32, 4, 1},
      {"number 9", number(9), 16, 9, 4},
      {"number 0", number(0), 8, 0, 0},
      {"number 11", number(11), 32, 11, 5},
      {"number 12", number(12), -1, 12, -1},
      {"number -1", number(-1), -1, -1, -1},
      {"best 640x480 16 safe",
       [](Display& x, RLInfo* i, SInt16* n) { return x.GetBestResolutionSwitchInfo(640, 480, 16, true, i, n); }, 16, 3,
       1},
      {"best 900x600 32",
       [](Display& x, RLInfo* i, SInt16* n) { return x.GetBestResolutionSwitchInfo(900, 600, 32, false, i, n); }, 32,
       8, 3},
      {"best 2000x480 32",
       [](Display& x, RLInfo* i, SInt16* n) { return x.GetBestResolutionSwitchInfo(2000, 480, 32, false, i, n); }, -1,
       -7, -1},
      {"best 640x480 any depth safe",
       [](Display& x, RLInfo* i, SInt16* n) { return x.GetBestResolutionSwitchInfo(640, 480, true, i, n); }, 32, 4, 1},
      {"best exactly 1024x768 32",
       [](Display& x, RLInfo* i, SInt16* n) { return x.GetBestResolutionSwitchInfo(1024, 768, 32, false, i, n); }, 32,
       11, 5},
      {"best depth 0",
       [](Display& x, RLInfo* i, SInt16* n) { return x.GetBestResolutionSwitchInfo(0, 0, 0, false, i, n); }, -1, -7,
       -1},
      {"best negative width",
       [](Display& x, RLInfo* i, SInt16* n) { return x.GetBestResolutionSwitchInfo(-1, 480, false, i, n); }, -1, -7,
       -1},
      {"largest 32",
       [](Display& x, RLInfo* i, SInt16* n) { return x.GetLargestResolutionSwitchInfo(32, false, i, n); }, 32, 11, 5},
      {"largest 32 safe",
       [](Display& x, RLInfo* i, SInt16* n) { return x.GetLargestResolutionSwitchInfo(32, true, i, n); }, 32, 8, 3},
      {"largest 16 safe",
       [](Display& x, RLInfo* i, SInt16* n) { return x.GetLargestResolutionSwitchInfo(16, true, i, n); }, 16, 9, 4},
      {"largest any depth",
       [](Display& x, RLInfo* i, SInt16* n) { return x.GetLargestResolutionSwitchInfo(false, i, n); }, 32, 11, 5},
      {"largest depth 0",
       [](Display& x, RLInfo* i, SInt16* n) { return x.GetLargestResolutionSwitchInfo(0, false, i, n); }, -1, -7, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RLInfo info;
    // A recognisable fill, so that a failed search writing even part of the record shows up in the
    // byte comparison below.
    std::memset(&info, 0xAB, sizeof info);
    RLInfo untouched = info;
    // No row expects -7 from a successful lookup, so finding it afterwards means the search stored
    // nothing.
    SInt16 num = -7;
    EXPECT_EQ(c.call(display, &info, &num), c.result);
    EXPECT_EQ(num, c.num);
    if (c.entry < 0) {
      EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
    } else {
      EXPECT_EQ(std::memcmp(&info, &display.modeList[c.entry], sizeof info), 0);
      // The reported number leads back to the same entry and depth.
      RLInfo back;
      EXPECT_EQ(display.GetResolutionSwitchInfo(num, &back), c.result);
      EXPECT_EQ(std::memcmp(&back, &display.modeList[c.entry], sizeof back), 0);
    }
  }
}

TEST_F(SearchTest, GetResolutionGivesEveryNumberWithItsDepth) {
  Held d = GetDisplay(0);
  // Both tables are indexed by resolution number, so an entry's width repeats once for each depth
  // it offers.
  const int depths[12] = {8, 16, 32, 16, 32, 8, 16, 32, 32, 16, 32, 32};
  const int widths[12] = {640, 640, 640, 640, 640, 800, 800, 800, 1024, 960, 960, 1024};
  for (int n = 0; n < 12; ++n) {
    SCOPED_TRACE(n);
    Held r = GetResolution(d, n);
    ASSERT_TRUE(r);
    EXPECT_EQ(r["ResolutionNum"], n);
    EXPECT_EQ(r["Depth"], depths[n]);
    EXPECT_EQ(r["Width"], widths[n]);
    EXPECT_EQ(r["IsSafe"], n == 11 ? 0 : 1);
    EXPECT_EQ(r["DisplayNum"], 0);
  }
  EXPECT_FALSE(GetResolution(d, -1));
  EXPECT_FALSE(GetResolution(d, 12));
}

// Integer arguments keep their low 16 bits, read as a signed value.
TEST_F(SearchTest, ArgumentsAreCutTo16Bits) {
  Held d = GetDisplay(0);
  // 65540 keeps 4 in its low 16 bits, which is entry 1 at 32 bits.
  Held r = GetResolution(d, 65536 + 4);
  ASSERT_TRUE(r);
  EXPECT_EQ(r["ResolutionNum"], 4);
  EXPECT_EQ(r["Depth"], 32);

  Held best = GetBestResolution(d, 640 + 65536, 480, 16 + 65536, true);
  ASSERT_TRUE(best);
  EXPECT_EQ(best["ResolutionNum"], 3);
  EXPECT_EQ(best["Hz"], 75);
  EXPECT_EQ(best["Depth"], 16);

  EXPECT_FALSE(GetBestResolution(d, -640, 480, 32, false));
  // 0x8000 + 480 is 33248, which reads as -32288 in 16 signed bits; a negative size finds nothing.
  EXPECT_FALSE(GetBestResolution(d, 640, 0x8000 + 480, false));  // top bit of the low half set
  EXPECT_FALSE(GetBestResolution(d, 100000, 480, 32, false));    // 100000 cuts to -31072
  EXPECT_FALSE(SwitchTo(d, -1, 480, 32, false));
}

TEST_F(SearchTest, CurrentResolutionIsTheMatchingPair) {
  Held d = GetDisplay(0);
  EXPECT_EQ(d["Depth"], 16);
  Held r = GetCurrentResolution(d);
  ASSERT_TRUE(r);
  // Entries 0 to 3 use up numbers 0 to 8, so the 16-bit pair of entry 4 is number 9.
  EXPECT_EQ(r["ResolutionNum"], 9);
  EXPECT_EQ(r["Width"], 960);
  EXPECT_EQ(r["Height"], 720);
  EXPECT_EQ(r["Hz"], 60);
  EXPECT_EQ(r["Depth"], 16);
  EXPECT_EQ(r["IsSafe"], 1);
}

// A current mode that no pair matches: by safe flag, by refresh rate.
TEST_F(SearchRuleTest, CurrentModeOutsideTheListHasNoNumber) {
  // The first differs from entry 5 only in being marked safe, the second from entry 4 only in
  // running at 72 Hz.
  const json currents[] = {Mode(99, 1024, 768, 60, 32, 2), Mode(98, 960, 720, 72, 16, 2)};
  for (const json& current : currents) {
    SCOPED_TRACE(current.dump());
    Start(json::array({Screen(ExampleModes(), current)}));
    Held d = GetDisplay(0);
    // Depth becomes -1 when no pair matches, while the width still comes from the current mode.
    EXPECT_EQ(d["Depth"], -1);
    EXPECT_EQ(d["Width"], current["Width"].get<int>());
    EXPECT_FALSE(GetCurrentResolution(d));
  }
}

// The depth-free same-size rule on two 640 x 480 entries: A at 60 Hz with 8,
// 16 and 32 bits, B with only 16 bits.
TEST_F(SearchRuleTest, DepthFreeSameSizeRule) {
  // Builds a fresh array on each call, so adding B in one case does not carry into the next.
  auto a = [] { return json::array({Mode(1, 640, 480, 60, 8), Mode(2, 640, 480, 60, 16), Mode(3, 640, 480, 60, 32)}); };
  struct Case {
    const char* what;
    json modes;
    int depth, hz, num;
  } cases[] = {
      {"A then B at 75 Hz", [&] { json m = a(); m.push_back(Mode(4, 640, 480, 75, 16)); return m; }(), 16, 75, 3},
      {"B at 75 Hz then A", [&] { json m = a(); m.insert(m.begin(), Mode(4, 640, 480, 75, 16)); return m; }(), 16, 75, 0},
      {"B at 50 Hz then A", [&] { json m = a(); m.insert(m.begin(), Mode(4, 640, 480, 50, 16)); return m; }(), 32, 60, 3},
  };
  // The refresh rate decides between the entries before depth does: B at 75 Hz wins with 16 bits
  // though A offers 32. Depth only picks within the winner. With B at 50 Hz listed first, B owns
  // number 0 and A owns 1 to 3, so A at 32 bits is number 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(json::array({Screen(c.modes, 1)}));
    Held d = GetDisplay(0);
    Held r = GetBestResolution(d, 640, 480, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r["Depth"], c.depth);
    EXPECT_EQ(r["Hz"], c.hz);
    EXPECT_EQ(r["ResolutionNum"], c.num);
  }
}

// Equal size and rate: the depth-given searches keep the earlier entry, the
// depth-free ones take the later one. The two entries differ only in their
// interlace flag.
TEST_F(SearchRuleTest, TiesBetweenEqualCandidates) {
  Start(json::array({Screen(json::array({Mode(1, 800, 600, 60, 32), Mode(2, 800, 600, 60, 32, 2 | 0x40)}), 1)}));
  Held d = GetDisplay(0);
  // The flag difference keeps the two as separate entries; if they were merged, the tie checks
  // below would have nothing to choose between.
  ASSERT_EQ(DisplayOf(d)->modeCount, 2u);
  EXPECT_EQ(GetBestResolution(d, 800, 600, 32, false)["ResolutionNum"], 0);
  EXPECT_EQ(GetLargestResolution(d, 32, false)["ResolutionNum"], 0);
  EXPECT_EQ(GetBestResolution(d, 800, 600, false)["ResolutionNum"], 1);
  EXPECT_EQ(GetLargestResolution(d, false)["ResolutionNum"], 1);
}

// An entry without any of 8, 16 and 32 bits owns no number and is never a
// candidate of the depth-free searches; the 59.94 Hz mode shows 59.
TEST_F(SearchRuleTest, EntryWithoutKnownDepthsAndFractionalRate) {
  Start(json::array({Screen(json::array({Mode(1, 1280, 1024, 60, 2), Mode(2, 800, 600, 59.94, 32)}), 2)}));
  Held d = GetDisplay(0);
  EXPECT_EQ(ResolutionCount(d, false), 1);
  // The mask -1 also matches the 2-bit entry, which the pair count above leaves out.
  EXPECT_EQ(ResolutionCount(d, -1, false), 2);
  EXPECT_EQ(d["Hz"], 59);
  Held r = GetResolution(d, 0);
  EXPECT_EQ(r["Width"], 800);
  EXPECT_EQ(r["Hz"], 59);
  EXPECT_EQ(GetLargestResolution(d, false)["Width"], 800);
  // A size of 0 x 0 is accepted as a minimum that any entry meets, unlike a negative one.
  EXPECT_EQ(GetBestResolution(d, 0, 0, false)["ResolutionNum"], 0);
  EXPECT_EQ(GetCurrentResolution(d)["ResolutionNum"], 0);
}

TEST_F(SearchRuleTest, SafeFilterWithEveryEntryUnsafe) {
  Start(json::array({Screen(json::array({Mode(1, 640, 480, 60, 8, 0), Mode(2, 800, 600, 60, 32, 0)}), 1)}));
  Held d = GetDisplay(0);
  EXPECT_EQ(ResolutionCount(d, true), 0);
  EXPECT_EQ(ResolutionCount(d, 32, true), 0);
  EXPECT_FALSE(GetBestResolution(d, 0, 0, 32, true));
  EXPECT_FALSE(GetBestResolution(d, 0, 0, true));
  EXPECT_FALSE(GetLargestResolution(d, 8, true));
  EXPECT_FALSE(GetLargestResolution(d, true));
  // Lookup by number takes no safe flag, so unsafe entries keep their numbers and can still be
  // fetched.
  EXPECT_EQ(GetResolution(d, 1)["Width"], 800);
}

}  // namespace
}  // namespace classtest
