// Folder references: an FSRef names a folder path kept by the platform.
#pragma once

#include <string>

#include "platform/CoreFoundation.h"

namespace qjv::platform {

// Fills `ref` with a reference to the folder at `path`.
void MakeFolderRef(const std::string& path, FSRef* ref);
// The folder path a reference names; false for a reference not made here.
bool FolderPath(const FSRef& ref, std::string* path);

}  // namespace qjv::platform
