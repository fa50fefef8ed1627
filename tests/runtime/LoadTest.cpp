// Loading: bundle folders, plain folders and shared objects, and every way
// a load fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "runtime/host/PluginHost.h"

namespace qjv {
namespace {

namespace fs = std::filesystem;

// Runs PluginHost::Load on good and bad paths and checks the HostError it throws or the classes it
// leaves registered. The fixture gives each test an empty folder of its own, where the helpers lay
// out bundles, plain folders and stray files before loading. The failures are a table of cases run
// through one loop, while shared objects built beforehand come in through the QJV_ macros.
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests running in parallel processes out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("qjv-load-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run with the same process id may have left when it ended before TearDown;
    // remove_all accepts a missing path.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before Load
    // reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string Plist(const std::string& executable) {
    // The name goes in unescaped, so a caller has to pass text that is already valid XML.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>" + executable + "</string>\n</dict>\n</plist>\n";
  }
  // A bundle folder whose property list names `executable`.
  std::string Bundle(const std::string& name, const std::string& plist) {
    fs::path bundle = dir_ / (name + ".bundle");
    Write(bundle / "Contents" / "Info.plist", plist);
    // The folder is created but stays empty, so a bundle with a usable entry fails on the missing
    // executable itself.
    fs::create_directories(bundle / "Contents" / "MacOS");
    return bundle.string();
  }

  fs::path dir_;
};

TEST_F(LoadTest, FailuresNameThePathAndTheCause) {
  fs::path noEntry = fs::path(QJV_NOENTRY_FOLDER) / "NoEntry";
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> mentions;
  };
  // Building the table also creates the files: Bundle() and the comma expressions run here, before
  // the first Load.
  std::vector<Case> cases = {
      {"no such path", (dir_ / "missing.bundle").string(), {"No such file"}},
      {"no path", "", {"no path given"}},
      {"executable missing", Bundle("Empty", Plist("Empty")), {"Contents/MacOS/Empty"}},
      {"no executable entry", Bundle("NoKey", "<plist><dict><key>CFBundleName</key><string>x</string></dict></plist>"),
       {"names no CFBundleExecutable"}},
      {"entry after another key, spaced, with an entity",
       Bundle("Spaced", "<plist><dict><key>CFBundleName</key><string>x</string><key> CFBundleExecutable\n</key>\n"
                        "  <string>Spaced&amp;Co</string></dict></plist>"),
       {"Contents/MacOS/Spaced&Co"}},
      {"entry whose value is no string",
       Bundle("Number", "<plist><key>CFBundleExecutable</key><integer>1</integer><string>x</string></plist>"),
       {"names no CFBundleExecutable"}},
      {"entry leaving the bundle", Bundle("Escape", Plist("../../Escape")), {"is not a plain file name"}},
      {"entry that is no name", Bundle("Dots", Plist("..")), {"is not a plain file name"}},
      {"binary property list", Bundle("Binary", "bplist00\x01\x02"), {"binary property list"}},
      {"plain folder without its file", (fs::create_directories(dir_ / "Plain"), (dir_ / "Plain").string()),
       {"Plain/Plain"}},
      {"not a shared object", (Write(dir_ / "text.so", "not ELF"), (dir_ / "text.so").string()), {"text.so"}},
      {"shared object without the entry", noEntry.string(), {"no REALPluginMain"}},
      {"plain folder with a shared object without the entry", QJV_NOENTRY_FOLDER, {"no REALPluginMain"}},
      {"refused registrations",
       QJV_BAD_PLUGIN,
       {"bad declaration \"Oops(a As)\": expected a type name", "property \"Far\" lies outside the 8 bytes",
        "bad declaration \"Find As Missing\": unknown type \"Missing\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      PluginHost::Instance().Load(c.path);
      // ADD_FAILURE doesn't leave the test, so the remaining cases still run after one loads
      // unexpectedly.
      ADD_FAILURE() << "loaded";
    } catch (const HostError& e) {
      std::string message = e.what();
      EXPECT_EQ(e.kind, "LoadError");
      // The path is expected in quotes, so the empty path must still show up as "".
      EXPECT_NE(message.find("\"" + c.path + "\""), std::string::npos) << message;
      for (const auto& m : c.mentions) EXPECT_NE(message.find(m), std::string::npos) << m << " in " << message;
    }
  }
  // What could be registered of the refused plug-in is there.
  const ClassInfo* broken = PluginHost::Instance().FindClass("Broken");
  ASSERT_NE(broken, nullptr);
  // "Fine" is the one left: "Oops(a As)" doesn't parse and "Find As Missing" names an unknown
  // type.
  EXPECT_EQ(broken->methods.size(), 1u);
  // "Far" is a 4-byte Integer at offset 6, so it would end at byte 10 of 8.
  EXPECT_EQ(broken->properties.size(), 0u);
}

TEST_F(LoadTest, APlainNameIsNotSearchedForOnTheLibraryPath) {
  // "libc.so.6" would be found by the loader's search; as a path in the
  // current folder it does not exist.
  try {
    PluginHost::Instance().Load("libc.so.6");
    ADD_FAILURE() << "loaded";
  } catch (const HostError& e) {
    EXPECT_EQ(e.kind, "LoadError");
    // The dynamic loader skips its search path for a name with a slash, so the "./" shows the name
    // was taken as a path.
    EXPECT_NE(std::string(e.what()).find("./libc.so.6"), std::string::npos) << e.what();
  }
}

TEST_F(LoadTest, ABundleFolderIsFoundWithATrailingSlash) {
  // A path ending in a slash has an empty filename() in std::filesystem, which would break any
  // name derived from it.
  PluginHost::Instance().Load(std::string(QJV_TEST_PLUGIN) + "/");
  EXPECT_NE(PluginHost::Instance().FindClass("Gadget"), nullptr);
}

}  // namespace
}  // namespace qjv
