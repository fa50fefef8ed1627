// The terminating signals of qjv: SIGINT, SIGTERM, SIGHUP, SIGQUIT and
// SIGPIPE.
//
// SIGINT, SIGTERM, SIGHUP (the terminal closed, an ssh session dropped) and
// SIGQUIT are blocked in every thread and taken by one thread of
// their own (sigwait), so that what a signal sets off runs as ordinary code:
// the message on stderr, waking a sleeping program, and on a second signal
// the urgent restore and the end of the process. SIGPIPE comes from a write
// of the thread that wrote, so it has a plain handler instead.
//
// The first signal received decides how the process ends (128 + its number);
// later ones never replace it.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace qjv::interrupts {

// How the first terminating signal is taken.
enum class Mode {
  // The signal's own action ends the process (commands that run no
  // program). The default.
  kExit,
  // Recorded: the program stops at its next check (a statement, a sleep).
  // While the plug-in's code runs (see Hold) it cannot stop, so qjv says so
  // at once on stderr. A second signal ends the process at once after the
  // urgent hook has run. SIGPIPE is recorded the same way.
  kProgram,
  // The program is over and the process is ending: what runs at exit puts
  // the screens back and writes its files. Signals are only recorded, so
  // that nothing cuts that short or runs a second restore beside it.
  kEnding,
};

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT in the calling thread and starts the thread that
// takes them. Call first in main, before any other thread exists, so that
// every thread started later (the plug-in's, the platform's) inherits the
// mask. Later calls do nothing.
void Install();

// Chooses how signals are taken from now on; `name` (the program's file)
// begins the messages ("qjv" until one is given; empty keeps it). kProgram
// also installs the SIGPIPE handler.
void SetMode(Mode mode, const std::string& name = "");

// The first terminating signal received, 0 while none.
int First();
// The same as an atomic, for code that polls it.
const std::atomic<int>& FirstFlag();

// Sleeps for `duration` or until a terminating signal has been received,
// whichever comes first; true when one has.
bool SleepFor(std::chrono::nanoseconds duration);

// Marks a stretch during which a signal cannot stop the program at once:
// a call into the plug-in, or the final release that puts the screens back.
// Holds nest.
enum class HoldKind { kPluginCall, kRelease };
void HoldBegin(HoldKind kind);
void HoldEnd(HoldKind kind);
class Hold {
 public:
  explicit Hold(HoldKind kind) : kind_(kind) { HoldBegin(kind); }
  ~Hold() { HoldEnd(kind_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  HoldKind kind_;
};

// Runs on the second signal just before the process ends: puts back what
// the process changed on the screens. Called on the signal thread while the
// main thread may be inside the plug-in; null (the default) does nothing.
void SetUrgentHook(void (*hook)());

// "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGPIPE", or "a signal".
const char* SignalName(int signal);

}  // namespace qjv::interrupts
