// The signal thread, the SIGPIPE handler and the first-signal rule.
#include "runtime/host/Interrupts.h"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <string>
#include <thread>

namespace qjv::interrupts {
namespace {

// The first terminating signal; set once, by whichever arrives first.
std::atomic<int> gFirst{0};
std::atomic<Mode> gMode{Mode::kExit};
// Open holds of each kind.
std::atomic<int> gPluginCalls{0};
std::atomic<int> gReleases{0};
std::atomic<void (*)()> gHook{nullptr};
// Set when a second signal ends the process; guarded by Lock().
bool gUrgent = false;

// Guards the name and wakes sleepers.
std::mutex& Lock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::condition_variable& Wake() {
  static auto* wake = new std::condition_variable;
  return *wake;
}
std::string& Name() {
  static auto* name = new std::string("qjv");
  return *name;
}

bool Record(int signal) {
  int none = 0;
  return gFirst.compare_exchange_strong(none, signal);
}

extern "C" void OnPipe(int) { Record(SIGPIPE); }

// Writes straight to fd 2: the main thread may hold the stream's lock, or be
// blocked on a full pipe while holding it.
void Say(const std::string& text) {
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += n;
    left -= static_cast<size_t>(n);
  }
}

std::string CurrentName() {
  std::lock_guard<std::mutex> guard(Lock());
  return Name();
}

// How long a forced stop waits for the screens to be put back. The
// display server's own time limit (a few seconds per wait) is well inside.
constexpr int kHookSeconds = 10;

// One run of the hook on a thread of its own; left behind (and never
// freed) when the wait gives up, as the process then ends at once.
struct HookRun {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
};

// Runs the hook, waiting at most kHookSeconds for it: it may wait for the
// main thread (a change in progress holds the restore back) or for a server
// that does not answer, and a forced stop must end whatever they do.
// Returns false when it gave up.
bool RunHookWithin(void (*hook)()) {
  HookRun* run = nullptr;
  try {
    run = new HookRun;
    std::thread([run, hook] {
      hook();
      std::lock_guard<std::mutex> guard(run->lock);
      run->finished = true;
      run->done.notify_all();
    }).detach();
  } catch (...) {
    // No memory or no thread: the hook runs here, without a limit.
    delete run;
    hook();
    return true;
  }
  std::unique_lock<std::mutex> guard(run->lock);
  return run->done.wait_for(guard, std::chrono::seconds(kHookSeconds), [run] { return run->finished; });
}

// Puts the screens back through the hook and ends the process now.
[[noreturn]] void EndNow(int signal, bool announce) {
  if (announce) Say(CurrentName() + ": stopped at once by a second " + SignalName(signal) + "\n");
  if (void (*hook)() = gHook.load()) {
    if (!RunHookWithin(hook))
      Say(CurrentName() + ": the screens were not put back within " + std::to_string(kHookSeconds) +
          " s (a change in progress or the display server did not finish); "
          "`qjv restore` puts back what the journal recorded\n");
  }
  // What the program printed so far, unless the main thread is in the
  // middle of a write (then waiting for it could wait for ever).
  if (ftrylockfile(stdout) == 0) {
    fflush_unlocked(stdout);
    funlockfile(stdout);
  }
  _exit(128 + First());
}

void Watch(sigset_t set) {
  int taken = 0;
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    ++taken;
    const bool first = Record(signal);
    {
      std::lock_guard<std::mutex> guard(Lock());
    }
    Wake().notify_all();
    Mode mode;
    {
      // Decided under the lock that SetMode takes: either the process is
      // ending by itself already, or it ends here and the main thread, once
      // its run is over, waits for that instead of exiting beside it.
      std::lock_guard<std::mutex> guard(Lock());
      mode = gMode.load();
      if (mode == Mode::kProgram && taken >= 2) gUrgent = true;
    }
    if (mode == Mode::kEnding) continue;
    if (mode == Mode::kExit) {
      // No program runs: the signal's own action, as if qjv took none.
      std::signal(signal, SIG_DFL);
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, signal);
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      raise(signal);
      _exit(128 + signal);
    }
    if (taken >= 2) EndNow(signal, true);
    if (!first && taken == 1) continue;  // a SIGPIPE came first and is ending the program
    if (gReleases.load() > 0) {
      Say(CurrentName() + ": interrupted by " + SignalName(signal) +
          " while the screens are put back; a second SIGINT or SIGTERM stops at once\n");
    } else if (gPluginCalls.load() > 0) {
      Say(CurrentName() + ": interrupted by " + SignalName(signal) +
          "; the program stops when the plug-in's call returns, a second SIGINT or SIGTERM stops it at once\n");
    }
  }
}

}  // namespace

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t set;
    sigemptyset(&set);
    // A closed terminal or a dropped ssh session (SIGHUP) and the quit key
    // (SIGQUIT) end a program the way SIGTERM does: with its screens put back.
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    try {
      std::thread(Watch, set).detach();
    } catch (const std::system_error&) {
      // No thread: the signals keep their default action.
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
  });
}

void SetMode(Mode mode, const std::string& name) {
  if (mode == Mode::kProgram) {
    // Masked against everything else while it runs, so that nothing nests
    // inside it.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnPipe;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
  }
  std::unique_lock<std::mutex> guard(Lock());
  if (!name.empty()) Name() = name;
  if (mode == Mode::kEnding && gUrgent) {
    // The signal thread is putting the screens back and ends the process;
    // exiting here as well would run the end-of-process work beside it.
    guard.unlock();
    for (;;) pause();
  }
  gMode.store(mode);
}

int First() { return gFirst.load(); }

const std::atomic<int>& FirstFlag() { return gFirst; }

bool SleepFor(std::chrono::nanoseconds duration) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + duration;
  std::unique_lock<std::mutex> guard(Lock());
  while (First() == 0) {
    const Clock::time_point now = Clock::now();
    if (now >= end) break;
    // SIGPIPE is recorded by a handler that cannot wake anyone: look again
    // at least every 50 ms.
    Wake().wait_for(guard, std::min<Clock::duration>(end - now, std::chrono::milliseconds(50)));
  }
  return First() != 0;
}

void HoldBegin(HoldKind kind) { (kind == HoldKind::kRelease ? gReleases : gPluginCalls).fetch_add(1); }

void HoldEnd(HoldKind kind) { (kind == HoldKind::kRelease ? gReleases : gPluginCalls).fetch_sub(1); }

void SetUrgentHook(void (*hook)()) { gHook.store(hook); }

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGPIPE: return "SIGPIPE";
    default: return "a signal";
  }
}

}  // namespace qjv::interrupts
