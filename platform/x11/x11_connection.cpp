// X connections whose errors are recorded, not fatal.
#include "Diagnostics.h"
#include "x11_connection.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <sys/socket.h>

#include <system_error>
#include <thread>
#include <vector>

namespace qjv::x11 {
namespace {

std::mutex& RegistryLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
// The open connections, for the watchdog.
std::vector<Connection*>& Registry() {
  static auto* registry = new std::vector<Connection*>;
  return *registry;
}

// Keeps the first error of the connection for TakeError.
void KeepError(Connection* connection, const xcb_generic_error_t* error) {
  int none = 0;
  connection->error.compare_exchange_strong(none, error->error_code != 0 ? error->error_code : -1);
}

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Looks at the waiting connections a few times a second and shuts the
// socket of one whose server has been silent too long: XCB's wait then
// ends with the connection broken, which Broken reports.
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

void StartWatchdog() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      std::thread(Watch).detach();
    } catch (const std::system_error&) {
      // No watchdog: a silent server is waited for as XCB waits.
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

// The connection and its setup: the server has answered once it is read.
Connection* Connect(const char* name, std::string* message) {
  int screen = 0;
  xcb_connection_t* xcb = xcb_connect(name, &screen);
  const xcb_setup_t* setup = xcb != nullptr && xcb_connection_has_error(xcb) == 0 ? xcb_get_setup(xcb) : nullptr;
  const xcb_screen_t* chosen = nullptr;
  if (setup != nullptr) {
    int number = 0;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup); it.rem > 0; xcb_screen_next(&it), ++number)
      if (number == screen) chosen = it.data;
  }
  if (chosen == nullptr) {
    if (xcb != nullptr) xcb_disconnect(xcb);
    *message = "cannot open X display " + QuotedDisplayName(name);
    return nullptr;
  }
  auto* connection = new Connection;
  connection->xcb = xcb;
  connection->name = QuotedDisplayName(name);
  connection->resolved = DisplayNameOf(name);
  connection->fd = xcb_get_file_descriptor(xcb);
  connection->screenNumber = screen;
  connection->root = chosen->root;
  connection->depth = chosen->root_depth;
  connection->width = chosen->width_in_pixels;
  connection->height = chosen->height_in_pixels;
  connection->widthMM = chosen->width_in_millimeters;
  connection->heightMM = chosen->height_in_millimeters;
  const xcb_format_t* formats = xcb_setup_pixmap_formats(setup);
  for (int i = 0; i < xcb_setup_pixmap_formats_length(setup); ++i)
    if (formats[i].depth == chosen->root_depth) connection->depthBitsPerPixel = formats[i].bits_per_pixel;
  std::lock_guard<std::mutex> guard(RegistryLock());
  Registry().push_back(connection);
  return connection;
}

}  // namespace

const char* DisplayNameOf(const char* name) {
  if (name != nullptr && *name != '\0') return name;
  const char* variable = std::getenv("DISPLAY");
  return variable != nullptr ? variable : "";
}

std::string QuotedDisplayName(const char* name) {
  const char* shown = DisplayNameOf(name);
  if (*shown == '\0') return "(none: DISPLAY is not set)";
  return std::string("\"") + shown + "\"";
}

std::string FixForOpen(const char* name, const std::string& message) {
  const char* shown = DisplayNameOf(name);
  if (*shown == '\0')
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
  StartWatchdog();
  // XCB waits without end for a server that takes the connection and never
  // answers (a hung server, something else listening on its socket), both for
  // the connection's setup and in a round trip, and as long as the system lets a TCP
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

std::string OpeningProblem(const Connection* connection) {
  if (!connection->dead.load()) return "";
  if (connection->silent.load())
    return "X display " + connection->name + " did not answer within " + std::to_string(kAnswerSeconds) + " s";
  return "lost the connection to X display " + connection->name + " as it opened";
}

bool Broken(Connection* connection) {
  if (connection->dead.load()) return true;
  if (xcb_connection_has_error(connection->xcb) == 0) return false;
  if (!connection->dead.exchange(true)) {
    if (connection->silent.load())
      platform::Report("X display " + connection->name + " did not answer within " + std::to_string(kAnswerSeconds) +
                       " s; no displays from now on");
    else
      platform::Report("lost the connection to X display " + connection->name + "; no displays from now on");
  }
  return true;
}

void ReadEvents(Connection* connection, bool read) {
  if (connection->dead.load()) return;
  while (xcb_generic_event_t* event =
             read ? xcb_poll_for_event(connection->xcb) : xcb_poll_for_queued_event(connection->xcb)) {
    if (event->response_type == 0) {
      KeepError(connection, reinterpret_cast<const xcb_generic_error_t*>(event));
      std::free(event);
    } else {
      connection->events.push_back(event);
    }
  }
  if (read) Broken(connection);
}

xcb_generic_event_t* TakeEvent(Connection* connection) {
  if (connection->events.empty()) return nullptr;
  xcb_generic_event_t* event = connection->events.front();
  connection->events.pop_front();
  return event;
}

namespace {
int Taken(Connection* connection) {
  Broken(connection);
  if (connection->dead.load() && connection->error.load() == 0) return -1;
  return connection->error.exchange(0);
}
}  // namespace

int TakeError(Connection* connection) {
  if (!connection->dead.load()) {
    // Any request with a reply makes the round trip; the errors of what went
    // before it have come in by the time its reply has.
    std::free(xcb_get_input_focus_reply(connection->xcb, xcb_get_input_focus(connection->xcb), nullptr));
    ReadEvents(connection, false);
  }
  return Taken(connection);
}

int TakeError(Connection* connection, xcb_void_cookie_t request) {
  if (!connection->dead.load()) {
    xcb_generic_error_t* error = xcb_request_check(connection->xcb, request);
    ReadEvents(connection, false);
    if (error != nullptr) KeepError(connection, error);
    std::free(error);
  } else {
    xcb_discard_reply(connection->xcb, request.sequence);
  }
  return Taken(connection);
}

void ClearError(Connection* connection) {
  // Errors XCB has read already (of requests sent without a check, during
  // an earlier wait) are of what went before, and go with the rest.
  ReadEvents(connection, false);
  connection->error.store(0);
}

void Close(Connection* connection) {
  if (connection == nullptr) return;
  // What is still to be sent goes out first, under the watchdog's eye (a
  // server that reads nothing would hold the write); the closing comes
  // after the connection is out of the watchdog's sight, so that it never
  // shuts a socket number another file may have taken.
  if (!connection->dead.load()) {
    Answers answers(connection);
    xcb_flush(connection->xcb);
  }
  {
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto& registry = Registry();
    registry.erase(std::remove(registry.begin(), registry.end(), connection), registry.end());
  }
  for (xcb_generic_event_t* event : connection->events) std::free(event);
  xcb_disconnect(connection->xcb);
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
  if (!connection_->dead.load()) xcb_grab_server(connection_->xcb);
}

void Grab::Release() {
  if (connection_ == nullptr) return;
  // The server takes the release in order with everything sent before it;
  // nothing waits for it.
  if (!connection_->dead.load()) {
    xcb_ungrab_server(connection_->xcb);
    xcb_flush(connection_->xcb);
  }
  connection_ = nullptr;
}

}  // namespace qjv::x11
