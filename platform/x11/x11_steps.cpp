// The server steps of a layout change: the one place that sets a CRTC or the
// screen size. And the screen resources they are set against.
#include "x11_switch.h"

#include <algorithm>
#include <cstdlib>

namespace qjv::x11 {
namespace {

// What a reply leaves to check: the errors of the requests before it, which
// have come in with it, and the connection.
bool AcceptedSoFar(Connection* connection) {
  ReadEvents(connection, false);
  // Reads the stored error and clears it in one step, so an error that came in with this reply
  // fails this step and isn't counted again by a later one.
  const int earlier = connection->error.exchange(0);
  return !Broken(connection) && earlier == 0;
}

// One step of a SwitchPlan, reached through the SwitchSteps that StepsOn fills, so context must be
// the ServerSteps given there. With enable false only config.xid is used.
bool SetCrtc(void* context, const CrtcConfig& config, bool enable) {
  auto* server = static_cast<ServerSteps*>(context);
  Connection* connection = server->connection;
  if (connection->dead.load()) return false;
  // Setting a CRTC may take a real screen a while: each has a time limit of
  // its own.
  Renew(connection);
  ClearError(connection);
  // RandR wants a CRTC turned off with mode None and no outputs together, so the second form takes
  // neither from config. The config timestamp is that of the resources in server, which ties the
  // request to the configuration they describe.
  const xcb_randr_set_crtc_config_cookie_t cookie =
      enable ? xcb_randr_set_crtc_config(connection->xcb, config.xid, XCB_CURRENT_TIME,
                                         server->resources->configTimestamp, static_cast<int16_t>(config.x),
                                         static_cast<int16_t>(config.y), config.mode, config.rotation,
                                         static_cast<uint32_t>(config.outputs.size()), config.outputs.data())
             : xcb_randr_set_crtc_config(connection->xcb, config.xid, XCB_CURRENT_TIME,
                                         server->resources->configTimestamp, 0, 0, XCB_NONE, RR_Rotate_0, 0, nullptr);
  xcb_generic_error_t* error = nullptr;
  xcb_randr_set_crtc_config_reply_t* reply = xcb_randr_set_crtc_config_reply(connection->xcb, cookie, &error);
  // A refusal can come as a normal reply with a status other than success and no X error, so the
  // reply, the error and the status are all checked.
  const bool ok = reply != nullptr && error == nullptr && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
  std::free(reply);
  std::free(error);
  // AcceptedSoFar stands first so that it runs even when ok is false, and the stored error is
  // cleared either way.
  return AcceptedSoFar(connection) && ok;
}

// This request has no reply, so it is sent checked and its error is fetched by cookie; 0 means the
// server took it. The pixel sizes are cut to 16 bits; PlanLayout has already held a new size
// within the screen's minimum and maximum.
bool SetScreenSize(void* context, int width, int height, int widthMM, int heightMM) {
  auto* server = static_cast<ServerSteps*>(context);
  Connection* connection = server->connection;
  if (connection->dead.load()) return false;
  Renew(connection);
  ClearError(connection);
  const xcb_void_cookie_t cookie = xcb_randr_set_screen_size_checked(
      connection->xcb, server->root, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
      static_cast<uint32_t>(widthMM), static_cast<uint32_t>(heightMM));
  return TakeError(connection, cookie) == 0;
}

// The modes of a resources reply: each mode's name is the next name_len
// bytes of the names that follow the modes.
void ReadModes(const xcb_randr_mode_info_t* modes, int count, const uint8_t* names, int namesLength,
               ScreenResources* resources) {
  // The names lie end to end without separators, so offset is the sum of the lengths so far. With
  // names 1920x10801280x720 and lengths 9 and 8, the two names start at 0 and 9, and offset ends
  // at 17.
  int offset = 0;
  resources->modes.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const xcb_randr_mode_info_t& info = modes[i];
    ModeInfo mode;
    mode.id = info.id;
    // A length that runs past the names block is cut to what is left; modes after that get an
    // empty name but are still listed.
    const int length = std::min<int>(info.name_len, namesLength - offset);
    if (length > 0) mode.name.assign(reinterpret_cast<const char*>(names) + offset, static_cast<size_t>(length));
    offset += length > 0 ? length : 0;
    mode.width = info.width;
    mode.height = info.height;
    mode.dotClock = info.dot_clock;
    mode.hSyncStart = info.hsync_start;
    mode.hSyncEnd = info.hsync_end;
    mode.hTotal = info.htotal;
    mode.hSkew = info.hskew;
    mode.vSyncStart = info.vsync_start;
    mode.vSyncEnd = info.vsync_end;
    mode.vTotal = info.vtotal;
    mode.modeFlags = info.mode_flags;
    resources->modes.push_back(std::move(mode));
  }
}

}  // namespace

