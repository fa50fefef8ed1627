// Backend selection and the table used when no server can be reached.
#include "DisplayServer.h"
#include "Diagnostics.h"
#include "DisplayCore.h"
#include "Memory.h"
#include "platform/Backends.h"
#include "Leftovers.h"
#include "LifetimeCore.h"
#include "Registry.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace qjv::platform {
namespace {

// A backend with no displays: what the process sees when the chosen one
// cannot connect or is not compiled in. Only the required operations; the
// core answers the rest as for any backend that leaves them out.
void NoDisplays(void*, std::vector<DisplayEntry>* displays) { displays->clear(); }
uint64_t NoGeneration(void*) { return 0; }
bool NoBounds(void*, uint32_t, DisplayBounds*) { return false; }
bool NoCurrent(void*, uint32_t, ModeDescription*) { return false; }
bool NoModes(void*, uint32_t, std::vector<ModeDescription>*) { return false; }

Backend Unavailable(const char* name) {
  Backend backend;
  backend.name = name;
  backend.connected = false;
  backend.listDisplays = NoDisplays;
  backend.generation = NoGeneration;
  backend.bounds = NoBounds;
  backend.currentMode = NoCurrent;
  backend.modes = NoModes;
  return backend;
}

std::once_flag chosen;
Backend* server = nullptr;  // never freed: used until the process ends
std::atomic<const char*> forced{nullptr};  // a backend asked for before the first use
std::atomic<const Backend*> forcedTable{nullptr};  // a test's own table
std::atomic<bool> quiet{false};  // the pre-run check reports the problem itself
ConnectOutcome outcome;          // what choosing gave, written once under `chosen`

// Says on the diagnostics sink why the chosen server cannot be used, unless
// the pre-run check asked to say it itself.
void Tell(const ConnectOutcome& what) {
  if (quiet.load()) return;
  Report("display server \"" + what.backend + "\" cannot be used: " + what.problem + "; no displays" +
         (what.hint.empty() ? "" : " (to fix it: " + what.hint + ")"));
}
std::atomic<bool> serverChosen{false};

// The name of the backend the process chooses: the one asked for before
// the first use, else QJV_DISPLAYS, else the default.
const char* NameToChoose() {
  const char* name = forced.load();
  if (name == nullptr) {
    name = std::getenv("QJV_DISPLAYS");
    if (name == nullptr || *name == '\0') name = kBackends[0]->name;
  }
  return name;
}

// What a server asks of the process as it connects: its cursor is shown
// (the count starts afresh) and the allocation countdown is the one its
// configuration sets, if any.
void Started(const Backend& backend) {
  core::ResetCursor();
  if (backend.allocationFault != nullptr) SetAllocFailAfter(backend.allocationFault(backend.context));
}

// Connects the named backend; an unknown name or a failed connection gives
// the unavailable table. A backend that connects but says it cannot be used
// (the simulated screens with a broken configuration: no screens) stays in
// use.
void Choose() {
  if (const Backend* table = forcedTable.load()) {
    server = new Backend(*table);
    outcome.backend = server->name;
    return;
  }
  const char* name = NameToChoose();
  server = new Backend(Unavailable("none"));
  const DisplayServerBootstrap* bootstrap = FindBackend(name);
  if (std::strcmp(name, kAutoBackend) == 0) {
    std::string why;
    bootstrap = PickBackendForSession(&why);
    Report(why);
  }
  if (bootstrap != nullptr) {
    Backend candidate = Unavailable(bootstrap->name);
    const bool connected = bootstrap->connect(&candidate);
    outcome = {bootstrap->name, candidate.problem, candidate.hint};
    if (!connected && outcome.problem.empty()) outcome.problem = "it could not be reached";
    if (connected) {
      *server = candidate;
      Started(*server);
      // What a program killed earlier left changed goes back before this
      // one changes anything.
      if (server->identity != nullptr && *server->identity != '\0') RestoreLeftovers(server->name, server->identity);
    } else {
      server->name = bootstrap->name;
    }
    if (!outcome.problem.empty()) Tell(outcome);
    return;
  }
  outcome = {name, std::string("QJV_DISPLAYS=") + name + " names no display server compiled in",
             "set QJV_DISPLAYS to one of the names qjv run --help lists, or unset it"};
  Tell(outcome);
}

}  // namespace

const Backend& Server() {
  // Once chosen, the server is read on every call into the platform (a fade
  // step makes several): an atomic load, where call_once costs a
  // thread-local look-up and a library call each time.
  if (serverChosen.load(std::memory_order_acquire)) [[likely]]
    return *server;
  std::call_once(chosen, [] {
    Choose();
    lifetime::NoteChosen();
    serverChosen.store(true);
  });
  return *server;
}

bool ConnectForTheEnd() {
  if (serverChosen.load()) return false;
  const auto finishes = [](const DisplayServerBootstrap* bootstrap) {
    return bootstrap != nullptr && bootstrap->finishesUnused != nullptr && bootstrap->finishesUnused();
  };
  const char* name = NameToChoose();
  // "auto" picks by asking the session (a probe may load a module): only
  // when a backend would finish at all.
  if (std::strcmp(name, kAutoBackend) == 0) {
    bool any = false;
    for (size_t i = 0; i < kBackendCount && !any; ++i) any = finishes(kBackends[i]);
    if (!any) return false;
  }
  if (!finishes(FindBackend(name))) return false;
  Server();
  return true;
}

void ResetServerStart() { Started(Server()); }

ConnectOutcome ConnectQuietly() {
  quiet.store(true);
  Server();
  quiet.store(false);
  return outcome;
}

bool DisplayServerLost() {
  if (!serverChosen.load()) return false;
  const Backend& backend = Server();
  if (!backend.connected || backend.lookupStatus == nullptr) return false;
  return backend.lookupStatus(backend.context, 0).status == Status::kLostConnection;
}

bool UseBackendTable(const Backend& table) {
  forcedTable.store(&table);
  return Server().context == table.context && Server().listDisplays == table.listDisplays;
}

bool UseBackend(const char* name) {
  // Only the first caller of either function decides; a later call finds the
  // choice already made.
  static std::once_flag asked;
  std::call_once(asked, [name] { forced.store(name); });
  return std::strcmp(Server().name, name) == 0;
}

namespace {
// A server's configuration may set the allocation countdown: the server is
// connected (and its configuration read) before the first NewPtr counts.
[[maybe_unused]] const bool kConnectedBeforeAllocating = (SetBeforeFirstAllocation([] { Server(); }), true);
}  // namespace

}  // namespace qjv::platform
