// Choosing the process's backend. Everything else reaches it through the
// display core (DisplayCore.h), never through the table directly.
#pragma once

#include <string>

#include "Backend.h"

namespace qjv::platform {

// The process's backend, chosen on first use from QJV_DISPLAYS among the
// registered backends (Registry.h); the default when it is not set.
const Backend& Server();
// Makes the named backend the one in use when none was chosen yet; false
// when another backend was chosen already.
bool UseBackend(const char* name);
// Makes this table the process's backend when none was chosen yet, for
// white-box tests of the core; false when another one is in use. The table
// must outlive every display call.
bool UseBackendTable(const Backend& table);

// At the end of a process that chose no backend: connects the one it would
// have chosen when that one leaves something behind even unused
// (DisplayServerBootstrap::finishesUnused, Registry.h), so that the end can
// finish it. True when it connected it.
bool ConnectForTheEnd();
// Puts back what a server sets as it connects (the cursor count afresh, the
// allocation countdown of its configuration), for a test control that has
// just given the server a new configuration.
void ResetServerStart();

// What choosing the process's backend gave: its name, and when it cannot be
// used, why and what to do (the connect's problem and hint).
struct ConnectOutcome {
  std::string backend;
  std::string problem;
  std::string hint;
};
// Chooses the process's backend as Server() does, without saying anything
// on the diagnostics sink (the pre-run check says it itself), and returns
// the outcome. When the backend was chosen already, the outcome of then.
ConnectOutcome ConnectQuietly();

}  // namespace qjv::platform
