// What tools such as qjv ask the platform library beyond the services the
// plug-in calls: names people know the displays by, and why the plug-in
// would find no screens.
#pragma once

#include <string>

#include "platform/CoreGraphics.h"

// What this header declares is the platform library's exported API.
#pragma GCC visibility push(default)

namespace qjv::platform {

// The display's name where the display server knows one (the X11 output
// name, "DUMMY0"; a simulated screen's identifier, "2"); empty otherwise.
std::string DisplayName(CGDirectDisplayID display);

// The name of the display server in use ("sim", "x11"); "none" when the one
// chosen could not be reached or is not compiled in.
std::string DisplayServerName();

// Why the frameworks folder, where the screen-device services are loaded
// from, cannot be found ("QJV_FRAMEWORKS_DIR=/x: no such folder"); empty
// when it is there.
std::string FrameworksFolderProblem();

}  // namespace qjv::platform

#pragma GCC visibility pop
