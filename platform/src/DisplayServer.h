// Choosing the process's backend. Everything else reaches it through the
// display core (DisplayCore.h), never through the table directly.
#pragma once

#include "Backend.h"

namespace qjv::platform {

// A backend's registration: its name (the value of QJV_DISPLAYS) and the
// function that connects to the server and fills the table (setting
// `connected`). `connect` returns false when the server cannot be reached;
// the process then uses a table with no displays that is not connected.
struct DisplayServerBootstrap {
  const char* name;
  const char* description;
  bool (*connect)(Backend* backend);
};

// The backends compiled in.
extern const DisplayServerBootstrap kSimBootstrap;
#if defined(QJV_HAVE_X11)
extern const DisplayServerBootstrap kX11Bootstrap;
#endif

// The process's backend, chosen on first use from QJV_DISPLAYS ("sim", the
// default, or "x11").
const Backend& Server();
// Makes sure the simulated backend is the one in use; false when another
// backend was chosen already.
bool UseSimulatedServer();

}  // namespace qjv::platform
