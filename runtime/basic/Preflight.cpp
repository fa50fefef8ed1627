// The checks `qjv run` makes before a program runs.
#include "Preflight.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/Backends.h"
#include "runtime/basic/Runner.h"
#include "platform/Tools.h"

namespace qjv::basic {

namespace {

// Reads the whole stream, but at most kMaxProgramBytes: a longer text (or
// an endless one, such as /dev/zero) is refused without reading the rest.
bool ReadLimited(std::istream& in, std::string& text, std::string& problem) {
  try {
    std::string buffer;
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
      buffer.append(chunk, static_cast<size_t>(in.gcount()));
      if (buffer.size() > kMaxProgramBytes) {
        problem = "the program is larger than " + std::to_string(kMaxProgramBytes >> 20) + " MB";
        return false;
      }
    }
    if (in.bad()) return false;
    text = std::move(buffer);
    return true;
  } catch (const std::bad_alloc&) {
    problem = "out of memory while reading the program";
    return false;
  }
}

}  // namespace

bool ReadProgram(const std::string& path, std::istream& stdinStream, std::string& text, std::string& problem) {
  if (path == "-") {
    if (!ReadLimited(stdinStream, text, problem)) {
      if (problem.empty()) problem = "read error on standard input";
      return false;
    }
    return true;
  }
  // An ifstream opens a folder without complaint and then reads nothing.
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    problem = "it is a folder, not a program file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = std::strerror(errno);
    return false;
  }
  errno = 0;
  if (!ReadLimited(in, text, problem)) {
    if (problem.empty()) problem = errno != 0 ? std::strerror(errno) : "read error";
    return false;
  }
  return true;
}

bool ScreensAsConfigured(const std::string& file, std::ostream& err) {
  // A server that cannot be used would leave the program running with no
  // screens at all; it is refused before anything runs, as qjv's other
  // commands refuse it.
  return qjv::platform::CheckDisplayServer("qjv: " + file + " not run", err);
}

void WarnAboutFrameworks(std::ostream& err) {
  const std::string problem = qjv::platform::FrameworksFolderProblem();
  if (!problem.empty())
    err << "qjv: no frameworks folder (" << problem << "): the plug-in loads no screen services and finds no screens\n";
}

}  // namespace qjv::basic
