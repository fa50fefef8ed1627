// The diagnostics sink: the callback a client set, else stderr.
#include "Diagnostics.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/Diagnostics.h"

namespace qjv::platform {
namespace {

struct Sink {
  DiagnosticsCallback callback = WriteDiagnosticToStderr;
  void* user = nullptr;
};

// Guards the pair, so that a message never reaches a callback with another
// callback's user pointer. Never destroyed: messages come from exit
// handlers too.
std::mutex& SinkLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
Sink sink;

}  // namespace

void WriteDiagnosticToStderr(const char* message, void*) {
  // stderr is unbuffered: glibc formats the whole line first and writes it
  // at once, so lines of two threads never interleave.
  std::fprintf(stderr, "qjv: %s\n", message);
}

void SetDiagnosticsCallback(DiagnosticsCallback callback, void* user) {
  std::lock_guard<std::mutex> hold(SinkLock());
  sink.callback = callback != nullptr ? callback : WriteDiagnosticToStderr;
  sink.user = callback != nullptr ? user : nullptr;
}

void Report(const std::string& message) {
  Sink now;
  {
    std::lock_guard<std::mutex> hold(SinkLock());
    now = sink;
  }
  now.callback(message.c_str(), now.user);
}

}  // namespace qjv::platform
