// The backend registry as the build made it: the names qjv offers for
// --displays and the tools it offers as subcommands.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "platform/Backends.h"

namespace {

using qjv::platform::BackendInfo;
using qjv::platform::OfflineToolInfo;

// Keeps the registry's order and its duplicates, which the tests below rely on.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const BackendInfo& backend : qjv::platform::Backends()) names.push_back(backend.name);
  return names;
}

TEST(Registry, ListsTheSimulatedScreensFirstAndEachBackendOnce) {
  const std::vector<BackendInfo> backends = qjv::platform::Backends();
  ASSERT_FALSE(backends.empty());
  EXPECT_EQ(backends[0].name, "sim");
  EXPECT_EQ(backends[0].description, "simulated screens");
  const std::vector<std::string> names = Names();
  // A set drops repeats, so equal sizes mean that no name occurs twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  for (const BackendInfo& backend : backends) EXPECT_FALSE(backend.description.empty()) << backend.name;
#if defined(QJV_TEST_WITH_X11)
  // The same define that tells the tests about the build decides whether x11 must be present or
  // must be absent.
  EXPECT_NE(std::find(names.begin(), names.end(), "x11"), names.end());
#else
  EXPECT_EQ(std::find(names.begin(), names.end(), "x11"), names.end());
#endif
}

TEST(Registry, ToolsBelongToRegisteredBackends) {
  const std::vector<std::string> names = Names();
  bool resetGamma = false;
  for (const OfflineToolInfo& tool : qjv::platform::OfflineTools()) {
    // A tool naming an unregistered backend would be offered with nothing behind it.
    EXPECT_NE(std::find(names.begin(), names.end(), tool.backend), names.end()) << tool.name;
    EXPECT_FALSE(tool.description.empty()) << tool.name;
    // True only if the tool is listed and x11 is its backend; a listing under another backend
    // leaves it false.
    if (tool.name == "reset-gamma") resetGamma = tool.backend == "x11";
  }
#if defined(QJV_TEST_WITH_X11)
  EXPECT_TRUE(resetGamma);
#else
  EXPECT_FALSE(resetGamma);
#endif
}

TEST(Registry, AToolNoBackendOffersIsNotRun) {
  std::ostringstream out, errors;
  // An unknown name is told by the result -1 alone, with nothing written to either stream.
  EXPECT_EQ(qjv::platform::RunOfflineTool("no-such-tool", out, errors), -1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(errors.str(), "");
}

}  // namespace
