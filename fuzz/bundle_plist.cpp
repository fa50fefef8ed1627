// The two readers of a bundle's property list on arbitrary text: the
// platform's CFBundle (which finds the executable of a framework or bundle)
// and qjv's plug-in loader. Each input becomes Contents/Info.plist of a
// bundle folder that has no executable, so every load must fail, with a
// message from the loader, and neither may reach outside the folder.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/CoreFoundation.h"
#include "runtime/host/PluginHost.h"

namespace fs = std::filesystem;

namespace {

fs::path& Bundle() {
  static fs::path bundle;
  return bundle;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/qjv-fuzz-plist-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) std::abort();
  Bundle() = fs::path(folder) / "Probe.bundle";
  fs::create_directories(Bundle() / "Contents");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream plist(Bundle() / "Contents" / "Info.plist", std::ios::binary | std::ios::trunc);
    plist.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    qjv::PluginHost::Instance().Load(Bundle().string());
    std::abort();  // there is nothing to load
  } catch (const qjv::HostError&) {
  }
  CFStringRef path = CFStringCreateWithCString(nullptr, Bundle().c_str(), kCFStringEncodingUTF8);
  CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, 0, true);
  CFBundleRef bundle = CFBundleCreate(nullptr, url);
  if (bundle != nullptr) {
    if (CFBundleLoadExecutable(bundle)) std::abort();
    CFRelease(bundle);
  }
  CFRelease(url);
  CFRelease(path);
  return 0;
}
