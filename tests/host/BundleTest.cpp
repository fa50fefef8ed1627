// The built bundle as a host sees it: it loads with every symbol resolved
// and its entry registers the plug-in and counts the screens.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes/Display.h"
#include "classes/Resolution.h"
#include "host/REALplugin.h"
#include "platform/SimControl.h"
#include "ScreenConfigs.h"

namespace {

std::vector<std::string> registered;  // "version 9", class names, declarations
std::vector<REALmethodDefinition*> methods;

void RegisterPluginVersion(int32_t version) { registered.push_back("version " + std::to_string(version)); }
void RegisterClass(REALclassDefinition* definition) {
  registered.push_back(std::string(definition->name) + " " + std::to_string(definition->dataSize));
}
void RegisterMethod(REALmethodDefinition* definition) {
  registered.push_back(definition->declaration);
  methods.push_back(definition);
}

void* Resolve(const char* name) {
  std::string n = name;
  if (n == "RegisterPluginVersion") return reinterpret_cast<void*>(&RegisterPluginVersion);
  if (n == "PluginRegisterClass") return reinterpret_cast<void*>(&RegisterClass);
  if (n == "PluginRegisterMethod") return reinterpret_cast<void*>(&RegisterMethod);
  return nullptr;
}

TEST(Bundle, LoadsAndItsEntryRegistersThePlugin) {
  qjv::sim::LoadConfig(hosttest::ScreensSideBySide(3));

  void* bundle = dlopen(QJV_TEST_BUNDLE_EXECUTABLE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(bundle, nullptr) << dlerror();
  auto entry = reinterpret_cast<REALPluginMainProc>(dlsym(bundle, "REALPluginMain"));
  ASSERT_NE(entry, nullptr) << dlerror();
  entry(&Resolve);

  // 48 for both on the 32-bit build; wider pointers on the 64-bit one.
  auto registeredSize = [](size_t bytes) { return std::to_string((bytes + 15) / 16 * 16); };
  const std::string display = "DisplayQJV " + registeredSize(sizeof(DisplayData));
  const std::string resolution = "ResolutionQJV " + registeredSize(sizeof(ResolutionData));
#if !defined(__LP64__)
  EXPECT_EQ(display, "DisplayQJV 48");
  EXPECT_EQ(resolution, "ResolutionQJV 48");
#endif
  EXPECT_EQ(registered, (std::vector<std::string>{"version 9", display, resolution,
                                                  "DisplayCountQJV as Integer",
                                                  "GetDisplayQJV(num As Integer) As DisplayQJV",
                                                  "ResolutionLibraryPresentQJV as boolean", "UpdateDisplayCountQJV"}));
  ASSERT_EQ(methods.size(), 4u);
  EXPECT_EQ(reinterpret_cast<int32_t (*)()>(methods[0]->function)(), 3);
  // The bundle is not unloaded: a host keeps its plug-ins for the process's life.
}

}  // namespace
