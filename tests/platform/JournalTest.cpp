// The journal of a program's screen changes: its text form, its folder and
// the refusal of journals that are not this user's or do not parse.
#include "Journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

namespace {

using namespace qjv::platform::journal;
namespace fs = std::filesystem;

// The refusal tests edit the serialized form of this journal by searching for its literal text:
// pid 4242, heir 4343, key 0x3f as 63, mode 0x1c0 as 448, the flipped transform as 7, blob version
// 3. Change a value here and the matching edit no longer finds its place.
Journal Sample() {
  Journal journal;
  journal.writer = Writer{4242, 987654321, "0f3c-boot"};
  journal.backend = "x11";
  journal.server = ":20";
  journal.instance = "run-7";
  journal.firstChange = 1767225600123456789u;
  journal.heir = Writer{4343, 987654400, "0f3c-boot"};
  Screen first;
  first.key = 0x3f;
  first.name = "DUMMY0";
  first.hasMode = true;
  first.mode = 0x1c0;
  first.hasRamp = true;
  first.gammaChanged = true;
  // A 1024-entry ramp with values no decimal round trip would keep by chance.
  for (int k = 0; k < 1024; ++k) {
    // Entry 0 is exactly zero, so the red channel starts with the eight zero digits that two of
    // the refusal cases edit.
    first.ramp.red.push_back(static_cast<float>(k) / 1023.0f);
    // Each green value is the next float above the red one, so a text form that rounds would make
    // the two channels alike. Entry 0 becomes the smallest denormal.
    first.ramp.green.push_back(std::nextafter(static_cast<float>(k) / 1023.0f, 2.0f));
    first.ramp.blue.push_back(static_cast<float>(k % 7) / 65535.0f);
  }
  // This screen has neither mode nor ramp, which covers the form a journal takes when there is
  // nothing to put back.
  Screen second;
  second.key = 0x40;
  second.name = "DUMMY1";
  journal.screens = {first, second};
  Layout layout;
  // Three kinds of placement: plain, flipped with a negative offset, and switched off with an
  // empty name. The last supplies the only "on":false in the text.
  layout.displays = {Placement{0x3f, "DUMMY0", true, 0x1c0, 0, 0, kTransformNormal},
                     Placement{0x40, "DUMMY1", true, 0x1c5, 1024, -768, kTransformFlipped + 3},
                     Placement{0x43, "", false, 0, 0, 0, 0}};
  // The backend's own text, kept as it is: quotes, control characters,
  // bytes that are not ASCII.
  layout.blob = Blob{3, "{\"screen\":[2304,768]}\n\t\x01 caf\xc3\xa9"};
  journal.layout = layout;
  return journal;
}

// Only the first occurrence is changed. Text that is not found fails the test but comes back as it
// was, because std::string::replace would throw on npos.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A folder of this test's own.
std::string Scratch() {
  // Of this process as well: the builds' test runs may go side by side.
  const std::string folder = ::testing::TempDir() + "qjv-journal-" + std::to_string(::getpid()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // A process id can come round again, so a folder left by an earlier run is emptied before use.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// lstat looks at the entry itself and does not follow a link. The mask drops the file type but
// keeps the set-id and sticky bits, so a comparison with 0700 also fails when one of those is set.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(Journal, TextRoundTripKeepsEveryRampEntryBitForBit) {
  Journal journal = Sample();
  // Values a decimal form could lose: NaN payloads, negative zero, denormals.
  const uint32_t odd[] = {0x7fc00001u, 0x80000000u, 0x00000001u, 0x7f800000u};
  // The bit patterns are copied in as bytes, because converting the integers to float would give
  // their numeric values instead. The fourth is infinity.
  for (size_t i = 0; i < 4; ++i) std::memcpy(&journal.screens[0].ramp.blue[i], &odd[i], 4);
  Journal back = Parse(Serialize(journal));
  ASSERT_EQ(back.screens.size(), 2u);
  // Bytes are compared, not floats: with == a lost sign of zero would pass and a NaN kept
  // correctly would fail.
  EXPECT_EQ(0, std::memcmp(back.screens[0].ramp.blue.data(), journal.screens[0].ramp.blue.data(), 1024 * 4));
  EXPECT_EQ(0, std::memcmp(back.screens[0].ramp.red.data(), journal.screens[0].ramp.red.data(), 1024 * 4));
  EXPECT_EQ(0, std::memcmp(back.screens[0].ramp.green.data(), journal.screens[0].ramp.green.data(), 1024 * 4));
  // Apart from the NaN, the whole journal compares equal.
  journal.screens[0].ramp.blue[0] = back.screens[0].ramp.blue[0] = 0.0f;
  EXPECT_EQ(back, journal);
  EXPECT_FALSE(back.screens[1].hasMode);
  EXPECT_FALSE(back.screens[1].hasRamp);

  // The layout and the heir are optional. Left out, they must come back as absent and not as empty
  // values, or the comparison fails.
  Journal plain = Sample();
  plain.layout.reset();
  plain.heir.reset();
  EXPECT_EQ(Parse(Serialize(plain)), plain);
}

TEST(Journal, ParseRefusesWhatItDidNotWrite) {
  const std::string good = Serialize(Sample());
  // Each edit starts from a fresh copy of a valid journal and spoils one place, so the refusal can
  // be put down to that place. If the text is not found, replace throws and the test ends, with
  // the failed expectation naming what was missing.
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // A ramp entry is eight hexadecimal digits. Dropping one digit of red leaves a length that is no
  // multiple of eight, while adding eight to green makes 1025 entries against 1024, well formed
  // but unequal. The renamed layout key is expected to be reported as unknown, not as missing.
  const struct {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"empty", "", "not valid JSON"},
      {"truncated", good.substr(0, good.size() / 2), "not valid JSON"},
      {"not an object", "[1, 2]", "expected an object"},
      {"unknown key", edited("\"pid\":", "\"extra\":1,\"pid\":"), "unknown key \"extra\""},
      {"pid of 0", edited("\"pid\":4242", "\"pid\":0"), "pid: out of range"},
      {"heir without a pid", edited("\"pid\":4343,", ""), "\"pid\" is missing"},
      {"negative key", edited("\"key\":63", "\"key\":-63"), ".key: expected a whole number from 0"},
      {"mode as text", edited("\"mode\":448", "\"mode\":\"448\""), ".mode: expected a whole number"},
      {"odd hex", edited("\"red\":\"00000000", "\"red\":\"0000000"), "screens[0].ramp.red"},
      {"bad digit", edited("\"red\":\"00000000", "\"red\":\"0000000g"), "not a hexadecimal digit"},
      {"short channel", edited("\"green\":\"", "\"green\":\"00000000"), "the channels differ in length"},
      {"transform beyond the flips", edited("\"transform\":7", "\"transform\":8"), ".transform: out of range"},
      {"on as a number", edited("\"on\":false", "\"on\":0"), "expected true or false"},
      {"blob without a version", edited(",\"version\":3", ""), "\"version\" is missing"},
      {"blob version as text", edited("\"version\":3", "\"version\":\"3\""), "layout.blob.version: expected a whole"},
      {"no instance", edited("\"instance\":\"run-7\",", ""), "\"instance\" is missing"},
      {"flag as number", edited("\"gamma_changed\":true", "\"gamma_changed\":1"), "expected true or false"},
      {"missing layout", edited(",\"layout\":", ",\"layout_\":"), "unknown key"},
  };
  for (const auto& c : cases) {
    try {
      Parse(c.text);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.what << ": " << error.what();
    }
  }
}

// A journal of another format (an older qjv's: a layout of CRTCs where this
// one has placements and a blob) is never read as this one: Parse names the
// version, and the folder keeps the file and says what to do.
TEST(Journal, AnotherFormatIsNamedAndKeptNeverRead) {
  const std::string older =
      R"({"qjv_journal":1,"pid":4242,"start_time":1,"boot_id":"b","backend":"x11","server":":20",)"
      R"("screens":[{"key":63,"name":"DUMMY0","mode":448,"ramp":null,"mode_changed":true,"gamma_changed":false}],)"
      R"("layout":{"width":1024,"height":768,"width_mm":270,"height_mm":203,"crtcs":[{"crtc":63,"mode":448,)"
      R"("x":0,"y":0,"rotation":1,"outputs":[65],"output_names":["DUMMY0"]}]}})";
  // One format below the current one and one above. The second text is a current journal with
  // nothing but its number changed, so the version alone must cause the refusal.
  for (const std::string& text : {older, Replaced(Serialize(Sample()), "\"qjv_journal\":2", "\"qjv_journal\":3")}) {
    try {
      Parse(text);
      ADD_FAILURE() << "accepted: " << text.substr(0, 40);
    } catch (const OtherVersion& error) {
      EXPECT_NE(error.found, kFormatVersion);
      EXPECT_NE(std::string(error.what()).find("this qjv reads format 2"), std::string::npos) << error.what();
    }
  }
  const std::string path = Scratch() + "/qjv";
  Folder folder(path, ::getuid(), true);
  ASSERT_TRUE(folder.usable()) << folder.problem();
  // The file is written directly because Store writes the current format only. Its mode is then
  // set to 0600, so that the format is the one reason left to refuse it.
  std::ofstream(path + "/x11-_20-4242.journal") << older;
  ::chmod((path + "/x11-_20-4242.journal").c_str(), 0600);
  const auto entries = folder.List();
  // The journal is still listed, with ok false and a reason, so a caller can report it instead of
  // passing over it.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].ok);
  EXPECT_NE(entries[0].problem.find("was written in format 1"), std::string::npos) << entries[0].problem;
  EXPECT_NE(entries[0].problem.find("kept as it is"), std::string::npos) << entries[0].problem;
  EXPECT_TRUE(fs::exists(path + "/x11-_20-4242.journal"));
}

TEST(Journal, StoreWritesAPrivateFileInAPrivateFolderAndLeavesNoTemporary) {
  // The qjv folder does not exist yet. The third argument allows Folder to create it, which is
  // what the check for mode 0700 is about.
  const std::string path = Scratch() + "/qjv";
  Folder folder(path, ::getuid(), true);
  ASSERT_TRUE(folder.usable()) << folder.problem();
  EXPECT_EQ(ModeOf(path), 0700u);
  const std::string name = Folder::FileName("x11", ":20", 4242);
  EXPECT_EQ(name, "x11-_20-4242.journal");
  std::string problem;
  ASSERT_TRUE(folder.Store(name, Sample(), &problem)) << problem;
  EXPECT_EQ(ModeOf(path + "/" + name), 0600u);
  // Storing again replaces the file.
  Journal changed = Sample();
  // One screen fewer makes the second version differ from the first, so the listing further down
  // shows which of them is on disk.
  changed.screens.pop_back();
  ASSERT_TRUE(folder.Store(name, changed, &problem)) << problem;
  size_t files = 0;
  // This walks the folder itself and not List, which leaves out files that are not journals and
  // would hide a temporary file left behind.
  for (const auto& item : fs::directory_iterator(path)) {
    ++files;
    EXPECT_EQ(item.path().filename().string(), name);
  }
  EXPECT_EQ(files, 1u);
  const auto entries = folder.List();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].ok) << entries[0].problem;
  EXPECT_EQ(entries[0].journal, changed);
  ASSERT_TRUE(folder.Remove(name, &problem)) << problem;
  EXPECT_TRUE(folder.List().empty());
  EXPECT_TRUE(folder.Remove(name, &problem)) << "a missing journal counts as removed";
}