// Keeps the pointer, not a copy: server, and the connection and resources it points to, must live
// as long as the steps are used.
SwitchSteps StepsOn(ServerSteps* server) { return SwitchSteps{server, SetCrtc, SetScreenSize}; }

bool RandrVersion(Connection* connection, int* major, int* minor, int* firstEvent) {
  if (connection->dead.load()) return false;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection->xcb, &xcb_randr_id);
  // Must come before the version request: xcb shuts the connection down when a request is made for
  // an extension the server lacks. The extension data belongs to xcb and isn't freed here, unlike
  // the version reply.
  if (Broken(connection) || extension == nullptr || extension->present == 0) return false;
  xcb_randr_query_version_reply_t* version = xcb_randr_query_version_reply(
      connection->xcb, xcb_randr_query_version(connection->xcb, XCB_RANDR_MAJOR_VERSION, XCB_RANDR_MINOR_VERSION),
      nullptr);
  if (Broken(connection) || version == nullptr) {
    std::free(version);
    return false;
  }
  *major = static_cast<int>(version->major_version);
  *minor = static_cast<int>(version->minor_version);
  std::free(version);
  if (firstEvent != nullptr) *firstEvent = extension->first_event;
  return true;
}

// Sends the request without waiting; TakeResources collects the answer from the sequence number
// and the form kept here. The current form returns what the server already knows, while the other
// makes it look at the hardware again, which can be slow.
ResourcesAsked AskResources(Connection* connection, xcb_window_t root, bool current) {
  ResourcesAsked asked;
  asked.current = current;
  if (connection->dead.load()) return asked;
  asked.sequence = current ? xcb_randr_get_screen_resources_current(connection->xcb, root).sequence
                           : xcb_randr_get_screen_resources(connection->xcb, root).sequence;
  return asked;
}

bool TakeResources(Connection* connection, const ResourcesAsked& asked, ScreenResources* resources) {
  *resources = ScreenResources{};
  // xcb gives sequence 0 for a request it could not send, so there is no reply to wait for.
  if (connection->dead.load() || asked.sequence == 0) return false;
  xcb_generic_error_t* error = nullptr;
  bool ok = false;
  if (asked.current) {
    xcb_randr_get_screen_resources_current_reply_t* reply = xcb_randr_get_screen_resources_current_reply(
        connection->xcb, xcb_randr_get_screen_resources_current_cookie_t{asked.sequence}, &error);
    if (reply != nullptr) {
      resources->timestamp = reply->timestamp;
      resources->configTimestamp = reply->config_timestamp;
      const RRCrtc* crtcs = xcb_randr_get_screen_resources_current_crtcs(reply);
      resources->crtcs.assign(crtcs, crtcs + xcb_randr_get_screen_resources_current_crtcs_length(reply));
      const RROutput* outputs = xcb_randr_get_screen_resources_current_outputs(reply);
      resources->outputs.assign(outputs, outputs + xcb_randr_get_screen_resources_current_outputs_length(reply));
      ReadModes(xcb_randr_get_screen_resources_current_modes(reply),
                      xcb_randr_get_screen_resources_current_modes_length(reply),
                      xcb_randr_get_screen_resources_current_names(reply),
                      xcb_randr_get_screen_resources_current_names_length(reply), resources);
      ok = true;
    }
    std::free(reply);
  } else {
    xcb_randr_get_screen_resources_reply_t* reply = xcb_randr_get_screen_resources_reply(
        connection->xcb, xcb_randr_get_screen_resources_cookie_t{asked.sequence}, &error);
    if (reply != nullptr) {
      resources->timestamp = reply->timestamp;
      resources->configTimestamp = reply->config_timestamp;
      const RRCrtc* crtcs = xcb_randr_get_screen_resources_crtcs(reply);
      resources->crtcs.assign(crtcs, crtcs + xcb_randr_get_screen_resources_crtcs_length(reply));
      const RROutput* outputs = xcb_randr_get_screen_resources_outputs(reply);
      resources->outputs.assign(outputs, outputs + xcb_randr_get_screen_resources_outputs_length(reply));
      ReadModes(xcb_randr_get_screen_resources_modes(reply), xcb_randr_get_screen_resources_modes_length(reply),
                      xcb_randr_get_screen_resources_names(reply), xcb_randr_get_screen_resources_names_length(reply),
                      resources);
      ok = true;
    }
    std::free(reply);
  }
  std::free(error);
  // A connection lost after the reply still gives false, with resources already filled, so callers
  // may use them only on true.
  if (Broken(connection)) return false;
  return ok;
}

}  // namespace qjv::x11
