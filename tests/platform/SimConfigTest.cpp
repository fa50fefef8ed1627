// Reading the simulated screens' configuration: defaults, the forms of
// "current" and "gamma", number kinds, and faults in the text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "SimScreens.h"

namespace {

using namespace platformtest;

// Leaves keys out one at a time: the first screen has no id, origin, current or gamma, the second
// sets current to null, and the third has no modes at all and is inactive.
TEST(SimConfig, DefaultsForIdentifierMainActiveAndCurrent) {
  Load(json::array({
      {{"modes", {Mode(7, 800, 600, 60, 32), Mode(8, 640, 480, 60, 32)}}},
      {{"origin", {800, 0}}, {"modes", {Mode(1, 1024, 768, 75, 32)}}, {"current", nullptr}},
      {{"id", 9}, {"active", false}},
  }));
  const json state = State();
  // Fatal on purpose: indexing a const json array past its end is undefined, so the lines below
  // need all three entries.
  ASSERT_EQ(state["screens"].size(), 3u);
  EXPECT_EQ(state["screens"][0]["id"], 1) << "position plus 1";
  EXPECT_EQ(state["screens"][1]["id"], 2);
  EXPECT_EQ(state["screens"][2]["id"], 9);
  // Without "current" a screen runs in its first mode; null means none.
  EXPECT_EQ(state["screens"][0]["current"], 7);
  // Bounds join the origin, here the default 0, 0, with the width and height of the current mode
  // 7.
  EXPECT_EQ(state["screens"][0]["bounds"], json({0, 0, 800, 600}));
  EXPECT_TRUE(state["screens"][1]["current"].is_null());
  // With no current mode the origin is kept, but the size falls to zero.
  EXPECT_EQ(state["screens"][1]["bounds"], json({800, 0, 0, 0}));
  EXPECT_EQ(CGDisplayCurrentMode(2), nullptr);
  // Gamma defaults to an identity ramp of 256 entries.
  EXPECT_EQ(state["screens"][0]["gamma"]["red"].size(), 256u);
  // Entry k of the ramp is k / 255, so the last is exactly 1.0 and can be compared without a
  // tolerance.
  EXPECT_EQ(state["screens"][0]["gamma"]["red"][255], 1.0);
  EXPECT_EQ(state["cursor"], json({{"hides", 0}, {"shows", 0}, {"hidden", 0}}));
}

TEST(SimConfig, CurrentAsAWholeModeThatIsNotListed) {
  // Mode 77 is accepted because current holds a whole mode. A bare number must match a listed
  // mode, or the text is refused with "no listed mode".
  Load(json::array({{{"modes", {Mode(1, 640, 480, 60, 8)}},
                     {"current", {{"Mode", 77}, {"Width", 1440}, {"Height", 900}, {"BitsPerPixel", 32}}}}}));
  CFDictionaryRef current = CGDisplayCurrentMode(1);
  // Must stop here on null, since Int() hands the dictionary straight to CFDictionaryGetValue.
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(Int(current, "Mode"), 77);
  EXPECT_EQ(CFDictionaryGetValue(current, CFSTR("RefreshRate")), nullptr) << "a missing key stays missing";
  // Compares pointers, not contents: a caller may hold the dictionary across calls and still
  // recognise it.
  EXPECT_EQ(CGDisplayCurrentMode(1), current) << "the same dictionary each time";
  const CGRect bounds = CGDisplayBounds(1);
  EXPECT_EQ(bounds.size.width, 1440);
  EXPECT_EQ(bounds.size.height, 900);
  EXPECT_EQ(State()["screens"][0]["current"], 77);
}

TEST(SimConfig, AFloatWhereAnIntegerIsReadConvertsInexactly) {
  Load(json::array({{{"modes", {{{"Mode", 1}, {"Width", 640.5}, {"Height", 480}, {"RefreshRate", 59.94}}}}}}));
  CFDictionaryRef mode = ModeAt(1, 0);
  bool exact = true;
  // CFNumberGetValue still stores a value when the conversion loses something: 640.5 is cut to 640
  // and only the returned flag tells.
  EXPECT_EQ(Int(mode, "Width", &exact), 640);
  EXPECT_FALSE(exact);
  EXPECT_EQ(Int(mode, "Height", &exact), 480);
  EXPECT_TRUE(exact);
  float rate = 0;
  // A 32-bit float cannot hold the double 59.94 exactly either, yet this read counts as a success;
  // hence the tolerant comparison below.
  EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(mode, CFSTR("RefreshRate"))),
                               kCFNumberFloat32Type, &rate));
  EXPECT_FLOAT_EQ(rate, 59.94f);
  // The fraction is dropped, not rounded: 59.94 gives 59, not 60.
  EXPECT_EQ(Int(mode, "RefreshRate", &exact), 59);
  EXPECT_FALSE(exact);
}

