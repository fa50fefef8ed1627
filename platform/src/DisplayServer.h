// Choosing the process's backend. Everything else reaches it through the
// display core (DisplayCore.h), never through the table directly.
#pragma once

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

}  // namespace qjv::platform
