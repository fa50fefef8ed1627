// Questions tools ask the platform library; see platform/Tools.h.
#include "platform/Tools.h"

#include "DisplayServer.h"

namespace qjv::platform {

std::string DisplayName(CGDirectDisplayID display) {
  const DisplayServer& server = Server();
  std::string name;
  if (server.displayName == nullptr || !server.displayName(display, &name)) return "";
  return name;
}

std::string DisplayServerName() { return Server().name; }

}  // namespace qjv::platform
