// Loading a backend's module from the folder beside the platform library.
#include "BackendModule.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "Diagnostics.h"
#include "LifetimeCore.h"

namespace qjv::platform {
namespace {

// The folder this library was loaded from, where the build and the install
// put lib/qjv-backends/.
std::string LibraryFolder() {
  Dl_info info;
  if (dladdr(reinterpret_cast<const void*>(&LoadBackendModule), &info) == 0 || info.dli_fname == nullptr) return ".";
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

void ReportFromModule(const char* message) { Report(message); }

const ModuleHost kHost = {kModuleHostVersion, ReportFromModule};

struct Loaded {
  const DisplayServerBootstrap* bootstrap = nullptr;
  std::string problem;
};

}  // namespace

const DisplayServerBootstrap* LoadBackendModule(const char* name, std::string* problem) {
  static std::mutex lock;
  static std::map<std::string, Loaded>* modules = new std::map<std::string, Loaded>;  // kept to the end
  std::lock_guard<std::mutex> hold(lock);
  auto found = modules->find(name);
  if (found == modules->end()) {
    Loaded loaded;
    const std::string path = LibraryFolder() + "/qjv-backends/" + name + ".so";
    // RTLD_LOCAL: the module's client libraries stay its own; the library
    // never closes a module (its bootstrap and tables are used to the end).
    // RTLD_LAZY: the client libraries' own functions (libX11 alone has some
    // 650) are bound when first called, as in any program linked with them,
    // instead of all at once here; the module itself is linked with -z now,
    // so a name it needs that is missing still fails this load.
    if (void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
      if (auto entry = reinterpret_cast<ModuleEntry>(dlsym(handle, kModuleEntryName))) {
        loaded.bootstrap = entry(&kHost);
      }
      if (loaded.bootstrap == nullptr) loaded.problem = path + " is not a backend module of this build";
      else lifetime::EndBeforeModulesUnload();
    } else {
      const char* reason = dlerror();
      loaded.problem = std::string("cannot load its module: ") + (reason != nullptr ? reason : path);
    }
    found = modules->emplace(name, std::move(loaded)).first;
  }
  if (found->second.bootstrap == nullptr && problem != nullptr) *problem = found->second.problem;
  return found->second.bootstrap;
}

}  // namespace qjv::platform
