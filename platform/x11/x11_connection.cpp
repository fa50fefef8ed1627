// X connections whose errors are recorded, not fatal.
#include "Diagnostics.h"
#include "x11_connection.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <sys/socket.h>

#include <system_error>
#include <thread>
#include <vector>

namespace qjv::x11 {
namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);
using IOErrorHandler = int (*)(Display*);

std::mutex& RegistryLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
// The open connections; the handlers find theirs by display.
std::vector<Connection*>& Registry() {
  static auto* registry = new std::vector<Connection*>;
  return *registry;
}

ErrorHandler previousError = nullptr;
IOErrorHandler previousIOError = nullptr;

Connection* Find(Display* display) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  for (Connection* connection : Registry())
    if (connection->display == display) return connection;
  return nullptr;
}

// Keeps the first error of our connections for TakeError; other displays of
// the process keep the handler they had.
int OnError(Display* display, XErrorEvent* event) {
  if (Connection* connection = Find(display)) {
    int none = 0;
    connection->error.compare_exchange_strong(none, event->error_code != 0 ? event->error_code : -1);
    return 0;
  }
  return previousError != nullptr ? previousError(display, event) : 0;
}

// The server went away. Xlib calls the exit handler after this one; ours
// returns, so the process goes on with the connection marked dead.
int OnIOError(Display* display) {
  if (Connection* connection = Find(display)) {
    if (!connection->dead.exchange(true)) {
      if (connection->silent.load())
        platform::Report("X display " + connection->name + " did not answer within " +
                         std::to_string(kAnswerSeconds) + " s; no displays from now on");
      else
        platform::Report("lost the connection to X display " + connection->name + "; no displays from now on");
    }
    return 0;
  }
  return previousIOError != nullptr ? previousIOError(display) : 0;
}

void KeepRunning(Display*, void*) {}

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Looks at the waiting connections a few times a second and shuts the
// socket of one whose server has been silent too long: Xlib's wait then
// ends with the connection lost, which OnIOError reports.
void Watch() {
  constexpr int64_t kLimit = int64_t{kAnswerSeconds} * 1000000000;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> guard(RegistryLock());
    const int64_t now = Now();
    for (Connection* connection : Registry()) {
      const int64_t since = connection->waitingSince.load();
      if (since == 0 || now - since < kLimit || connection->dead.load() || connection->silent.exchange(true))
        continue;
      ::shutdown(connection->fd, SHUT_RDWR);
    }
  }
}

void InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    previousError = XSetErrorHandler(OnError);
    previousIOError = XSetIOErrorHandler(OnIOError);
    try {
      std::thread(Watch).detach();
    } catch (const std::system_error&) {
      // No watchdog: a silent server is waited for as Xlib waits.
    }
  });
}

// One Open: the thread that connects hands its connection over here, or
// closes it itself when the caller has stopped waiting.
struct Attempt {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  Connection* connection = nullptr;
  std::string message;
};

// XOpenDisplay and the first round trip, with the handlers in place before
// the round trip so that a server going away then marks the connection
// dead instead of ending the process.
Connection* Connect(const char* name, std::string* message) {
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    *message = "cannot open X display " + QuotedDisplayName(name);
    return nullptr;
  }
  auto* connection = new Connection;
  connection->display = display;
  connection->name = QuotedDisplayName(name);
  connection->fd = ConnectionNumber(display);
  {
    std::lock_guard<std::mutex> guard(RegistryLock());
    Registry().push_back(connection);
  }
  XSetIOErrorExitHandler(display, KeepRunning, nullptr);
  {
    // A caller that has stopped waiting leaves this thread to the watchdog.
    const Answers answers(connection);
    XSync(display, False);
  }
  if (connection->dead.load()) {
    *message = "lost the connection to X display " + connection->name + " as it opened";
    Close(connection);
    return nullptr;
  }
  return connection;
}

}  // namespace

std::string QuotedDisplayName(const char* name) {
  const char* shown = XDisplayName(name);
  if (shown == nullptr || *shown == '\0') return "(none: DISPLAY is not set)";
  return std::string("\"") + shown + "\"";
}

