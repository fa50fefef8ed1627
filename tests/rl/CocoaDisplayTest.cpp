// CocoaDisplay against simulated screens: the mode list, the current
// setting, depths, drawing information and depth and mode switching.
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "SimScreens.h"

namespace rltest {
namespace {

// Holds the part of an RLInfo record that the list tests compare, so that a whole expected list
// can be written in braces. hertz is the whole-number part of the rate. depths is a set in which
// each depth is its own bit, so 8, 16 and 32 together read 56.
struct ListEntry {
  SInt32 modeID;
  UInt32 width, height, hertz, depths;
  UInt16 modeFlags;
  UInt8 isSafe;
};

// Copies the library's list into entries and disposes of it before returning, so callers keep
// plain values and have nothing to free. A null list becomes an empty vector, and then the count
// must have been set to 0.
std::vector<ListEntry> ListOf(RLDisplay* ref) {
  // An unlikely start value, so that a call which returns null without writing the count fails the
  // check below.
  UInt32 count = 12345;
  RLInfo* list = GetResolutionList(ref, &count);
  std::vector<ListEntry> entries;
  if (list == nullptr) {
    EXPECT_EQ(count, 0u);
    return entries;
  }
  // refreshRate is 16.16 fixed point. The shift drops the fraction, so 59.94 Hz is seen as 59.
  for (UInt32 i = 0; i < count; ++i)
    entries.push_back({list[i].modeID, list[i].width, list[i].height, list[i].refreshRate >> 16, list[i].depths,
                       list[i].modeFlags, list[i].isSafe});
  DisposeResolutionList(ref, list);
  return entries;
}

// EXPECT_EQ on two vectors uses this for each pair of entries, so the tests check the order and
// number of entries as well as their contents.
bool operator==(const ListEntry& a, const ListEntry& b) {
  return a.modeID == b.modeID && a.width == b.width && a.height == b.height && a.hertz == b.hertz &&
         a.depths == b.depths && a.modeFlags == b.modeFlags && a.isSafe == b.isSafe;
}

// GoogleTest finds this through the argument type and prints entries with it when a comparison
// fails. isSafe is widened to int because a one-byte value would be written as a character.
void PrintTo(const ListEntry& e, std::ostream* os) {
  *os << "{mode " << e.modeID << ", " << e.width << "x" << e.height << "@" << e.hertz << ", depths " << e.depths
      << ", flags " << e.modeFlags << ", safe " << int(e.isSafe) << "}";
}

TEST(ResolutionList, MergesDepthsPerSizeRateAndFlags) {
  // Modes 10, 11 and 12 share size, rate and flags, so they become one entry under number 10 with
  // depths 8 + 16 + 32 = 56. Modes 20 and 21 give 8 + 32 = 40. Mode 30 has the size and rate of
  // the first group, but its 0x40 bit makes it interlaced and keeps it apart.
  Load(json::array({Screen(json::array({
                               Mode(10, 640, 480, 60.0, 8),
                               Mode(11, 640, 480, 60.0, 16),
                               Mode(12, 640, 480, 60.0, 32),
                               Mode(20, 800, 600, 60.0, 8),
                               Mode(21, 800, 600, 60.0, 32),
                               Mode(30, 640, 480, 60.0, 32, 0x40 | 0x2),
                           }),
                           12)}));
  ScreenRef ref;
  ASSERT_NE(ref.get(), nullptr);
  const std::vector<ListEntry> expected = {
      {10, 640, 480, 60, 56, 0, 1},
      {20, 800, 600, 60, 40, 0, 1},
      {30, 640, 480, 60, 32, kRLModeInterlaced, 1},
  };
  EXPECT_EQ(ListOf(ref.get()), expected);

  // A null count pointer still yields the list.
  RLInfo* list = GetResolutionList(ref.get(), nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0].modeID, 10);
  DisposeResolutionList(ref.get(), list);
}

TEST(ResolutionList, FirstModeWinsStretchedModesTakeNoPart) {
  // If the stretched mode 1 took part, the first entry would carry number 1 and include depth 8.
  // Instead mode 2 opens the entry and gives it both its number and its isSafe of 0. Mode 3 adds
  // only its depth, 16 + 32 = 48, so a difference in safety does not split an entry. 59.94 Hz does
  // split one.
  Load(json::array({Screen(json::array({
                               Mode(1, 1024, 768, 60.0, 8, 0x800 | 0x2),  // stretched: skipped entirely
                               Mode(2, 1024, 768, 60.0, 16, 0x0),         // unsafe, comes first
                               Mode(3, 1024, 768, 60.0, 32, 0x2),         // safe, merged into 2
                               Mode(4, 1024, 768, 59.94, 32, 0x2),        // another rate
                               Mode(5, 1280, 1024, 60.0, 32, 0x800),      // stretched only
                           }),
                           3)}));
  ScreenRef ref;
  ASSERT_NE(ref.get(), nullptr);
  const std::vector<ListEntry> expected = {
      {2, 1024, 768, 60, 48, 0, 0},
      {4, 1024, 768, 59, 32, 0, 1},
  };
  EXPECT_EQ(ListOf(ref.get()), expected);
}

TEST(ResolutionList, EmptyPlatformListAndMissingList) {
  // The current mode is passed as a whole mode here, since there is no listed one to name by
  // number. A screen with an empty list must still yield a reference.
  Load(json::array({Screen(json::array(), Mode(1, 640, 480, 60.0, 32))}));
  ScreenRef ref;
  ASSERT_NE(ref.get(), nullptr);
  EXPECT_TRUE(ListOf(ref.get()).empty());

  // The list disappearing after creation answers an empty list too.
  qjv::sim::SetFault(1, "no_modes", 1);
  // Starts away from 0, so that the check after the call proves the count was written along with
  // the null result.
  UInt32 count = 9;
  EXPECT_EQ(GetResolutionList(ref.get(), &count), nullptr);
  EXPECT_EQ(count, 0u);
}

TEST(ResolutionList, AllocationFailureGivesNoList) {
  Load(json::array({Screen(json::array({Mode(1, 640, 480, 60.0, 32)}), 1)}));
  ScreenRef ref;
  ASSERT_NE(ref.get(), nullptr);
  // Set only after the reference exists, so that the failure hits the building of the list and not
  // the creation of the reference.
  qjv::sim::SetAllocFailAfter(0);
  UInt32 count = 9;
  EXPECT_EQ(GetResolutionList(ref.get(), &count), nullptr);
  EXPECT_EQ(count, 0u);
  // The setting outlives this test's objects, so it has to be undone here. The checks above are
  // EXPECT rather than ASSERT, which means a failed one still reaches this line.
  qjv::sim::SetAllocFailAfter(-1);
}

TEST(CurrentSetting, ReportsTheFirstModeNumberOfTheSameSizeAndRate) {
  // The screen runs mode 4. Mode 1 has the right size but the wrong rate, so mode 2 is the first
  // match and lends its number, while its depth of 8 must not replace the current 32.
  Load(json::array({Screen(json::array({
                               Mode(1, 1024, 768, 60.0, 32),
                               Mode(2, 1024, 768, 75.0, 8),
                               Mode(3, 1024, 768, 75.0, 16, 0x0),
                               Mode(4, 1024, 768, 75.0, 32),
                           }),
                           4)}));
  ScreenRef ref;
  ASSERT_NE(ref.get(), nullptr);
  RLInfo info{};
  ASSERT_EQ(GetCurrentSetting(ref.get(), &info), 0);
  EXPECT_EQ(info.modeID, 2);
  EXPECT_EQ(info.depths, 32u);  // the rest stays the current mode's
  EXPECT_EQ(info.isSafe, 1);
  EXPECT_EQ(info.refreshRate, 75u << 16);
  EXPECT_EQ(Name(info), "1024 x 768, 75Hz");
  // Modes 2, 3 and 4 count, because they share the current size and rate. The unsafe mode 3 is
  // included, and the sum is 56.
  EXPECT_EQ(GetColorDepthsAtThisResolution(ref.get()), 8u | 16u | 32u);
}

TEST(CurrentSetting, UnusableCurrentModes) {
  // One broken or unusual situation and what each of the four calls answers in it. current is
  // either the number of a listed mode or a complete mode that the list does not contain.
  struct Case {
    const char* label;
    json modes;
    json current;
    const char* fault;  // applied after creation
    SInt32 setting;
    SInt32 modeID;  // when the setting is 0
    UInt32 depthsHere;
    SInt32 setDepth;        // SetColorDepth(8)
    SInt32 setResolution;  // SetResolution(1)
  };
  // Both listed modes have one size and rate, so in the last case SetResolution(1) can keep the
  // current 32 bits by moving to mode 2.
  const json listed = json::array({Mode(1, 800, 600, 60.0, 8), Mode(2, 800, 600, 60.0, 32)});
  const Case cases[] = {
      {"no current mode", listed, 2, "no_current", kRLNoModeInfo, 0, 0, kRLNoModeInfo, kRLNoModeInfo},
      {"no mode list", listed, 2, "no_modes", kRLNoModeInfo, 0, 0, kRLNoModeInfo, kRLNoModeInfo},
      {"current mode stretched", listed, Mode(9, 800, 600, 60.0, 32, 0x800), nullptr, kRLStretchedMode, 0, 0,
       kRLStretchedMode, kRLNoModeInfo},
      // Not listed, and the walk ends on a stretched entry without a match.
      {"walk ends stretched", json::array({Mode(1, 800, 600, 60.0, 8), Mode(5, 640, 480, 60.0, 8, 0x800)}),
       Mode(9, 1024, 768, 60.0, 32), nullptr, kRLStretchedMode, 0, 0, kRLStretchedMode, kRLNoModeInfo},
      // Not listed, walk ends on a usable entry: the current mode's own number.
      {"not listed", listed, Mode(9, 1024, 768, 60.0, 32), nullptr, 0, 9, 0, kRLDepthNotAvailable, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Load(json::array({Screen(c.modes, c.current)}));
    ScreenRef ref;
    ASSERT_NE(ref.get(), nullptr);
    // Applied after the reference has been made, so that the fault is met by the calls under test.
    if (c.fault) qjv::sim::SetFault(1, c.fault, 1);
    RLInfo info{};
    EXPECT_EQ(GetCurrentSetting(ref.get(), &info), c.setting);
    if (c.setting == 0) {
      EXPECT_EQ(info.modeID, c.modeID);
    }
    // This call has no way to return an error code, so a failure shows as an empty set, 0.
    EXPECT_EQ(GetColorDepthsAtThisResolution(ref.get()), c.depthsHere);
    // The order matters: this call fails in every case and leaves the screen alone, so
    // SetResolution below still starts from the mode the case describes. SetResolution comes last
    // because it succeeds in the final case.
    EXPECT_EQ(SetColorDepth(ref.get(), 8), c.setDepth);
    EXPECT_EQ(ref->SetResolution(1), c.setResolution);
  }
}

// What the library extracted holds only while the platform answers with the
// same mode array and current-mode dictionary: a change made through another
// reference, or new modes, show at the next call; without memory to keep
// them the answers are the same, extracted each time.
TEST(CurrentSetting, ChangesMadeElsewhereShowAtTheNextCall) {
  Load(json::array({Screen(json::array({Mode(1, 640, 480, 60.0, 32), Mode(2, 800, 600, 60.0, 32)}), 1)}));
  ScreenRef ref, other;
  ASSERT_NE(ref.get(), nullptr);
  // Asking for the list and the setting first gives ref something to hold on to, which the later
  // changes must then make stale.
  EXPECT_EQ(ListOf(ref.get()), (std::vector<ListEntry>{{1, 640, 480, 60, 32, 0, 1}, {2, 800, 600, 60, 32, 0, 1}}));
  RLInfo info{};
  ASSERT_EQ(GetCurrentSetting(ref.get(), &info), 0);
  EXPECT_EQ(info.width, 640u);

  ASSERT_EQ(SetResolutionAndColorDepth(other.get(), 2, 32), 0);
  // Cleared so that values left from the first call cannot pass for fresh ones.
  info = RLInfo{};
  ASSERT_EQ(GetCurrentSetting(ref.get(), &info), 0);
  EXPECT_EQ(info.modeID, 2);
  EXPECT_EQ(info.width, 800u);

  // Replaces the screen's modes underneath the existing references. Depths 8 and 32 merge to 40
  // under number 3, and the stretched 16-bit mode adds nothing, or the sum would be 56.
  Load(json::array({Screen(json::array({Mode(3, 1024, 768, 75.0, 8), Mode(4, 1024, 768, 75.0, 32),
                                        Mode(5, 1024, 768, 75.0, 16, 0x800)}),
                           4)}));
  EXPECT_EQ(ListOf(ref.get()), (std::vector<ListEntry>{{3, 1024, 768, 75, 40, 0, 1}}));
  // Gathers everything a caller can learn about the current setting into one value, so that two
  // references can be compared with a single check.
  const auto setting = [](RLDisplay* r) {
    RLInfo current{};
    const SInt32 result = GetCurrentSetting(r, &current);
    return std::make_tuple(result, current.modeID, current.width, current.depths, Name(current),
                           GetColorDepthsAtThisResolution(r));
  };
  EXPECT_EQ(setting(ref.get()), std::make_tuple(SInt32{0}, SInt32{3}, UInt32{1024}, UInt32{32},
                                                std::string("1024 x 768, 75Hz"), UInt32{40}));

  // This reference has not answered anything yet, so its first extraction happens while allocation
  // fails. ref is asked after memory is back, and the two answers must be equal.
  ScreenRef fresh;
  qjv::sim::SetAllocFailAfter(0);
  const auto uncached = setting(fresh.get());
  qjv::sim::SetAllocFailAfter(-1);
  EXPECT_EQ(uncached, setting(ref.get()));
}

TEST(DrawingInfo, BoundsOfEachScreen) {
  Load(json::array({Screen(json::array({Mode(1, 1024, 768, 60.0, 32)}), 1, 0, 0),
                    Screen(json::array({Mode(2, 1280, 1024, 60.0, 32)}), 2, 1024, 0),
                    Screen(json::array({Mode(3, 800, 600, 60.0, 32)}), 3, -800, -600)}));
  // A Rect lists top, left, bottom, right. The second screen starts at x 1024 and is 1280 wide, so
  // its right edge is 2304. The third starts at -800, -600 and ends at 0, 0.
  struct Case {
    Rect lookup;
    RLDrawInfo expected;
  };
  const Case cases[] = {
      {{0, 0, 768, 1024}, {0, 0, 768, 1024, {0, 0, 0, 0}}},
      {{0, 1024, 1024, 2304}, {0, 1024, 1024, 2304, {0, 0, 0, 0}}},
      {{-600, -800, 0, 0}, {-600, -800, 0, 0, {0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    ScreenRef ref(&c.lookup);
    ASSERT_NE(ref.get(), nullptr);
    RLDrawInfo info;
    // Fills the record with a pattern so that the byte comparison below also catches fields the
    // call leaves unwritten, including the four that must be 0.
    memset(&info, 0x77, sizeof(info));
    EXPECT_EQ(ref->GetCurrentDrawingInfo(&info), 0);
    EXPECT_EQ(memcmp(&info, &c.expected, sizeof(info)), 0)
        << info.top << " " << info.left << " " << info.bottom << " " << info.right;
  }
}

// Overlapping and mirrored screens: each screen's own rectangle meets the
// others too, yet the reference made for it is that screen's, and a switch
// through it changes that screen only.
TEST(DrawingInfo, OverlappingScreensEachGetTheirOwnReference) {
  Load(json::array({Screen(json::array({Mode(1, 1024, 768, 60.0, 32), Mode(2, 800, 600, 60.0, 32)}), 1, 0, 0),
                    Screen(json::array({Mode(3, 1280, 720, 60.0, 32), Mode(4, 640, 480, 60.0, 32)}), 3, 24, 0),
                    Screen(json::array({Mode(5, 800, 600, 60.0, 32), Mode(6, 640, 480, 60.0, 32)}), 5, 0, 0)}));
  // screen is the index in the loaded array, switchTo the mode number asked for, and currentAfter
  // the mode that screen must then be in.
  struct Case {
    const char* label;
    size_t screen;
    Rect lookup;
    UInt32 width;
    long switchTo;
    int currentAfter;
  };
  const Case cases[] = {
      {"at the origin, listed first", 0, {0, 0, 768, 1024}, 1024, 2, 2},
      {"moved onto the first", 1, {0, 24, 720, 1304}, 1280, 4, 4},
      {"mirroring the first, smaller", 2, {0, 0, 600, 800}, 800, 6, 6},
  };
  // The screens are loaded once for all cases, so each case has to end with its screen back in its
  // starting mode. Otherwise a later lookup rectangle would no longer fit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScreenRef ref(&c.lookup);
    ASSERT_NE(ref.get(), nullptr);
    RLDrawInfo info{};
    EXPECT_EQ(ref->GetCurrentDrawingInfo(&info), 0);
    EXPECT_EQ(info.left, c.lookup.left);
    EXPECT_EQ(info.right, c.lookup.right);
    EXPECT_EQ(info.bottom, c.lookup.bottom);
    RLInfo current{};
    ASSERT_EQ(GetCurrentSetting(ref.get(), &current), 0);
    // The three widths differ, so a reference bound to the wrong screen is noticed before anything
    // is switched.
    EXPECT_EQ(current.width, c.width);

    // Taken before the switch, to show that the other screens did not move and to know which mode
    // to return to.
    const json before = json::parse(qjv::sim::StateJson())["screens"];
    ASSERT_EQ(SetResolutionAndColorDepth(ref.get(), c.switchTo, 32), 0);
    const json after = json::parse(qjv::sim::StateJson())["screens"];
    for (size_t i = 0; i < after.size(); ++i) {
      if (i == c.screen)
        EXPECT_EQ(after[i]["current"], c.currentAfter);
      else
        EXPECT_EQ(after[i]["current"], before[i]["current"]) << "screen " << i << " was switched";
    }
    // Back to the mode the next case's rectangle describes.
    ASSERT_EQ(SetResolutionAndColorDepth(ref.get(), before[c.screen]["current"].get<int>(), 32), 0);
  }
}

// Depth and mode switches: which mode the screen ends in, and that the
// capture is left as it was found.
TEST(Switching, DepthAndModeSwitchesUnderATemporaryCapture) {
  // Screens start in mode 2. Only mode 1 shares its size and rate, so 8 bits is the one other
  // depth on offer there. 16 bits exists only at 60 Hz, in mode 6.
  const json modes = json::array({
      Mode(1, 1024, 768, 75.0, 8),
      Mode(2, 1024, 768, 75.0, 32),
      Mode(3, 800, 600, 60.0, 8),
      Mode(4, 800, 600, 60.0, 32),
      Mode(5, 640, 480, 60.0, 32, 0x800 | 0x2),
      Mode(6, 1024, 768, 60.0, 16),
  });
  using Action = std::function<SInt32(RLDisplay*)>;
  // captures, releases and switches count the attempts the platform saw, including refused ones. A
  // refused capture still leads to the switch but has nothing to release, giving 1, 0, 1. A
  // refused switch must still be followed by a release, giving 1, 1, 1.
  struct Case {
    const char* label;
    json faults;
    bool capturedBefore;
    Action action;
    SInt32 result;
    int currentAfter;
    int captures, releases, switches;
  };
  const Case cases[] = {
      {"depth already current", {}, false, [](RLDisplay* r) { return SetColorDepth(r, 32); }, 0, 2, 0, 0, 0},
      {"depth offered", {}, false, [](RLDisplay* r) { return SetColorDepth(r, 8); }, 0, 1, 1, 1, 1},
      {"depth only at another rate", {}, false, [](RLDisplay* r) { return SetColorDepth(r, 16); },
       kRLDepthNotAvailable, 2, 0, 0, 0},
      {"depth as a set is not a depth", {}, false, [](RLDisplay* r) { return SetColorDepth(r, 40); },
       kRLDepthNotAvailable, 2, 0, 0, 0},
      {"mode by its 8-bit number, 32 bits", {}, false,
       [](RLDisplay* r) { return SetResolutionAndColorDepth(r, 3, 32); }, 0, 4, 1, 1, 1},
      {"mode by its 32-bit number, 8 bits", {}, false,
       [](RLDisplay* r) { return SetResolutionAndColorDepth(r, 4, 8); }, 0, 3, 1, 1, 1},
      {"mode without the depth", {}, false, [](RLDisplay* r) { return SetResolutionAndColorDepth(r, 3, 16); },
       kRLDepthNotAvailable, 2, 0, 0, 0},
      {"mode only stretched", {}, false, [](RLDisplay* r) { return SetResolutionAndColorDepth(r, 5, 32); },
       kRLModeNotFound, 2, 0, 0, 0},
      {"mode unknown", {}, false, [](RLDisplay* r) { return SetResolutionAndColorDepth(r, 99, 32); },
       kRLModeNotFound, 2, 0, 0, 0},
      {"resolution keeps the depth", {}, false, [](RLDisplay* r) { return r->SetResolution(3); }, 0, 4, 1, 1, 1},
      {"already captured", {}, true, [](RLDisplay* r) { return SetColorDepth(r, 8); }, 0, 1, 0, 0, 1},
      {"capture refused", {{"capture", 1000}}, false, [](RLDisplay* r) { return SetColorDepth(r, 8); }, 0, 1, 1, 0,
       1},
      {"switch refused", {{"switch", 1001}}, false, [](RLDisplay* r) { return SetColorDepth(r, 8); }, 1001, 2, 1, 1,
       1},
      {"switch refused while captured", {{"switch", 1001}}, true,
       [](RLDisplay* r) { return SetResolutionAndColorDepth(r, 3, 32); }, 1001, 2, 0, 0, 1},
      {"no mode list", {{"no_modes", true}}, false, [](RLDisplay* r) { return SetResolutionAndColorDepth(r, 3, 32); },
       kRLNoModeInfo, 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case gets a newly loaded screen, because the expected counters are for a single action
    // and must start from zero.
    json screen = Screen(modes, 2);
    screen["captured"] = c.capturedBefore;
    Load(json::array({screen}));
    ScreenRef ref;
    ASSERT_NE(ref.get(), nullptr);
    // A case without faults holds a null json value, over which this loop runs zero times. The
    // boolean true of no_modes is passed on as 1.
    for (const auto& [name, value] : c.faults.items())
      qjv::sim::SetFault(1, name, value.is_boolean() ? int(value.get<bool>()) : value.get<int>());

    EXPECT_EQ(c.action(ref.get()), c.result);
    json state = ScreenState();
    EXPECT_EQ(state["current"], c.currentAfter);
    // Must equal the starting state in both directions: a capture that was there before has to
    // survive, and a temporary one has to be gone.
    EXPECT_EQ(state["captured"], c.capturedBefore);
    EXPECT_EQ(state["counters"]["captures"], c.captures);
    EXPECT_EQ(state["counters"]["releases"], c.releases);
    EXPECT_EQ(state["counters"]["switches"], c.switches);
  }
}

}  // namespace
}  // namespace rltest