TEST(SimConfig, GammaByCountAndExponentOrByArrays) {
  Load(json::array({
      {{"gamma", {{"count", 3}, {"exponent", 2.0}}}},
      {{"gamma", {{"red", {0.0, 1.0}}, {"green", {0.25, 0.5}}, {"blue", {1.0, 0.0}}}}},
      {{"gamma", {{"count", 1}}}},
      {{"gamma", {{"count", 0}}}},
  }));
  const json screens = State()["screens"];
  // Entry k is (k / (count - 1)) raised to the exponent: 0, then 0.5 squared = 0.25, then 1.
  EXPECT_EQ(screens[0]["gamma"]["red"], json({0.0, 0.25, 1.0}));
  EXPECT_EQ(screens[1]["gamma"]["green"], json({0.25, 0.5}));
  EXPECT_EQ(screens[1]["gamma"]["blue"], json({1.0, 0.0}));
  // A single entry would otherwise be 0 / 0; the divisor of at least 1 makes it 0.
  EXPECT_EQ(screens[2]["gamma"]["red"], json({0.0})) << "k / max(count - 1, 1)";
  EXPECT_EQ(screens[3]["gamma"]["red"], json::array());
}

TEST(SimConfig, FaultsInTheTextNameTheirPlace) {
  struct Case {
    const char* text;
    // A fragment that the error must contain, so a case may give just the telling part, such as
    // "differ in length".
    const char* message;
  } cases[] = {
      {"{", "not valid JSON: line 1, column 2: a text in quotes was expected, found the end of the file"},
      {"{\n  \"screens\": []\n  \"x\": 1}", "not valid JSON: line 3, column 5: '}' was expected, found a text in quotes"},
      {R"({"screens": [tru]})", "not valid JSON: line 1, column 17: a word that is no JSON value"},
      {R"({"screens": [{"id": 1e400}]})", "not valid JSON"},
      {R"({"screens": [{"modes": [{"Heigth": 480}]}]})",
       "screens[0].modes[0].Heigth: unknown key (did you mean \"Height\"?)"},
      {R"({"screens": [{"orign": [0, 0]}]})", "screens[0].orign: unknown key (did you mean \"origin\"?)"},
      {R"({"screens": [{"name": ""}]})", "screens[0].name: expected a name"},
      {R"({"screen": []})", "screen: unknown key"},
      {R"({"screens": {}})", "screens: expected an array"},
      {R"({"screens": [{"curent": 1}]})", "screens[0].curent: unknown key"},
      {R"({"screens": [{"modes": [{"Width": "640"}]}]})", "screens[0].modes[0].Width: expected a number"},
      {R"({"screens": [{"modes": [{"Mode": 1}], "current": 2}]})", "screens[0].current: no listed mode"},
      {R"({"screens": [{"id": 3}, {"id": 3}]})", "screens[1].id: identifier 3 is used twice, also by screens[0]"},
      // The default after the largest identifier has no room left.
      {R"({"screens": [{"id": 4}, {"id": 4294967294}, {"id": 4294967295}, {}]})",
       "screens[3].id: identifier 4 (the default) is used twice, also by screens[0]"},
      {R"({"screens": [{}, {"id": 1}]})", "screens[1].id: identifier 1 is used twice, also by screens[0]"},
      {R"({"screens": [{"id": 0}]})", "screens[0].id: out of range"},
      {R"({"screens": [{"origin": [0]}]})", "screens[0].origin: expected [x, y]"},
      {R"({"screens": [{"gamma": {"red": [0], "green": [0, 1], "blue": [0]}}]})", "differ in length"},
      {R"({"screens": [{"gamma": {"count": 2, "red": [0], "green": [0], "blue": [0]}}]})", "either count"},
      {R"({"screens": [{"faults": {"capture": 1.5}}]})", "screens[0].faults.capture: expected an integer"},
      {R"({"screens": [{"main": "yes"}]})", "screens[0].main: expected true or false"},
      {R"({"alloc_fail_after": -2})", "alloc_fail_after: out of range"},
      {R"({"screens": [{"vblank_jitter_us": -1}]})", "screens[0].vblank_jitter_us: out of range"},
      {R"({"screens": [{"vblank_drift_ppm": 200000}]})", "screens[0].vblank_drift_ppm: out of range"},
      {R"({"screens": [{"vblank_drift_ppm": "fast"}]})", "screens[0].vblank_drift_ppm: expected a number"},
  };
  for (const Case& c : cases) {
    try {
      // Has to throw. The failure after it is not fatal, so the remaining cases still run. The
      // JSON library's own exceptions do not derive from std::runtime_error, so one that came
      // through unconverted would miss the catch and fail the test.
      qjv::sim::LoadConfig(c.text);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.text << " gave: " << error.what();
      // The library starts its messages with "[json.exception...", which must not show through in
      // the reworded text.
      EXPECT_EQ(std::string(error.what()).find("json.exception"), std::string::npos) << error.what();
    }
  }
}

