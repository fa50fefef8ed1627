// The server steps of a layout change: the one place that sets a CRTC or the
// screen size.
#include "x11_switch.h"

namespace qjv::x11 {
namespace {

bool SetCrtc(void* context, const CrtcConfig& config, bool enable) {
  auto* server = static_cast<ServerSteps*>(context);
  Connection* connection = server->connection;
  if (connection->dead.load()) return false;
  // Setting a CRTC may take a real screen a while: each has a time limit of
  // its own.
  Renew(connection);
  ClearError(connection);
  std::vector<RROutput> outputs = config.outputs;
  const int status =
      enable ? XRRSetCrtcConfig(connection->display, server->resources, config.xid, CurrentTime, config.x, config.y,
                                config.mode, config.rotation, outputs.data(), static_cast<int>(outputs.size()))
             : XRRSetCrtcConfig(connection->display, server->resources, config.xid, CurrentTime, 0, 0, None,
                                RR_Rotate_0, nullptr, 0);
  return status == RRSetConfigSuccess && TakeError(connection) == 0;
}

bool SetScreenSize(void* context, int width, int height, int widthMM, int heightMM) {
  auto* server = static_cast<ServerSteps*>(context);
  Connection* connection = server->connection;
  if (connection->dead.load()) return false;
  Renew(connection);
  ClearError(connection);
  XRRSetScreenSize(connection->display, server->root, width, height, widthMM, heightMM);
  return TakeError(connection) == 0;
}

}  // namespace

SwitchSteps StepsOn(ServerSteps* server) { return SwitchSteps{server, SetCrtc, SetScreenSize}; }

}  // namespace qjv::x11
