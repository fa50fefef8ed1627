// A backend module's side of its link to the library that loaded it: what
// the module's code reaches through the host rather than through a copy of
// its own (platform/src/BackendModule.h).
#include "BackendModule.h"
#include "Diagnostics.h"

namespace qjv::platform {
namespace {
const ModuleHost* host = nullptr;
}  // namespace

void SetModuleHost(const ModuleHost* loader) {
  if (loader != nullptr && loader->version >= kModuleHostVersion) host = loader;
}

void Report(const std::string& message) {
  if (host != nullptr && host->report != nullptr) host->report(message.c_str());
}

}  // namespace qjv::platform