TEST(SimConfig, ARefusedTextLeavesTheScreensAsTheyWere) {
  Load(json::array({{{"modes", {Mode(1, 640, 480, 60, 8)}}}}));
  // The unknown key throws out of LoadConfig, and the screen loaded before must still be there.
  EXPECT_THROW(qjv::sim::LoadConfig(R"({"screens": [{"bogus": 1}]})"), std::runtime_error);
  EXPECT_EQ(State()["screens"].size(), 1u);
}

// Unlike LoadConfig, the file loader reports by its return value and stderr instead of throwing,
// and a fault empties the screens rather than keeping the earlier ones.
TEST(SimConfig, AFaultyFileSaysSoOnStderrAndLeavesNoScreens) {
  // The process id keeps test processes running side by side from sharing one file.
  const std::string path = ::testing::TempDir() + "qjv-bad-config-" + std::to_string(::getpid()) + ".json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path) << R"({"screens": [{"modes": [{"Width": true}]}]})";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(qjv::sim::LoadConfigFile(path));
  const std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find(path), std::string::npos) << message;
  EXPECT_NE(message.find("screens[0].modes[0].Width: expected a number"), std::string::npos) << message;
  EXPECT_EQ(State()["screens"].size(), 0u);
  // Besides tidying up, this makes the second load of the same path meet a file that does not
  // exist.
  std::remove(path.c_str());

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(qjv::sim::LoadConfigFile(path));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot read"), std::string::npos);
}

TEST(SimConfig, TheDefaultHasTwoScreensWithTheMainOneFirst) {
  qjv::sim::LoadDefault();
  const json state = State();
  ASSERT_EQ(state["screens"].size(), 2u);
  EXPECT_EQ(state["screens"][0]["bounds"], json({0, 0, 1024, 768}));
  // The second screen starts at x = 1024, the first one's width, so the two adjoin without gap or
  // overlap.
  EXPECT_EQ(state["screens"][1]["bounds"], json({1024, 0, 1280, 1024}));
  EXPECT_EQ(state["screens"][1]["gamma"]["red"].size(), 128u);
  // The main flag, mode flags and rates are checked in the configuration text rather than in the
  // state.
  const json config = json::parse(qjv::sim::DefaultConfigJson());
  EXPECT_TRUE(config["screens"][0]["main"].get<bool>());
  bool unsafe = false, rate5994 = false;
  for (const json& screen : config["screens"])
    for (const json& mode : screen["modes"]) {
      // A mode counts as unsafe when the bit of value 2 is clear; one such mode on either screen
      // is enough. Each default mode must carry IOFlags and RefreshRate, as a const lookup of an
      // absent key is undefined.
      unsafe = unsafe || (mode["IOFlags"].get<int>() & 2) == 0;
      // Exact equality holds because the JSON text and the C++ literal both round to the same
      // nearest double.
      rate5994 = rate5994 || mode["RefreshRate"].get<double>() == 59.94;
    }
  EXPECT_TRUE(unsafe);
  EXPECT_TRUE(rate5994);
}

}  // namespace
