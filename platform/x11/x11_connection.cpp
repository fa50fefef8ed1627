// X connections whose errors are recorded, not fatal.
#include "x11_connection.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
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
    if (!connection->dead.exchange(true))
      std::fprintf(stderr, "qjv: lost the connection to X display %s; no displays from now on\n",
                   connection->name.c_str());
    return 0;
  }
  return previousIOError != nullptr ? previousIOError(display) : 0;
}

void KeepRunning(Display*, void*) {}

void InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    previousError = XSetErrorHandler(OnError);
    previousIOError = XSetIOErrorHandler(OnIOError);
  });
}

}  // namespace

std::string QuotedDisplayName(const char* name) {
  const char* shown = XDisplayName(name);
  if (shown == nullptr || *shown == '\0') return "(none: DISPLAY is not set)";
  return std::string("\"") + shown + "\"";
}

Connection* Open(const char* name, std::string* message) {
  InstallHandlers();
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    if (message != nullptr) *message = "cannot open X display " + QuotedDisplayName(name);
    return nullptr;
  }
  auto* connection = new Connection;
  connection->display = display;
  connection->name = QuotedDisplayName(name);
  {
    std::lock_guard<std::mutex> guard(RegistryLock());
    Registry().push_back(connection);
  }
  XSetIOErrorExitHandler(display, KeepRunning, nullptr);
  return connection;
}

int TakeError(Connection* connection) {
  if (!connection->dead.load()) XSync(connection->display, False);
  if (connection->dead.load() && connection->error.load() == 0) return -1;
  return connection->error.exchange(0);
}

void ClearError(Connection* connection) { connection->error.store(0); }

void Close(Connection* connection) {
  if (connection == nullptr) return;
  if (!connection->dead.load()) XCloseDisplay(connection->display);
  {
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto& registry = Registry();
    registry.erase(std::remove(registry.begin(), registry.end(), connection), registry.end());
  }
  delete connection;
}

}  // namespace qjv::x11