TEST(Journal, FolderThatIsNotPrivatelyOursIsRefused) {
  const std::string base = Scratch();
  fs::create_directories(base + "/real");
  ::chmod((base + "/real").c_str(), 0700);
  fs::create_symlink(base + "/real", base + "/link");
  fs::create_directories(base + "/open");
  ::chmod((base + "/open").c_str(), 0755);
  std::ofstream(base + "/file") << "x";
  // The folder "real" is private and ours, so the link to it can be refused only for being a link.
  // Asking for it with another owner's uid tests the ownership check without the rights to give a
  // folder away.
  const struct {
    std::string path;
    uid_t owner;
    const char* message;
  } cases[] = {
      {base + "/link", ::getuid(), "is a symbolic link"},
      {base + "/open", ::getuid(), "is open to other users (mode 0755)"},
      {base + "/real", ::getuid() + 1, "belongs to another user"},
      {base + "/file", ::getuid(), "is not a folder"},
      {base + "/missing", ::getuid(), "there is no journal folder"},
  };
  for (const auto& c : cases) {
    // With false nothing is created, so the missing folder is reported as missing.
    Folder folder(c.path, c.owner, false);
    EXPECT_FALSE(folder.usable()) << c.path;
    EXPECT_NE(folder.problem().find(c.message), std::string::npos) << c.path << ": " << folder.problem();
    std::string problem;
    // An unusable folder must refuse to store as well; a caller that skips usable() still writes
    // nothing.
    EXPECT_FALSE(folder.Store("x.journal", Sample(), &problem));
  }
  // Nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(base + "/real"));
  // Creating does not follow the link either.
  Folder created(base + "/link", ::getuid(), true);
  EXPECT_FALSE(created.usable());
}

