// The registry's questions: which backends and tools this build has.
#include "Registry.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Backends.h"

namespace qjv::platform {

const DisplayServerBootstrap* PickBackendForSession() {
  // Each backend that can tell from the session whether its server is there
  // is asked here, most specific first; until one can, "auto" is the default.
  return kBackends[0];
}

const DisplayServerBootstrap* FindBackend(const char* name) {
  if (std::strcmp(name, kAutoBackend) == 0) return PickBackendForSession();
  for (size_t i = 0; i < kBackendCount; ++i)
    if (std::strcmp(kBackends[i]->name, name) == 0) return kBackends[i];
  return nullptr;
}

std::vector<BackendInfo> Backends() {
  std::vector<BackendInfo> backends;
  for (size_t i = 0; i < kBackendCount; ++i) backends.push_back({kBackends[i]->name, kBackendDescriptions[i]});
  return backends;
}

std::string DisplaysChoiceProblem() {
  const char* name = std::getenv("QJV_DISPLAYS");
  if (name == nullptr || *name == '\0' || FindBackend(name) != nullptr) return "";
  std::string problem = std::string("QJV_DISPLAYS=") + name + " names no display server compiled in (";
  for (size_t i = 0; i < kBackendCount; ++i) problem += (i ? ", " : "") + std::string(kBackends[i]->name);
  return problem + ")";
}

std::vector<OfflineToolInfo> OfflineTools() {
  std::vector<OfflineToolInfo> tools;
  for (size_t i = 0; i < kBackendCount; ++i)
    for (size_t k = 0; k < kBackends[i]->toolCount; ++k)
      tools.push_back({kBackends[i]->tools[k].name, kBackends[i]->tools[k].description, kBackends[i]->name});
  return tools;
}

int RunOfflineTool(const std::string& name, std::ostream& out, std::ostream& errors) {
  for (size_t i = 0; i < kBackendCount; ++i)
    for (size_t k = 0; k < kBackends[i]->toolCount; ++k)
      if (name == kBackends[i]->tools[k].name) return kBackends[i]->tools[k].run(out, errors);
  return -1;
}

}  // namespace qjv::platform
