// Questions tools ask the platform library; see platform/Tools.h.
#include "platform/Tools.h"

#include "DisplayCore.h"
#include "DisplayServer.h"

namespace qjv::platform {

std::string DisplayName(CGDirectDisplayID display) { return core::DisplayName(display); }

std::string DisplayServerName() {
  const Backend& server = Server();
  return server.connected ? server.name : "none";
}

}  // namespace qjv::platform