TEST(Journal, ListRefusesJournalsItCannotTrust) {
  const std::string path = Scratch() + "/qjv";
  Folder folder(path, ::getuid(), true);
  ASSERT_TRUE(folder.usable()) << folder.problem();
  std::string problem;
  ASSERT_TRUE(folder.Store("good.journal", Sample(), &problem)) << problem;
  const std::string text = Serialize(Sample());
  {
    // Cutting the last 40 characters leaves the JSON unclosed. The mode is correct, so only the
    // content is at fault.
    std::ofstream(path + "/truncated.journal") << text.substr(0, text.size() - 40);
    ::chmod((path + "/truncated.journal").c_str(), 0600);
    // Here it is the other way round: the content is valid, but mode 0622 lets the group and
    // others write to the file.
    std::ofstream(path + "/shared.journal") << text;
    ::chmod((path + "/shared.journal").c_str(), 0622);
    std::ofstream(path + "/ignored.txt") << "not a journal";
    // The target is the good journal, so the refusal has to come from the link itself and not from
    // what it leads to.
    fs::create_symlink(path + "/good.journal", path + "/linked.journal");
  }
  // Giving a file to another user needs root, so this case runs only then.
  const bool root = ::geteuid() == 0;
  if (root) {
    std::ofstream(path + "/planted.journal") << text;
    ASSERT_EQ(::chown((path + "/planted.journal").c_str(), 65534, 65534), 0);
  }
  // Results are looked up by name, so the test does not depend on the order in which List returns
  // them.
  std::map<std::string, std::string> found;
  for (const auto& entry : folder.List()) found[entry.name] = entry.ok ? "ok" : entry.problem;
  EXPECT_EQ(found["good.journal"], "ok");
  EXPECT_NE(found["truncated.journal"].find("does not parse"), std::string::npos) << found["truncated.journal"];
  EXPECT_NE(found["shared.journal"].find("writable by other users"), std::string::npos) << found["shared.journal"];
  EXPECT_NE(found["linked.journal"].find("is a symbolic link"), std::string::npos) << found["linked.journal"];
  // A file with another ending is not listed at all, not even as refused. count() is used because
  // operator[] would add an entry for it.
  EXPECT_EQ(found.count("ignored.txt"), 0u);
  if (root) {
    EXPECT_NE(found["planted.journal"].find("belongs to another user (uid 65534)"), std::string::npos);
  }
}

