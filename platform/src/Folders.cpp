// The folder manager: folder references and the frameworks folder.
#include "Folders.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/CoreServices.h"

#include "NoThrow.h"
#include "platform/Tools.h"

using qjv::platform::NoThrow;

namespace qjv::platform {
namespace {

constexpr char kMagic[4] = {'Q', 'J', 'V', 'F'};

// Every folder path handed out, by index; never freed, as references may be
// kept anywhere.
std::mutex& FoldersLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::vector<std::string>& Folders() {
  static auto* folders = new std::vector<std::string>;
  return *folders;
}

// The folder that holds this library.
std::string LibraryFolder() {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || info.dli_fname == nullptr) return "";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The frameworks folder: QJV_FRAMEWORKS_DIR, else Frameworks beside the
// folder of this library. Empty when it does not exist, with the reason in
// `problem` when it is given.
std::string FrameworksFolder(std::string* problem = nullptr) {
  const char* named = ::getenv("QJV_FRAMEWORKS_DIR");
  const bool fromEnvironment = named != nullptr && *named != '\0';
  std::string path = fromEnvironment ? std::string(named) : LibraryFolder() + "/../Frameworks";
  // The last path resolved, and what it resolved to: qjv looks for the
  // folder before the plug-in loads and the plug-in looks again, and each
  // resolution reads every folder of the path. A folder found once is only
  // looked at again (it may have gone since); anything else is resolved
  // afresh, so that a problem is said as it is.
  // (Never freed, as a thread may still look as the process ends.)
  static auto* lastLock = new std::mutex;
  static auto* lastPath = new std::string;
  static auto* lastResolved = new std::string;
  {
    std::lock_guard<std::mutex> guard(*lastLock);
    struct stat info;
    if (!lastResolved->empty() && *lastPath == path && ::stat(lastResolved->c_str(), &info) == 0 &&
        S_ISDIR(info.st_mode))
      return *lastResolved;
  }
  const std::string shown = fromEnvironment ? "QJV_FRAMEWORKS_DIR=" + path : path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    if (problem != nullptr) *problem = shown + ": " + std::strerror(errno);
    return "";
  }
  struct stat info;
  if (::stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) {
    if (problem != nullptr) *problem = shown + ": not a folder";
    return "";
  }
  std::lock_guard<std::mutex> guard(*lastLock);
  *lastPath = path;
  *lastResolved = resolved;
  return resolved;
}

}  // namespace

std::string FrameworksFolderProblem() {
  std::string problem;
  FrameworksFolder(&problem);
  return problem;
}

void MakeFolderRef(const std::string& path, FSRef* ref) {
  std::lock_guard<std::mutex> guard(FoldersLock());
  std::vector<std::string>& folders = Folders();
  uint32_t index = 0;
  while (index < folders.size() && folders[index] != path) ++index;
  if (index == folders.size()) folders.push_back(path);
  std::memset(ref, 0, sizeof *ref);
  std::memcpy(ref->hidden, kMagic, sizeof kMagic);
  std::memcpy(ref->hidden + sizeof kMagic, &index, sizeof index);
}

bool FolderPath(const FSRef& ref, std::string* path) {
  if (std::memcmp(ref.hidden, kMagic, sizeof kMagic) != 0) return false;
  uint32_t index;
  std::memcpy(&index, ref.hidden + sizeof kMagic, sizeof index);
  std::lock_guard<std::mutex> guard(FoldersLock());
  if (index >= Folders().size()) return false;
  *path = Folders()[index];
  return true;
}

}  // namespace qjv::platform

extern "C" OSErr FSFindFolder(SInt16, OSType folderType, Boolean, struct FSRef* foundRef) {
  return NoThrow<OSErr>(OSErr{fnfErr}, [&]() -> OSErr {
    // Only the frameworks folder is known, the same for every domain. A missing
    // folder is never created: it is not ours to make, and the caller retries.
    if (foundRef == nullptr) return -50;  // paramErr
    if (folderType != kFrameworksFolderType) return fnfErr;
    const std::string folder = qjv::platform::FrameworksFolder();
    if (folder.empty()) return fnfErr;
    qjv::platform::MakeFolderRef(folder, foundRef);
    return noErr;
  });
}
