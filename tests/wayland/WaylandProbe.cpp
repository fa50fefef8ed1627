// A program of the Wayland tests: switches an output through the display
// core (as a program would, so that the end of the process puts it back)
// to any size, which the public API can reach only where the compositor
// lists it, and then ends as told.
//
//   wayland_probe NAME WIDTH HEIGHT MILLIHERTZ [end|kill|hold] [--between COMMAND]
//
// Prints "switched" or "refused STATUS", then: end returns normally (the
// changes go back), kill ends with SIGKILL (the journal stays), hold waits
// until standard input closes and then returns. --between runs COMMAND (a
// shell line) between the configuration's test and its apply.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "DisplayCore.h"
#include "wayland_client.h"

namespace {

std::string between;

void RunBetween() {
  if (!between.empty() && std::system(between.c_str()) != 0) std::fprintf(stderr, "probe: %s failed\n", between.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qjv::platform;
  if (argc < 5) {
    std::fprintf(stderr, "usage: wayland_probe NAME WIDTH HEIGHT MILLIHERTZ [end|kill|hold] [--between COMMAND]\n");
    return 2;
  }
  const std::string name = argv[1];
  const qjv::wayland::ModeSize size{std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4])};
  std::string how = "end";
  for (int i = 5; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--between" && i + 1 < argc)
      between = argv[++i];
    else
      how = arg;
  }
  setenv("QJV_DISPLAYS", "wayland", 1);
  if (!between.empty()) qjv::wayland::Client::betweenTestAndApply = RunBetween;
  std::vector<DisplayEntry> displays;
  core::Displays(&displays);
  uint32_t id = 0;
  for (const DisplayEntry& display : displays)
    if (core::DisplayName(display.id) == name) id = display.id;
  if (id == 0) {
    std::fprintf(stderr, "probe: no display %s\n", name.c_str());
    return 3;
  }
  const Result result = core::SwitchMode(id, qjv::wayland::KeyOf(size));
  if (result.ok())
    std::printf("switched\n");
  else
    std::printf("refused %d\n", static_cast<int>(result.status));
  std::fflush(stdout);
  if (how == "kill") raise(SIGKILL);
  if (how == "hold") {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  }
  return result.ok() ? 0 : 1;
}
