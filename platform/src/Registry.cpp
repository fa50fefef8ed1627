// The registry's questions: which backends and tools this build has.
#include "Registry.h"

#include <cstring>

#include "platform/Backends.h"

namespace qjv::platform {

const DisplayServerBootstrap* FindBackend(const char* name) {
  for (size_t i = 0; i < kBackendCount; ++i)
    if (std::strcmp(kBackends[i]->name, name) == 0) return kBackends[i];
  return nullptr;
}

std::vector<BackendInfo> Backends() {
  std::vector<BackendInfo> backends;
  for (size_t i = 0; i < kBackendCount; ++i) backends.push_back({kBackends[i]->name, kBackends[i]->description});
  return backends;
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
