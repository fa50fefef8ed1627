// Where the platform library's messages go: a display server that cannot be
// used, a screen that could not be put back, a journal that was kept. By
// default each is one line on stderr, "qjv: " and the message; a C++ client
// may take them instead (to show them its own way, or to keep them quiet).
#pragma once

// What this header declares is the platform library's exported API.
#pragma GCC visibility push(default)

namespace qjv::platform {

// Receives one message: a sentence without the "qjv: " prefix and without a
// newline. It may be called from any of the library's threads, and while
// the process ends (from exit handlers), so it should be quick and must not
// call back into the library.
using DiagnosticsCallback = void (*)(const char* message, void* user);

// Sends every later message to `callback` with `user`; null puts the
// default (stderr) back.
void SetDiagnosticsCallback(DiagnosticsCallback callback, void* user);

// The default sink: writes "qjv: MESSAGE\n" to stderr in one write.
void WriteDiagnosticToStderr(const char* message, void* user);

// Says, once per process, that memory ran out inside a call of the library
// that therefore answered a failure (a null result, an error code): whatever
// the caller reports next has that cause. Allocates nothing.
void ReportOutOfMemory() noexcept;

}  // namespace qjv::platform

#pragma GCC visibility pop
