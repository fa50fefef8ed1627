// Screen references: creation and its failures, the null-reference answers
// of the flat functions and their argument checks.
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "SimScreens.h"

namespace rltest {
namespace {

// Checks the flat screen-reference functions against simulated screens: creation, the answers to
// null references and bad arguments, and the status texts. Tests that need a reference load their
// screens first, because NewScreenRef looks among the screens then loaded. Most references sit in
// a ScreenRef, which disposes of them at the end of the scope; the failure cases call NewScreenRef
// directly so that they can also pass a null error pointer. The simulator's state, read back as
// JSON, shows whether a refused call reached the screen.
json TwoModes() { return json::array({Mode(1, 1024, 768, 75.0, 8), Mode(2, 1024, 768, 75.0, 32)}); }

TEST(NewScreenRef, NullRectangleFindsTheScreenAtTheOrigin) {
  Load(json::array({Screen(TwoModes(), 2, 0, 0), Screen(json::array({Mode(7, 800, 600, 60.0, 32)}), 7, 1024, 0)}));
  ScreenRef ref;
  ASSERT_NE(ref.get(), nullptr);
  EXPECT_EQ(ref.error(), 0);
  // Zeroed so that the reserved field is 0; GetCurrentSetting refuses a record in which it is 1.
  RLInfo info{};
  ASSERT_EQ(GetCurrentSetting(ref.get(), &info), 0);
  // The width tells the two screens apart: 1024 at the origin, 800 on the one beside it.
  EXPECT_EQ(info.width, 1024u);
}

TEST(NewScreenRef, CreationFailures) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    Rect bounds;
    SInt32 code;
  };
  // The fields run top, left, bottom, right, so this is the 1024 by 768 screen at the origin.
  const Rect origin{0, 0, 768, 1024};
  const Case cases[] = {
      {"lookup refused", [] { qjv::sim::SetFault(1, "lookup", 1001); }, origin, kRLDisplayNotFound},
      {"no available modes", [] { qjv::sim::SetFault(1, "no_modes", 1); }, origin, kRLNoModeInfo},
      {"rectangle meets no display", [] {}, Rect{5000, 5000, 5100, 5100}, kRLNoModeInfo},
      {"object not allocated", [] { qjv::sim::SetAllocFailAfter(0); }, origin, kRLOutOfMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The second round passes no error pointer: the failure must then show in the null result
    // alone.
    for (bool withError : {true, false}) {
      // Loading clears the fault of the round before, so it has to come ahead of arrange(); a
      // fault set earlier would be lost.
      Load(json::array({Screen(TwoModes(), 2)}));
      c.arrange();
      // A value none of the cases expects, so a creation that fails without storing its code is
      // noticed.
      SInt32 error = -12345;
      RLDisplay* ref = NewScreenRef(&c.bounds, withError ? &error : nullptr);
      EXPECT_EQ(ref, nullptr);
      if (withError) {
        EXPECT_EQ(error, c.code);
      }
      DisposeScreenRef(ref);
    }
  }
  // With the fault gone the same rectangle works again.
  Load(json::array({Screen(TwoModes(), 2)}));
  ScreenRef ref(&origin);
  EXPECT_NE(ref.get(), nullptr);
  EXPECT_EQ(ref.error(), 0);
}

// Every flat function on a null reference, and every argument check on a
// valid one. None of them may touch the screen.
TEST(FlatFunctions, NullReferenceAnswersAndArgumentChecks) {
  Load(json::array({Screen(TwoModes(), 2)}));
  ScreenRef valid;
  ASSERT_NE(valid.get(), nullptr);
  RLDisplay* ref = valid.get();

  RLGammaTable table;
  // A uniform table with a copy beside it: the comparison at the end shows whether a refused
  // GetGamma wrote into it.
  for (int i = 0; i < 256; ++i) table.red[i] = table.green[i] = table.blue[i] = 0.25f;
  RLGammaTable untouched = table;
  RLInfo info;
  // Filling every byte, padding included, lets memcmp compare the whole record later. The reserved
  // field is then set to 1 to provoke the refusal.
  memset(&info, 0x5A, sizeof(info));
  info.reserved = 1;
  const RLInfo reservedSet = info;
  RLInfo notAList[2];
  // Nonzero at the start, because GetResolutionList on a null reference must set the count to 0
  // and not just return null.
  UInt32 count = 77;
  char** handle = nullptr;

  struct Case {
    const char* label;
    std::function<SInt32()> call;
    SInt32 expected;
  };
  // The cases run in order and share the locals above, so RestoreIconPositions gets whatever
  // SaveIconPositions left in handle. With both arguments null, GetCurrentSetting answers
  // kRLNoScreenRef, so the reference is checked before the record. Reads on a null reference
  // report an error code, while the setters answer 0.
  const Case cases[] = {
      {"DisposeScreenRef(null)", [] { DisposeScreenRef(nullptr); return 0; }, 0},
      {"GetCurrentSetting(null, record)", [&] { RLInfo r{}; return GetCurrentSetting(nullptr, &r); }, kRLNoScreenRef},
      {"GetCurrentSetting(null, null)", [] { return GetCurrentSetting(nullptr, nullptr); }, kRLNoScreenRef},
      {"GetColorDepthsAtThisResolution(null)",
       [] { return static_cast<SInt32>(GetColorDepthsAtThisResolution(nullptr)); }, 0},
      {"GetResolutionList(null, count)",
       [&] {
         RLInfo* list = GetResolutionList(nullptr, &count);
         return list == nullptr && count == 0 ? 0 : 1;
       },
       0},
      {"GetResolutionList(null, null)", [] { return GetResolutionList(nullptr, nullptr) == nullptr ? 0 : 1; }, 0},
      {"DisposeResolutionList(null, list)", [&] { DisposeResolutionList(nullptr, notAList); return 0; }, 0},
      {"SetColorDepth(null, 8)", [] { return SetColorDepth(nullptr, 8); }, 0},
      {"SetResolutionAndColorDepth(null, 1, 8)", [] { return SetResolutionAndColorDepth(nullptr, 1, 8); }, 0},
      {"GetGamma(null, table)", [&] { return GetGamma(nullptr, &table); }, kRLNoScreenRef},
      {"SetGamma(null, table)", [&] { return SetGamma(nullptr, &table); }, 0},
      {"GetCurrentSetting(ref, null)", [&] { return GetCurrentSetting(ref, nullptr); }, kRLBadParameter},
      {"GetCurrentSetting(ref, reserved 1)", [&] { return GetCurrentSetting(ref, &info); }, kRLBadParameter},
      {"GetCurrentScreenSetting(null)", [&] { return ref->GetCurrentScreenSetting(nullptr); }, kRLBadParameter},
      {"GetCurrentScreenSetting(reserved 1)", [&] { return ref->GetCurrentScreenSetting(&info); }, kRLBadParameter},
      {"SaveIconPositions(null)", [&] { return ref->SaveIconPositions(nullptr); }, kRLBadParameter},
      {"RestoreIconPositions(null)", [&] { return ref->RestoreIconPositions(nullptr); }, kRLBadParameter},
      {"SaveIconPositions(handle)", [&] { return ref->SaveIconPositions(&handle); }, 0},
      {"RestoreIconPositions(handle)", [&] { return ref->RestoreIconPositions(handle); }, 0},
      {"GetGamma(ref, null)", [&] { return GetGamma(ref, nullptr); }, 0},
      {"SetGamma(ref, null)", [&] { return SetGamma(ref, nullptr); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.label;

  EXPECT_EQ(memcmp(&table, &untouched, sizeof(table)), 0);
  EXPECT_EQ(memcmp(&info, &reservedSet, sizeof(info)), 0);
  json state = ScreenState();
  EXPECT_EQ(state["current"], 2);
  // SetColorDepth and SetGamma answered 0 above, so only these counters prove that they did
  // nothing.
  EXPECT_EQ(state["counters"], (json{{"captures", 0}, {"releases", 0}, {"switches", 0}, {"gamma_sets", 0}}));
}

// Every code the library produces has a text of its own; the unused codes
// and strangers read as unknown, never null.
TEST(StatusText, NamesEveryCode) {
  const SInt32 codes[] = {0, kRLStretchedMode, kRLBadParameter, kRLDisplayNotFound, kRLNoModeInfo,
                          kRLDepthNotAvailable, kRLModeNotFound, kRLOutOfMemory, kRLNoScreenRef, kRLNoRefreshRate};
  // A set drops duplicates, so its size equals the number of codes only if no two codes share a
  // text.
  std::set<std::string> texts;
  for (SInt32 code : codes) {
    const std::string text = RLStatusText(code);
    EXPECT_NE(text, "unknown status code") << code;
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), std::size(codes));
  EXPECT_STREQ(RLStatusText(kRLDepthNotAvailable), "no mode of this size and refresh rate offers the requested depth");
  for (SInt32 code : {1, 2, 3, 10, 12345, -2})
    EXPECT_STREQ(RLStatusText(code), "unknown status code") << code;
  // A platform error passed through by a switch.
  EXPECT_NE(std::string(RLStatusText(1000)).find("kCGErrorFailure"), std::string::npos);
}

}  // namespace
}  // namespace rltest