std::string FixForOpen(const char* name, const std::string& message) {
  const char* shown = XDisplayName(name);
  if (shown == nullptr || *shown == '\0')
    return "set DISPLAY to the X server to use (DISPLAY=:0 is the first one), or start an X server";
  const std::string display = shown;
  if (message.find("did not answer") != std::string::npos)
    return "the X server on " + display + " takes connections but does not answer: restart it, or set DISPLAY to "
           "another one";
  if (message.find("cannot open") != std::string::npos)
    return "start an X server on " + display + ", or set DISPLAY to one that runs (and check that XAUTHORITY "
           "lets you in)";
  return "check that the X server on " + display + " runs and lets you in (XAUTHORITY, xhost)";
}

Connection* Open(const char* name, std::string* message) {
  InstallHandlers();
  // Xlib waits without end for a server that takes the connection and never
  // answers (a hung server, something else listening on its socket), both in
  // XOpenDisplay and in a round trip, and as long as the system lets a TCP
  // connect wait for an unreachable host. The connecting runs on a thread of its
  // own, so that the caller can give up after kAnswerSeconds; a thread left
  // waiting that gets its connection after all closes it again.
  std::string failure;
  try {
    auto attempt = std::make_shared<Attempt>();
    const bool named = name != nullptr;
    std::thread([attempt, named, wanted = std::string(named ? name : "")] {
      std::string problem;
      Connection* connection = Connect(named ? wanted.c_str() : nullptr, &problem);
      std::lock_guard<std::mutex> guard(attempt->lock);
      if (attempt->abandoned) {
        Close(connection);
        return;
      }
      attempt->connection = connection;
      attempt->message = std::move(problem);
      attempt->done = true;
      attempt->finished.notify_all();
    }).detach();
    std::unique_lock<std::mutex> guard(attempt->lock);
    if (attempt->finished.wait_for(guard, std::chrono::seconds(kAnswerSeconds), [&] { return attempt->done; })) {
      if (attempt->connection == nullptr && message != nullptr) *message = attempt->message;
      return attempt->connection;
    }
    attempt->abandoned = true;
    failure =
        "X display " + QuotedDisplayName(name) + " did not answer within " + std::to_string(kAnswerSeconds) + " s";
  } catch (const std::system_error& e) {
    failure = "cannot open X display " + QuotedDisplayName(name) + " (no thread to connect on: " + e.what() + ")";
  } catch (const std::bad_alloc&) {
    failure = "cannot open X display " + QuotedDisplayName(name) + " (out of memory)";
  }
  if (message != nullptr) *message = failure;
  return nullptr;
}

int TakeError(Connection* connection) {
  if (!connection->dead.load()) XSync(connection->display, False);
  if (connection->dead.load() && connection->error.load() == 0) return -1;
  return connection->error.exchange(0);
}

void ClearError(Connection* connection) { connection->error.store(0); }

void Close(Connection* connection) {
  if (connection == nullptr) return;
  // XCloseDisplay waits for the server: the wait is made first under the
  // watchdog's eye, the closing after it is out of the watchdog's sight (so
  // that it never shuts a socket number another file may have taken).
  if (!connection->dead.load()) {
    Answers answers(connection);
    XSync(connection->display, False);
  }
  {
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto& registry = Registry();
    registry.erase(std::remove(registry.begin(), registry.end(), connection), registry.end());
  }
  if (!connection->dead.load()) XCloseDisplay(connection->display);
  delete connection;
}

Answers::Answers(Connection* connection) : connection_(connection) {
  if (connection_ == nullptr) return;
  if (connection_->waits.fetch_add(1) == 0) connection_->waitingSince.store(Now());
}

Answers::~Answers() { End(); }

void Renew(Connection* connection) {
  // Only a wait in progress: a connection left waiting for nothing would be
  // shut once its time ran out.
  int64_t since = connection->waitingSince.load();
  if (since != 0) connection->waitingSince.compare_exchange_strong(since, Now());
}

void Answers::End() {
  if (connection_ == nullptr) return;
  if (connection_->waits.fetch_sub(1) == 1) connection_->waitingSince.store(0);
  connection_ = nullptr;
}

Grab::Grab(Connection* connection) : connection_(connection) {
  if (!connection_->dead.load()) XGrabServer(connection_->display);
}

void Grab::Release() {
  if (connection_ == nullptr) return;
  if (!connection_->dead.load()) {
    XUngrabServer(connection_->display);
    XSync(connection_->display, False);
  }
  connection_ = nullptr;
}

}  // namespace qjv::x11
