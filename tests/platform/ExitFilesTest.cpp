// The state and trace files that a process leaves behind, read after
// running a small program on simulated screens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// A file that is missing or cannot be opened reads as empty text, because streaming from a closed
// buffer inserts nothing. A test that expects "" therefore accepts an absent file as well as an
// empty one.
std::string Slurp(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// std::getline drops the newline, so the one that ends a file adds no empty entry at the back. A
// blank line between two calls would still show up as an entry of its own.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// A folder of this test's own in this process, so that tests (and the
// builds' test runs) may run side by side.
std::string Folder() {
  const std::string folder = ::testing::TempDir() + "qjv-exit-" + std::to_string(::getpid()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
  // With -p an existing folder is no error, which matters where one test asks for its folder
  // several times. Files of an earlier round stay in it; RunProbe deals with those.
  std::system(("mkdir -p '" + folder + "'").c_str());
  return folder;
}

// Runs the probe with a configuration; returns its exit status.
int RunProbe(const std::string& config, const std::string& folder, const std::string& environment = "") {
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the probe starts and reads it.
  std::ofstream(folder + "config.json") << config;
  // Without these two removals a probe that writes no file would be judged by the output of the
  // run before it. The error text needs none: the shell truncates it on redirection.
  std::remove((folder + "state.json").c_str());
  std::remove((folder + "trace.jsonl").c_str());
  // The environment goes in front as shell assignments, so several may be given, separated by
  // spaces, and they hold for this command alone. Paths are quoted because the temporary folder
  // may contain spaces. QJV_PROBE has to be a string literal, as it is joined to its neighbours at
  // compile time.
  const std::string command = environment + " QJV_SIM_CONFIG='" + folder + "config.json' QJV_SIM_STATE_OUT='" + folder +
                              "state.json' QJV_SIM_TRACE='" + folder + "trace.jsonl' '" QJV_PROBE "' 2>'" + folder +
                              "stderr.txt'";
  // On POSIX this is a wait status, in which an exit code of 1 appears as 256, so compare it with
  // 0 only.
  return std::system(command.c_str());
}

// The first screen starts in mode 1 and is the one the probe changes. The second has neither modes
// nor a current one, and a ramp of two entries, to show that it is left alone.
const char* kTwoModes = R"({"screens": [
  {"modes": [{"Mode": 1, "Width": 640, "Height": 480, "RefreshRate": 60.0, "BitsPerPixel": 32, "IOFlags": 2},
             {"Mode": 2, "Width": 800, "Height": 600, "RefreshRate": 75.0, "BitsPerPixel": 32, "IOFlags": 2}],
   "current": 1},
  {"origin": [640, 0], "gamma": {"count": 2}}]})";

// These lines are compared as text, so the order of the keys, the spacing and the form of the
// numbers all count. They come first in each case below, whatever the probe's environment says.
const char* const kProgramCalls[] = {
    R"({"call": "capture", "display": 1, "result": 0})",
    R"({"call": "switch", "display": 1, "mode": 2, "result": 0})",
    R"({"call": "gamma_set", "display": 1, "result": 0, "red": [0.0, 0.5, 1.0], "green": [0.25, 0.25, 0.25], "blue": [0.75, 0.75, 0.75]})",
    R"({"call": "cursor_hide"})",
};
// A ramp is traced as three of its values. For the 256-entry identity the middle one is 128 / 255
// = 0.5019608, so it is entry 128, between the first and the last.
const char* const kRestoreModeAndRamp[] = {
    R"({"call": "switch", "display": 1, "mode": 1, "result": 0, "restore": true})",
    R"({"call": "gamma_set", "display": 1, "result": 0, "red": [0.0, 0.5019608, 1.0], "green": [0.0, 0.5019608, 1.0], "blue": [0.0, 0.5019608, 1.0], "restore": true})",
};

// The trace of a run: the program's calls, its own cleanup, then what the
// end of the process put back, marked as such.
TEST(ExitFiles, TheTraceListsEachStateChangingCallInOrderThenTheRestore) {
  // The two variables are independent, hence four cases. Without cleanup the release and the
  // cursor fall to the restore, after mode and ramp. With KEEP the mode and ramp stay as the
  // program left them, so no restore lines for them may appear.
  const struct {
    const char* environment;
    std::vector<std::string> after;
  } cases[] = {
      {"", {R"({"call": "release", "display": 1})", R"({"call": "cursor_show"})", kRestoreModeAndRamp[0],
            kRestoreModeAndRamp[1]}},
      {"QJV_PROBE_NO_CLEANUP=1",
       {kRestoreModeAndRamp[0], kRestoreModeAndRamp[1], R"({"call": "release", "display": 1, "restore": true})",
        R"({"call": "cursor_show", "restore": true})"}},
      {"QJV_PROBE_KEEP=1", {R"({"call": "release", "display": 1})", R"({"call": "cursor_show"})"}},
      {"QJV_PROBE_KEEP=1 QJV_PROBE_NO_CLEANUP=1",
       {R"({"call": "release", "display": 1, "restore": true})", R"({"call": "cursor_show", "restore": true})"}},
  };
  for (const auto& c : cases) {
    const std::string folder = Folder();
    ASSERT_EQ(RunProbe(kTwoModes, folder, c.environment), 0) << Slurp(folder + "stderr.txt");
    std::vector<std::string> expected(std::begin(kProgramCalls), std::end(kProgramCalls));
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(Lines(Slurp(folder + "trace.jsonl")), expected) << c.environment;
  }
}

