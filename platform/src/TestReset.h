// A reset of what the core keeps of the process's use of the screens, for
// the test control of a backend (the simulated screens' LoadConfig) that
// replaces the screens under a running process: the backend itself never
// reaches up into the core for it.
#pragma once

namespace qjv::platform {

// Forgets the cursor's hide count and the program's recorded changes (and
// its journal), and sets the allocation countdown the new configuration
// asks for, as for a process that has just started on these screens.
void ResetCoreForTests();

}  // namespace qjv::platform
