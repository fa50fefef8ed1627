// Running BASIC text in the test process, against the host's test plug-in
// (classes Gadget and Part, and global methods such as MakeGadget and
// Destroyed).
#pragma once

#include <atomic>
#include <csignal>
#include <string>

namespace basictest {

struct Outcome {
  std::string out;    // what Print wrote
  std::string error;  // "LINE:COL: message" (source), "LINE: message" (runtime), "LINE: interrupted"
  int status = 0;     // 0, 1 runtime error, 2 source error, 128 + signal
  size_t liveBeforeRelease = 0;  // host objects alive when the run ended, before the release
};

// Parses, checks and runs the text, then releases what it holds.
Outcome RunBasic(const std::string& text, const std::atomic<int>* interrupt = nullptr);

// Host objects alive now.
size_t LiveObjects();

// Whether the test plug-in is loaded (it is built with the host's tests).
bool HavePlugin();

}  // namespace basictest