TEST(Journal, WriterIsRunningOnlyWhileThatVeryProcessLives) {
  // A process is identified by pid, start time and boot id together. The copies below change one
  // of the latter two at a time, and each change alone must make the writer count as gone.
  const Writer self = Self();
  EXPECT_GT(self.startTime, 0u);
  EXPECT_FALSE(self.bootId.empty());
  EXPECT_TRUE(Running(self));
  Writer reused = self;
  reused.startTime += 1;  // the same pid given to a later process
  EXPECT_FALSE(Running(reused));
  Writer rebooted = self;
  rebooted.bootId = "another-boot";
  EXPECT_FALSE(Running(rebooted));
  const pid_t child = ::fork();
  // _exit ends the child at once, without running the exit handlers and stream flushes it
  // inherited from the test program.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  // Ended but not yet waited for: gone all the same.
  siginfo_t info;
  // WNOWAIT waits for the child to end but leaves it unreaped, so it is still a zombie with an
  // entry in /proc for the next steps.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  Writer ended = Writer{child, 0, self.bootId};
  {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field of stat is the command name in parentheses, which may itself contain spaces
    // and parentheses. Counting is therefore only reliable after the last closing one, where field
    // 3 begins.
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string field;
    // The loop has no body: each pass reads the next field over the last one, so it ends holding
    // field 22, the start time.
    for (int index = 3; index <= 22 && fields >> field; ++index) {
    }
    ended.startTime = std::stoull(field);
  }
  // The pid, start time and boot id are all genuine here, so only the process state can tell that
  // the writer is gone.
  EXPECT_FALSE(Running(ended)) << "a zombie";
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(Running(ended));
  EXPECT_FALSE(Running(Writer{0, 0, ""}));
}

TEST(Journal, DefaultFolderFollowsTheRuntimeDirectory) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // The value is copied because the pointer from getenv may no longer be valid after the setenv
  // calls below.
  const std::string keep = saved != nullptr ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  EXPECT_EQ(DefaultFolder(), "/run/user/1234/qjv");
  ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);  // not absolute: not used
  // The fallback in /tmp carries the user id, since that directory is shared and each user needs a
  // folder of their own.
  EXPECT_EQ(DefaultFolder(), "/tmp/qjv-" + std::to_string(::getuid()));
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(DefaultFolder(), "/tmp/qjv-" + std::to_string(::getuid()));
  // If the variable was not set at the start, the unsetenv above has already brought that state
  // back. The checks are EXPECT and not ASSERT, so a failure does not skip this line.
  if (saved != nullptr) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

}  // namespace