// The state file shows the screens as the restore left them, and counts its calls.
TEST(ExitFiles, TheStateShowsTheOriginalsPutBack) {
  const std::string folder = Folder();
  ASSERT_EQ(RunProbe(kTwoModes, folder, "QJV_PROBE_NO_CLEANUP=1"), 0) << Slurp(folder + "stderr.txt");
  const json state = json::parse(Slurp(folder + "state.json"));
  const json first = state["screens"][0];
  EXPECT_EQ(first["current"], 1);
  EXPECT_EQ(first["bounds"], json({0, 0, 640, 480}));
  EXPECT_EQ(first["captured"], false);
  // Two switches and two gamma sets: one of each by the program, one by the restore. The single
  // release is the restore's, since the program skipped its cleanup.
  EXPECT_EQ(first["counters"], json({{"captures", 1}, {"releases", 1}, {"switches", 2}, {"gamma_sets", 2}}));
  // Both ends and the middle are checked: the program's red ramp jumps from 0 to 0.5 between
  // entries 127 and 128, so a ramp not put back would differ there.
  for (int k : {0, 1, 127, 128, 254, 255}) {
    EXPECT_FLOAT_EQ(first["gamma"]["red"][k].get<float>(), static_cast<float>(k) / 255.0f) << k;
    EXPECT_EQ(first["gamma"]["blue"][k], first["gamma"]["red"][k]) << k;
  }
  EXPECT_EQ(state["screens"][1]["counters"]["gamma_sets"], 0) << "an untouched screen is not touched";
  EXPECT_EQ(state["cursor"], json({{"hides", 1}, {"shows", 1}, {"hidden", 0}}));
}

TEST(ExitFiles, TheStateIsWrittenAfterTheProgramsOwnCleanup) {
  const std::string folder = Folder();
  ASSERT_EQ(RunProbe(kTwoModes, folder, "QJV_PROBE_KEEP=1"), 0) << Slurp(folder + "stderr.txt");
  const json state = json::parse(Slurp(folder + "state.json"));
  const json first = state["screens"][0];
  EXPECT_EQ(first["id"], 1);
  EXPECT_EQ(first["current"], 2);
  EXPECT_EQ(first["bounds"], json({0, 0, 800, 600}));
  EXPECT_EQ(first["captured"], false) << "released by a static destructor";
  // One of each: with KEEP nothing is put back, so a second switch or gamma set here would mean
  // that the restore ran after all.
  EXPECT_EQ(first["counters"], json({{"captures", 1}, {"releases", 1}, {"switches", 1}, {"gamma_sets", 1}}));
  EXPECT_EQ(first["gamma"]["red"][127], 0.0);
  EXPECT_EQ(first["gamma"]["red"][128], 0.5);
  EXPECT_EQ(first["gamma"]["blue"][0], 0.75);
  EXPECT_EQ(state["screens"][1]["gamma"]["red"], json({0.0, 1.0}));
  EXPECT_EQ(state["screens"][1]["current"], nullptr);
  EXPECT_EQ(state["cursor"], json({{"hides", 1}, {"shows", 1}, {"hidden", 0}}));
  // Key order and spacing as the file is documented.
  EXPECT_EQ(Slurp(folder + "state.json").rfind(R"({"screens": [{"id": 1, "current": 2, "bounds": [0, 0, 800, 600], )", 0), 0u);
}

TEST(ExitFiles, AFaultyConfigurationFileIsReportedAndGivesNoScreens) {
  const std::string folder = Folder();
  // The exit status is not looked at; this test judges only the message and the two files.
  RunProbe(R"({"screens": [{"modes": [{"Mode": 1, "Depth": 8}]}]})", folder);
  const std::string message = Slurp(folder + "stderr.txt");
  EXPECT_NE(message.find(folder + "config.json"), std::string::npos) << message;
  EXPECT_NE(message.find("screens[0].modes[0].Depth: unknown key"), std::string::npos) << message;
  const json state = json::parse(Slurp(folder + "state.json"));
  EXPECT_EQ(state["screens"], json::array());
  // With no screen to act on, only the cursor calls leave a trace, and neither carries the restore
  // mark.
  EXPECT_EQ(Slurp(folder + "trace.jsonl"), R"({"call": "cursor_hide"})" "\n" R"({"call": "cursor_show"})" "\n");
}

TEST(ExitFiles, AnUnknownDisplayServerGivesNoScreensAndSaysSo) {
  const std::string folder = Folder();
  RunProbe(kTwoModes, folder, "QJV_DISPLAYS=bogus");
  EXPECT_NE(Slurp(folder + "stderr.txt").find("QJV_DISPLAYS=bogus"), std::string::npos);
  // RunProbe has removed earlier files, so empty text here means that this run traced nothing,
  // whether or not it created the file.
  EXPECT_EQ(Slurp(folder + "trace.jsonl"), "") << "the simulated screens were not used";
  EXPECT_EQ(Slurp(folder + "state.json"), "");
}

TEST(ExitFiles, TheFilesAllocationCountdownHoldsFromTheFirstAllocation) {
  const std::string folder = Folder();
  RunProbe(R"({"screens": [], "alloc_fail_after": 1})", folder);
  EXPECT_NE(Slurp(folder + "stderr.txt").find("allocations: 1 0"), std::string::npos) << Slurp(folder + "stderr.txt");
}

}  // namespace
