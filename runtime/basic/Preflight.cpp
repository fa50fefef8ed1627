// The checks `qjv run` makes before a program runs.
#include "Preflight.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/SimControl.h"
#include "platform/Tools.h"

namespace qjv::basic {

bool ReadProgram(const std::string& path, std::istream& stdinStream, std::string& text, std::string& problem) {
  std::ostringstream buffer;
  if (path == "-") {
    buffer << stdinStream.rdbuf();
    if (stdinStream.bad()) {
      problem = "read error on standard input";
      return false;
    }
    text = buffer.str();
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
  buffer << in.rdbuf();
  if (in.bad()) {
    problem = errno != 0 ? std::strerror(errno) : "read error";
    return false;
  }
  text = buffer.str();
  return true;
}

bool ScreensAsConfigured(const std::string& file, std::ostream& err) {
  if (qjv::sim::ConfigProblem().empty()) return true;
  err << "qjv: " << file << " not run: the simulated screens' configuration cannot be used\n";
  return false;
}

void WarnAboutFrameworks(std::ostream& err) {
  const std::string problem = qjv::platform::FrameworksFolderProblem();
  if (!problem.empty())
    err << "qjv: no frameworks folder (" << problem << "): the plug-in loads no screen services and finds no screens\n";
}

}  // namespace qjv::basic
