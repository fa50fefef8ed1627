// The diagnostics sink: the callback a client set, else stderr.
#include "Diagnostics.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>

#include "platform/Diagnostics.h"

namespace qjv::platform {
namespace {

struct Sink {
  DiagnosticsCallback callback = WriteDiagnosticToStderr;
  void* user = nullptr;
};

// Guards the pair, so that a message never reaches a callback with another
// callback's user pointer. Never destroyed: messages come from exit
// handlers too. Made in static storage, so that a first message about memory
// running out does not need any.
std::mutex& SinkLock() {
  alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
  static std::mutex* lock = new (storage) std::mutex;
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

namespace {

void SayToSink(const char* message) {
  Sink now;
  {
    std::lock_guard<std::mutex> hold(SinkLock());
    now = sink;
  }
  now.callback(message, now.user);
}

std::atomic<bool> outOfMemorySaid{false};

}  // namespace

void Report(const std::string& message) { SayToSink(message.c_str()); }

void ReportOutOfMemory() noexcept {
  if (outOfMemorySaid.exchange(true)) return;
  try {
    SayToSink("out of memory: a call of the display platform could not complete and answered a failure");
  } catch (...) {
    // A sink that throws (it must not) loses the line.
  }
}

}  // namespace qjv::platform
