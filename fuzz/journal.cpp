// The journal reader on arbitrary text: a text is refused with a message or
// read into a journal that writes back to a text that reads the same; and
// the folder's listing reads it from a file the same way.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Journal.h"

namespace {

using namespace qjv::platform::journal;

char scratch[] = "/tmp/qjv-fuzz-journal-XXXXXX";

void RemoveScratch() {
  ::unlink((std::string(scratch) + "/input.journal").c_str());
  ::rmdir(scratch);
}

// A private folder of this process's own, made once and removed at exit.
const std::string& Scratch() {
  static const std::string folder = [] {
    if (::mkdtemp(scratch) == nullptr) std::abort();
    std::atexit(RemoveScratch);
    return std::string(scratch);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  bool accepted = false;
  try {
    const Journal journal = Parse(text);
    accepted = true;
    // What was read writes back to a text that reads back the same (texts
    // are compared: a NaN entry is not equal to itself).
    const std::string written = Serialize(journal);
    if (Serialize(Parse(written)) != written) std::abort();
  } catch (const std::runtime_error&) {
  }
  // The same text as a file of the folder: read exactly as Parse reads it.
  const std::string path = Scratch() + "/input.journal";
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  ::chmod(path.c_str(), 0600);
  Folder folder(Scratch(), ::getuid(), false);
  if (!folder.usable()) std::abort();
  const auto entries = folder.List();
  if (entries.size() != 1 || entries[0].ok != accepted) std::abort();
  return 0;
}
