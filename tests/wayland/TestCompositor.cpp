// A small Wayland compositor for the tests, on libwayland-server: outputs of
// a configuration file with mode lists and gamma sizes, the wlroots output
// manager and gamma control, and xdg-output; no surfaces. It holds clients
// to the protocols' rules (every head named once, no property set twice, no
// custom mode of 0x0, a table of exactly 6 x size bytes), answering a breach
// with the protocol error a real compositor sends, and logs what it receives
// as JSON lines, every ramp entry included, for the tests to check.
//
//   qjv_test_compositor CONFIG.json --socket PATH --log FILE
//
// CONFIG: {"outputs": [{"name", "description", "x", "y", "transform",
//          "modes": [{"width", "height", "refresh" (mHz), "preferred"}],
//          "current" (index), "gamma" (entries; 0: none),
//          "gammaFailsAfter" (sets before a `failed`; -1 never),
//          "gammaHeld" (another client holds the control), "customModes"}],
//          "cancel": true (every configuration is cancelled),
//          "fail": true (every configuration fails)}
// Commands on standard input, one a line: "remove NAME" (the output goes
// away: its global, its head), "cancel on|off", "fail on|off", "quit". The log's first line
// is {"event": "ready"} once the socket listens.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-server.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "wlr-gamma-control-unstable-v1-server-protocol.h"
#include "wlr-output-management-unstable-v1-server-protocol.h"
#include "xdg-output-unstable-v1-server-protocol.h"

namespace {

using nlohmann::json;

// The refresh rate is in mHz, so 60000 is 60 Hz. A refresh of 0 is legal and means no rate is
// given: the head code then leaves the refresh event out.
struct Mode {
  int32_t width = 0;
  int32_t height = 0;
  int32_t refresh = 0;
  bool preferred = false;
};

// Declared early because HeadResource points to an Output and Output is defined after it.
struct Output;

// A head resource of one client's manager, with its mode resources in the
// order of the output's modes.
struct HeadResource {
  // Set to null by HeadGone when the client's resource goes. The entry itself stays in the
  // compositor's list, so a loop over heads has to test this pointer.
  wl_resource* head = nullptr;
  // Index i here stands for output->modes[i]. A destroyed mode leaves a null in its slot rather
  // than being erased, which would shift the later indices.
  std::vector<wl_resource*> modes;
  // Becomes null when the output is removed. The client may still hold the head and name it in a
  // configuration after that.
  Output* output = nullptr;
};

// One configured output and its live state. Its address is handed to libwayland as user data of
// the global and of client resources, so the object must not move or be freed while clients are
// connected.
struct Output {
  std::string name;
  std::string description;
  int32_t x = 0;
  int32_t y = 0;
  int32_t transform = 0;
  // Modes are appended and not removed or reordered, because configurations and head resources
  // refer to them by index.
  std::vector<Mode> modes;
  int current = 0;
  uint32_t gamma = 256;
  int gammaFailsAfter = -1;
  bool gammaHeld = false;
  bool customModes = false;
  wl_global* global = nullptr;
  // A removed output stays in the list with this flag set, so that pointers held by configurations
  // remain valid. Loops over the outputs have to skip it.
  bool removed = false;
  std::vector<wl_resource*> outputs;  // wl_output resources
  std::vector<wl_resource*> xdgs;
  wl_resource* gammaControl = nullptr;  // the one valid control
  // Counts tables over the whole life of the output. It is not reset when a new control is made,
  // so once the limit is reached, the first table of a later control fails too.
  int gammaSets = 0;
};

// State shared by all handlers. They run from one event loop on one thread, so nothing here needs
// a lock.
struct Compositor {
  wl_display* display = nullptr;
  // Held by unique_ptr so that an Output keeps its address when the vector grows.
  std::vector<std::unique_ptr<Output>> outputs;
  std::vector<wl_resource*> managers;
  // Entries are added per manager and output, and are kept after their resources go. The
  // resources' user data points into them, hence unique_ptr here as well.
  std::vector<std::unique_ptr<HeadResource>> heads;
  // Number of the current state, sent with the manager's `done`. It goes up when an output is
  // removed or a configuration changes something, which makes configurations built on an older
  // number stale.
  uint32_t serial = 1;
  bool cancel = false;
  bool fail = false;
  std::ofstream log;
};

Compositor compositor;

// Flushes after each line, so a test that follows the file sees an event as soon as it is logged.
void Log(const json& line) {
  compositor.log << line.dump() << "\n";
  compositor.log.flush();
}

// Requires at least one mode and a current index within the list.
const Mode& Current(const Output& output) { return output.modes[output.current]; }

// The odd wl_output transforms (1, 3, 5, 7) are the 90 and 270 degree turns, plain or flipped, and
// these swap width and height.
bool Quarter(int32_t transform) { return (transform & 1) != 0; }

// Removes a resource from a list when it is destroyed.
void Forget(std::vector<wl_resource*>& list, wl_resource* resource) {
  // Does nothing if the resource is not in the list.
  list.erase(std::remove(list.begin(), list.end(), resource), list.end());
}

// wl_output

void SendOutput(Output& output, wl_resource* resource, bool modes) {
  // Sends the state without `done`; callers add that once related events, such as those of
  // xdg-output, are out too. With modes false, as after a change, just the current mode goes out,
  // and name and description are not repeated.
  const int version = wl_resource_get_version(resource);
  // Position is given as 0,0 here; clients learn the real one from xdg-output or the output
  // manager. The size of 300 x 200 mm matches what AnnounceHead reports.
  wl_output_send_geometry(resource, 0, 0, 300, 200, WL_OUTPUT_SUBPIXEL_UNKNOWN, "test", "test", output.transform);
  for (size_t i = 0; i < output.modes.size(); ++i) {
    if (!modes && static_cast<int>(i) != output.current) continue;
    uint32_t flags = 0;
    if (static_cast<int>(i) == output.current) flags |= WL_OUTPUT_MODE_CURRENT;
    if (output.modes[i].preferred) flags |= WL_OUTPUT_MODE_PREFERRED;
    wl_output_send_mode(resource, flags, output.modes[i].width, output.modes[i].height, output.modes[i].refresh);
  }
  // Events newer than the version a client bound must not be sent to it, so the later ones are
  // guarded by their since-version.
  if (version >= WL_OUTPUT_SCALE_SINCE_VERSION) wl_output_send_scale(resource, 1);
  if (modes && version >= WL_OUTPUT_NAME_SINCE_VERSION) {
    wl_output_send_name(resource, output.name.c_str());
    wl_output_send_description(resource, output.description.c_str());
  }
}

// The logical size is the mode's size after the transform, at scale 1: a 1920x1080 mode with
// transform 1 is sent as 1080x1920.
void SendXdg(Output& output, wl_resource* resource, bool first) {
  zxdg_output_v1_send_logical_position(resource, output.x, output.y);
  const Mode& mode = Current(output);
  const bool quarter = Quarter(output.transform);
  zxdg_output_v1_send_logical_size(resource, quarter ? mode.height : mode.width, quarter ? mode.width : mode.height);
  const int version = wl_resource_get_version(resource);
  // Name and description came with version 2 and are sent once, when the object is made.
  if (first && version >= ZXDG_OUTPUT_V1_NAME_SINCE_VERSION) {
    zxdg_output_v1_send_name(resource, output.name.c_str());
    zxdg_output_v1_send_description(resource, output.description.c_str());
  }
  // From version 3 on, xdg-output's own `done` is deprecated and wl_output's `done` closes the
  // group, so the caller has to send that one.
  if (version < 3) zxdg_output_v1_send_done(resource);
}

void OutputRelease(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
const struct wl_output_interface kOutputImpl = {OutputRelease};

// Runs however the resource ends, by request or because the client disconnected. After
// RemoveOutput the user data is null and there is no list to leave.
void OutputGone(wl_resource* resource) {
  if (auto* output = static_cast<Output*>(wl_resource_get_user_data(resource))) Forget(output->outputs, resource);
}

// Called once for each bind. A client may bind the same output several times, and each resource is
// tracked so that later changes reach all of them.
void BindOutput(wl_client* client, void* data, uint32_t version, uint32_t id) {
  auto* output = static_cast<Output*>(data);
  wl_resource* resource = wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(resource, &kOutputImpl, output, OutputGone);
  output->outputs.push_back(resource);
  SendOutput(*output, resource, true);
  // Closes the initial burst; a client may hold back the state until it arrives.
  if (version >= WL_OUTPUT_DONE_SINCE_VERSION) wl_output_send_done(resource);
}

// xdg-output

void XdgDestroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
const struct zxdg_output_v1_interface kXdgImpl = {XdgDestroy};

void XdgGone(wl_resource* resource) {
  if (auto* output = static_cast<Output*>(wl_resource_get_user_data(resource))) Forget(output->xdgs, resource);
}

void GetXdgOutput(wl_client* client, wl_resource* manager, uint32_t id, wl_resource* outputResource) {
  auto* output = static_cast<Output*>(wl_resource_get_user_data(outputResource));
  wl_resource* resource = wl_resource_create(client, &zxdg_output_v1_interface, wl_resource_get_version(manager), id);
  wl_resource_set_implementation(resource, &kXdgImpl, output, XdgGone);
  // The resource has to be created even so, because the client has already allocated its id. With
  // null user data, XdgGone then has nothing to do.
  if (output == nullptr) return;  // an output that has gone: an inert object
  output->xdgs.push_back(resource);
  SendXdg(*output, resource, true);
  // A version 3 xdg-output has no `done` of its own, so the new logical size and position take
  // effect with this one. Only this client's resources for the output get it.
  for (wl_resource* o : output->outputs)
    if (wl_resource_get_client(o) == client && wl_resource_get_version(o) >= WL_OUTPUT_DONE_SINCE_VERSION)
      wl_output_send_done(o);
}

void XdgManagerDestroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
const struct zxdg_output_manager_v1_interface kXdgManagerImpl = {XdgManagerDestroy, GetXdgOutput};

void BindXdgManager(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource* resource = wl_resource_create(client, &zxdg_output_manager_v1_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(resource, &kXdgManagerImpl, nullptr, nullptr);
}

// Output management

json ModeJson(const Mode& mode) { return json::array({mode.width, mode.height, mode.refresh}); }

// Keeps the HeadResource and clears its pointer, which SendChanges and RemoveOutput test before
// sending.
void HeadGone(wl_resource* resource) {
  auto* head = static_cast<HeadResource*>(wl_resource_get_user_data(resource));
  if (head != nullptr) head->head = nullptr;
}

// Mode resources carry no user data, so the slot is found by searching all heads. Clearing it
// keeps later sends from using a freed resource.
void ModeGone(wl_resource* resource) {
  for (auto& head : compositor.heads)
    for (wl_resource*& mode : head->modes)
      if (mode == resource) mode = nullptr;
}

// Sends a head's whole state to one manager resource.
void AnnounceHead(wl_resource* manager, Output& output) {
  wl_client* client = wl_resource_get_client(manager);
  const int version = wl_resource_get_version(manager);
  auto head = std::make_unique<HeadResource>();
  head->output = &output;
  // Id 0 lets the server allocate the id, as the object is introduced by an event and not by a
  // client request.
  head->head = wl_resource_create(client, &zwlr_output_head_v1_interface, version, 0);
  // There is no request table, because the manager is offered at version 2 and heads and modes
  // have no requests before version 3.
  wl_resource_set_implementation(head->head, nullptr, head.get(), HeadGone);
  // The client must learn of the object before any event is sent on it. The same order holds for
  // each mode below.
  zwlr_output_manager_v1_send_head(manager, head->head);
  zwlr_output_head_v1_send_name(head->head, output.name.c_str());
  zwlr_output_head_v1_send_description(head->head, output.description.c_str());
  zwlr_output_head_v1_send_physical_size(head->head, 300, 200);
  for (const Mode& mode : output.modes) {
    wl_resource* resource = wl_resource_create(client, &zwlr_output_mode_v1_interface, version, 0);
    wl_resource_set_implementation(resource, nullptr, nullptr, ModeGone);
    zwlr_output_head_v1_send_mode(head->head, resource);
    zwlr_output_mode_v1_send_size(resource, mode.width, mode.height);
    if (mode.refresh > 0) zwlr_output_mode_v1_send_refresh(resource, mode.refresh);
    if (mode.preferred) zwlr_output_mode_v1_send_preferred(resource);
    head->modes.push_back(resource);
  }
  zwlr_output_head_v1_send_enabled(head->head, 1);
  // Comes after the loop, since it refers to a mode resource that must already have been
  // announced.
  zwlr_output_head_v1_send_current_mode(head->head, head->modes[output.current]);
  zwlr_output_head_v1_send_position(head->head, output.x, output.y);
  zwlr_output_head_v1_send_transform(head->head, output.transform);
  zwlr_output_head_v1_send_scale(head->head, wl_fixed_from_int(1));
  if (version >= ZWLR_OUTPUT_HEAD_V1_MAKE_SINCE_VERSION) zwlr_output_head_v1_send_make(head->head, "test");
  // Moving the unique_ptr leaves the object where it is, so the user data set above stays valid.
  compositor.heads.push_back(std::move(head));
}

// `finished` has to go out before the resource is destroyed. ManagerGone then takes it off the
// list, and no further `done` is sent to it.
void ManagerStop(wl_client*, wl_resource* resource) {
  zwlr_output_manager_v1_send_finished(resource);
  wl_resource_destroy(resource);
}

// A configuration: what each named head is to become.
struct ConfiguredHead {
  // Null if the head's output was already gone when the head was named. Finish logs such a head
  // with an empty name and does not apply it.
  Output* output = nullptr;
  bool enabled = false;
  wl_resource* resource = nullptr;  // the configuration head (enabled ones)
  // Shared by SetMode and SetCustomMode: both set the one mode property, so using the two on one
  // head is a breach.
  bool modeSet = false;
  // Stays -1 when no listed mode was chosen, and the output then keeps its current mode.
  int mode = -1;  // index into the output's modes
  bool custom = false;
  Mode customMode;
  bool positionSet = false;
  int32_t x = 0;
  int32_t y = 0;
  bool transformSet = false;
  int32_t transform = 0;
  bool scaleSet = false;
};

// Collects a client's wishes until Apply or Test. It is owned by its resource: CreateConfiguration
// allocates it and ConfigGone deletes it.
struct Configuration {
  wl_resource* resource = nullptr;
  uint32_t serial = 0;
  bool used = false;
  std::vector<std::unique_ptr<ConfiguredHead>> heads;
};

// Null when the configuration has been destroyed, or when EnableHead refused the head. The setters
// then ignore the request.
ConfiguredHead* Properties(wl_resource* resource) {
  return static_cast<ConfiguredHead*>(wl_resource_get_user_data(resource));
}

// Marks a property as set, or posts the error and returns false, so that the caller leaves the
// first value alone.
bool SetOnce(wl_resource* resource, bool* set) {
  if (*set) {
    wl_resource_post_error(resource, ZWLR_OUTPUT_CONFIGURATION_HEAD_V1_ERROR_ALREADY_SET, "property set twice");
    return false;
  }
  *set = true;
  return true;
}

void SetMode(wl_client*, wl_resource* resource, wl_resource* mode) {
  ConfiguredHead* head = Properties(resource);
  if (head == nullptr || !SetOnce(resource, &head->modeSet)) return;
  // Looks the resource up in the heads of this output. The position found is the index into the
  // output's modes, which Finish uses; a mode of another output is not found and leaves -1.
  for (auto& known : compositor.heads) {
    if (known->output != head->output) continue;
    for (size_t i = 0; i < known->modes.size(); ++i)
      if (known->modes[i] == mode) head->mode = static_cast<int>(i);
  }
  if (head->mode < 0)
    wl_resource_post_error(resource, ZWLR_OUTPUT_CONFIGURATION_HEAD_V1_ERROR_INVALID_MODE,
                           "the mode belongs to another head");
}

void SetCustomMode(wl_client*, wl_resource* resource, int32_t width, int32_t height, int32_t refresh) {
  ConfiguredHead* head = Properties(resource);
  if (head == nullptr || !SetOnce(resource, &head->modeSet)) return;
  // Zero or negative sizes are refused, but a refresh of 0 is accepted, as it leaves the rate to
  // the compositor.
  if (width <= 0 || height <= 0 || refresh < 0) {
    wl_resource_post_error(resource, ZWLR_OUTPUT_CONFIGURATION_HEAD_V1_ERROR_INVALID_CUSTOM_MODE,
                           "custom mode %dx%d@%d", width, height, refresh);
    return;
  }
  head->custom = true;
  head->customMode = Mode{width, height, refresh, false};
}

void SetPosition(wl_client*, wl_resource* resource, int32_t x, int32_t y) {
  ConfiguredHead* head = Properties(resource);
  if (head == nullptr || !SetOnce(resource, &head->positionSet)) return;
  head->x = x;
  head->y = y;
}

void SetTransform(wl_client*, wl_resource* resource, int32_t transform) {
  ConfiguredHead* head = Properties(resource);
  if (head == nullptr || !SetOnce(resource, &head->transformSet)) return;
  // The wl_output transforms run from 0 (normal) to 7 (flipped, 270 degrees).
  if (transform < 0 || transform > 7)
    wl_resource_post_error(resource, ZWLR_OUTPUT_CONFIGURATION_HEAD_V1_ERROR_INVALID_TRANSFORM, "transform %d",
                           transform);
  head->transform = transform;
}

void SetScale(wl_client*, wl_resource* resource, wl_fixed_t scale) {
  ConfiguredHead* head = Properties(resource);
  if (head == nullptr || !SetOnce(resource, &head->scaleSet)) return;
  // The scale is a 24.8 fixed-point number. Its sign is that of the raw integer, so no conversion
  // is needed: 1.0 arrives as 256.
  if (scale <= 0) wl_resource_post_error(resource, ZWLR_OUTPUT_CONFIGURATION_HEAD_V1_ERROR_INVALID_SCALE, "scale");
}

// Filled by position: the order must be that of the requests in the protocol, or libwayland calls
// the wrong handler. This holds for all these tables.
const struct zwlr_output_configuration_head_v1_interface kConfigHeadImpl = {SetMode, SetCustomMode, SetPosition,
                                                                             SetTransform, SetScale};

// With ConfigGone this covers both orders of destruction, as when a client disconnects: whichever
// side goes first clears the other's pointer.
void ConfigHeadGone(wl_resource* resource) {
  if (ConfiguredHead* head = Properties(resource)) head->resource = nullptr;
}

Configuration* ConfigOf(wl_resource* resource) {
  return static_cast<Configuration*>(wl_resource_get_user_data(resource));
}

// A head of the configuration's client: its output, or null for one that
// has gone (named anyway: a client may not have seen `finished` yet).
Output* OutputOfHead(wl_resource* head) {
  auto* known = static_cast<HeadResource*>(wl_resource_get_user_data(head));
  return known != nullptr ? known->output : nullptr;
}

// Returns true after posting the error. It compares outputs and not resources, so naming one
// output through the heads of two managers counts as twice.
bool Named(Configuration* config, wl_resource* resource, Output* output) {
  for (auto& head : config->heads)
    if (head->output == output) {
      wl_resource_post_error(resource, ZWLR_OUTPUT_CONFIGURATION_V1_ERROR_ALREADY_CONFIGURED_HEAD, "head named twice");
      return true;
    }
  return false;
}

// Apply and Test both use a configuration up, and after that it can be neither extended nor sent
// again.
bool Used(Configuration* config, wl_resource* resource) {
  if (!config->used) return false;
  wl_resource_post_error(resource, ZWLR_OUTPUT_CONFIGURATION_V1_ERROR_ALREADY_USED, "configuration already used");
  return true;
}

void EnableHead(wl_client* client, wl_resource* resource, uint32_t id, wl_resource* headResource) {
  Configuration* config = ConfigOf(resource);
  // Created before any check, because the client's new id needs an object even if the request is
  // refused. Its user data stays null until the head is accepted.
  wl_resource* properties =
      wl_resource_create(client, &zwlr_output_configuration_head_v1_interface, wl_resource_get_version(resource), id);
  wl_resource_set_implementation(properties, &kConfigHeadImpl, nullptr, ConfigHeadGone);
  Output* output = OutputOfHead(headResource);
  if (config == nullptr || Used(config, resource) || Named(config, resource, output)) return;
  auto head = std::make_unique<ConfiguredHead>();
  head->output = output;
  head->enabled = true;
  head->resource = properties;
  wl_resource_set_user_data(properties, head.get());
  config->heads.push_back(std::move(head));
}

// Creates no properties object, since the request carries no new id; enabled keeps its default of
// false.
void DisableHead(wl_client*, wl_resource* resource, wl_resource* headResource) {
  Configuration* config = ConfigOf(resource);
  Output* output = OutputOfHead(headResource);
  if (config == nullptr || Used(config, resource) || Named(config, resource, output)) return;
  auto head = std::make_unique<ConfiguredHead>();
  head->output = output;
  config->heads.push_back(std::move(head));
}

// Finish needs it before its definition, which stands with the code that announces heads.
void SendChanges(Output& output);

// Decides the outcome in the order cancelled, protocol error, failed, succeeded, logs it, and then
// answers the client. Test takes the same path but leaves the outputs as they are.
void Finish(wl_resource* resource, bool test) {
  Configuration* config = ConfigOf(resource);
  if (config == nullptr || Used(config, resource)) return;
  config->used = true;
  json line = {{"event", "configuration"}, {"kind", test ? "test" : "apply"}, {"serial", config->serial}};
  json heads = json::array();
  for (auto& head : config->heads) {
    json h = {{"name", head->output != nullptr ? head->output->name : ""}, {"enabled", head->enabled}};
    if (head->mode >= 0) h["mode"] = ModeJson(head->output->modes[head->mode]);
    if (head->custom) h["custom"] = ModeJson(head->customMode);
    if (head->positionSet) h["position"] = json::array({head->x, head->y});
    heads.push_back(h);
  }
  line["heads"] = heads;
  std::string outcome;
  // Checked first, so a stale configuration is cancelled even when it leaves out a head. For
  // example, one made with serial 1 after an output's removal raised the serial to 2 need not name
  // the right heads.
  if (config->serial != compositor.serial || compositor.cancel) {
    outcome = "cancelled";
  } else {
    // Every live output named exactly once.
    for (auto& output : compositor.outputs) {
      if (output->removed) continue;
      bool named = false;
      for (auto& head : config->heads) named = named || head->output == output.get();
      if (!named) {
        line["outcome"] = "unconfigured_head";
        // Logged before the error is posted, like the other outcomes, so a test can read what the
        // client sent.
        Log(line);
        wl_resource_post_error(resource, ZWLR_OUTPUT_CONFIGURATION_V1_ERROR_UNCONFIGURED_HEAD, "head %s not named",
                               output->name.c_str());
        return;
      }
    }
    // The checks below can turn success into failure but not the reverse, so "fail on" holds for
    // every configuration that gets this far.
    outcome = compositor.fail ? "failed" : "succeeded";
    for (auto& head : config->heads) {
      if (head->output == nullptr || head->output->removed) continue;
      // These outputs cannot be turned off, as sway's headless ones.
      if (!head->enabled) outcome = "failed";
      if (head->custom && !head->output->customModes) outcome = "failed";
    }
  }
  line["outcome"] = outcome;
  Log(line);
  // One answer is sent per configuration. The two early returns also keep a refused one from
  // touching any output.
  if (outcome == "cancelled") {
    zwlr_output_configuration_v1_send_cancelled(resource);
    return;
  }
  if (outcome == "failed") {
    zwlr_output_configuration_v1_send_failed(resource);
    return;
  }
  std::vector<Output*> changed;
  if (!test) {
    for (auto& head : config->heads) {
      Output* output = head->output;
      if (output == nullptr || output->removed) continue;
      // The old values are kept to tell a real change from a configuration that repeats the
      // present state.
      const int before = output->current;
      const int32_t x = output->x, y = output->y;
      if (head->custom) {
        // A custom mode equal to a known one in size and refresh reuses it, so applying it twice
        // does not add it twice.
        auto same = std::find_if(output->modes.begin(), output->modes.end(), [&](const Mode& m) {
          return m.width == head->customMode.width && m.height == head->customMode.height &&
                 m.refresh == head->customMode.refresh;
        });
        if (same == output->modes.end()) {
          // Appended at the end so that existing indices hold: with two modes listed, the new one
          // gets index 2.
          output->modes.push_back(head->customMode);
          // push_back may move the storage and invalidate the iterator, so it is taken anew.
          same = output->modes.end() - 1;
        }
        output->current = static_cast<int>(same - output->modes.begin());
      } else if (head->mode >= 0) {
        output->current = head->mode;
      }
      if (head->positionSet) {
        output->x = head->x;
        output->y = head->y;
      }
      // An unchanged output is left out. If none changed, the serial stays as it is and clients'
      // other configurations remain valid.
      if (output->current != before || output->x != x || output->y != y) changed.push_back(output);
    }
  }
  zwlr_output_configuration_v1_send_succeeded(resource);
  if (!changed.empty()) {
    // Raised once for the whole configuration, however many outputs changed. The managers get
    // `done` after all outputs have been sent, so clients see one consistent new state.
    ++compositor.serial;
    for (Output* output : changed) SendChanges(*output);
    for (wl_resource* manager : compositor.managers) zwlr_output_manager_v1_send_done(manager, compositor.serial);
  }
}

void Apply(wl_client*, wl_resource* resource) { Finish(resource, false); }
void Test(wl_client*, wl_resource* resource) { Finish(resource, true); }
void ConfigDestroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
const struct zwlr_output_configuration_v1_interface kConfigImpl = {EnableHead, DisableHead, Apply, Test,
                                                                    ConfigDestroy};

// The properties objects can outlive the configuration. Their user data pointed into it, so it is
// cleared before the delete, and later requests on them are ignored.
void ConfigGone(wl_resource* resource) {
  Configuration* config = ConfigOf(resource);
  if (config == nullptr) return;
  for (auto& head : config->heads)
    if (head->resource != nullptr) wl_resource_set_user_data(head->resource, nullptr);
  delete config;
}

void CreateConfiguration(wl_client* client, wl_resource* manager, uint32_t id, uint32_t serial) {
  auto* config = new Configuration;
  // The client's serial is stored unchecked here and compared in Finish, so a change between
  // creation and Apply is noticed as well.
  config->serial = serial;
  config->resource =
      wl_resource_create(client, &zwlr_output_configuration_v1_interface, wl_resource_get_version(manager), id);
  wl_resource_set_implementation(config->resource, &kConfigImpl, config, ConfigGone);
}

const struct zwlr_output_manager_v1_interface kManagerImpl = {CreateConfiguration, ManagerStop};

void ManagerGone(wl_resource* resource) { Forget(compositor.managers, resource); }

void BindManager(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource* resource = wl_resource_create(client, &zwlr_output_manager_v1_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(resource, &kManagerImpl, nullptr, ManagerGone);
  compositor.managers.push_back(resource);
  // A new manager gets all live heads first and then one `done` with the serial that its
  // configurations must quote.
  for (auto& output : compositor.outputs)
    if (!output->removed) AnnounceHead(resource, *output);
  zwlr_output_manager_v1_send_done(resource, compositor.serial);
}

// What a change of an output's mode or position sends to every client.
void SendChanges(Output& output) {
  for (auto& head : compositor.heads) {
    if (head->output != &output || head->head == nullptr) continue;
    // A custom mode that is new to the output: announced first.
    wl_client* client = wl_resource_get_client(head->head);
    // New modes are appended to the output, so the ones this client lacks start at its own list's
    // length: with 2 resources and 3 modes, index 2 is announced.
    while (head->modes.size() < output.modes.size()) {
      const Mode& mode = output.modes[head->modes.size()];
      wl_resource* resource = wl_resource_create(client, &zwlr_output_mode_v1_interface,
                                                 wl_resource_get_version(head->head), 0);
      wl_resource_set_implementation(resource, nullptr, nullptr, ModeGone);
      zwlr_output_head_v1_send_mode(head->head, resource);
      zwlr_output_mode_v1_send_size(resource, mode.width, mode.height);
      if (mode.refresh > 0) zwlr_output_mode_v1_send_refresh(resource, mode.refresh);
      head->modes.push_back(resource);
    }
    // The slot is null if the client's mode resource has been destroyed.
    if (head->modes[output.current] != nullptr)
      zwlr_output_head_v1_send_current_mode(head->head, head->modes[output.current]);
    zwlr_output_head_v1_send_position(head->head, output.x, output.y);
  }
  // All wl_output and xdg-output events go out before the closing `done`, so that clients take
  // mode, size and position together.
  for (wl_resource* resource : output.outputs) SendOutput(output, resource, false);
  for (wl_resource* resource : output.xdgs) SendXdg(output, resource, false);
  for (wl_resource* resource : output.outputs)
    if (wl_resource_get_version(resource) >= WL_OUTPUT_DONE_SINCE_VERSION) wl_output_send_done(resource);
}

// Gamma control

Output* GammaOutput(wl_resource* control) { return static_cast<Output*>(wl_resource_get_user_data(control)); }

// Gives up the output's one control and logs why. If the control is not the valid one, it does
// nothing, so a control that has failed is not logged again when it is destroyed.
void GammaRelease(Output* output, wl_resource* control, const char* why) {
  if (output == nullptr || output->gammaControl != control) return;
  output->gammaControl = nullptr;
  Log({{"event", "gamma-released"}, {"output", output->name}, {"why", why}});
}

void SetGamma(wl_client*, wl_resource* control, int32_t fd) {
  Output* output = GammaOutput(control);
  if (output == nullptr || output->gammaControl != control) {
    // The handler owns the received descriptor and must close it on each path, or the process
    // would run out of them.
    close(fd);  // an inert control
    return;
  }
  // Three ramps of 16-bit entries: a gamma size of 256 gives 256 x 3 x 2 = 1536 bytes.
  const size_t bytes = static_cast<size_t>(output->gamma) * 3 * sizeof(uint16_t);
  struct stat info {};
  fstat(fd, &info);
  // Returns -1 for a file that does not support seals, which is logged as not sealed. Missing
  // seals are recorded but not refused.
  const int seals = fcntl(fd, F_GET_SEALS);
  std::vector<uint16_t> table(static_cast<size_t>(output->gamma) * 3);
  // Reads from offset 0 without using or moving the file position, which is shared with the
  // client's descriptor.
  const ssize_t n = pread(fd, table.data(), bytes, 0);
  close(fd);
  json line = {{"event", "gamma"},
               {"output", output->name},
               {"size", output->gamma},
               {"fileBytes", info.st_size},
               {"sealed", seals >= 0 && (seals & F_SEAL_WRITE) != 0 && (seals & F_SEAL_SHRINK) != 0}};
  // Both tests are needed: a short file shows in the bytes read, but a file that is too long still
  // yields the full count and shows in its size alone.
  if (n != static_cast<ssize_t>(bytes) || info.st_size != static_cast<off_t>(bytes)) {
    line["error"] = "invalid_gamma";
    Log(line);
    wl_resource_post_error(control, ZWLR_GAMMA_CONTROL_V1_ERROR_INVALID_GAMMA, "a table of %zd bytes, not %zu", n,
                           bytes);
    return;
  }
  const size_t size = output->gamma;
  // The ramps follow one another. With a size of 256, red is entries 0 to 255, green 256 to 511
  // and blue 512 to 767.
  line["red"] = std::vector<uint16_t>(table.begin(), table.begin() + static_cast<long>(size));
  line["green"] = std::vector<uint16_t>(table.begin() + static_cast<long>(size), table.begin() + static_cast<long>(2 * size));
  line["blue"] = std::vector<uint16_t>(table.begin() + static_cast<long>(2 * size), table.end());
  Log(line);
  ++output->gammaSets;
  // The table that reaches the limit is still logged before the failure: with a value of 2, the
  // second table appears in the log and `failed` follows it.
  if (output->gammaFailsAfter >= 0 && output->gammaSets >= output->gammaFailsAfter) {
    GammaRelease(output, control, "failed");
    zwlr_gamma_control_v1_send_failed(control);
  }
}

void GammaDestroy(wl_client*, wl_resource* control) { wl_resource_destroy(control); }
const struct zwlr_gamma_control_v1_interface kGammaImpl = {SetGamma, GammaDestroy};

// Covers a destroy request and a lost client alike, so the output is free for another control
// afterwards.
void GammaGone(wl_resource* control) { GammaRelease(GammaOutput(control), control, "destroyed"); }

void GetGammaControl(wl_client* client, wl_resource* manager, uint32_t id, wl_resource* outputResource) {
  auto* output = static_cast<Output*>(wl_resource_get_user_data(outputResource));
  wl_resource* control =
      wl_resource_create(client, &zwlr_gamma_control_v1_interface, wl_resource_get_version(manager), id);
  wl_resource_set_implementation(control, &kGammaImpl, output, GammaGone);
  // An output has one control at a time, so a second request fails while the first control is
  // valid. A removed output, a gamma size of 0 or a held control gives the same answer.
  if (output == nullptr || output->gamma == 0 || output->gammaHeld || output->gammaControl != nullptr) {
    // Makes the control inert: SetGamma then just closes the descriptor, and GammaGone logs no
    // release.
    wl_resource_set_user_data(control, nullptr);
    zwlr_gamma_control_v1_send_failed(control);
    return;
  }
  output->gammaControl = control;
  zwlr_gamma_control_v1_send_gamma_size(control, output->gamma);
}

void GammaManagerDestroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
const struct zwlr_gamma_control_manager_v1_interface kGammaManagerImpl = {GetGammaControl, GammaManagerDestroy};

void BindGammaManager(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource* resource =
      wl_resource_create(client, &zwlr_gamma_control_manager_v1_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(resource, &kGammaManagerImpl, nullptr, nullptr);
}

// The output goes away: its global, its heads (finished), and its gamma
// control becomes inert without a `failed`, as in wlroots.
void RemoveOutput(const std::string& name) {
  for (auto& output : compositor.outputs) {
    // An unknown name, or one already removed, matches nothing and has no effect.
    if (output->name != name || output->removed) continue;
    output->removed = true;
    wl_global_destroy(output->global);
    // The clients still own these resources and will destroy them later. With null user data the
    // destroy handlers and GetGammaControl see that the output has gone.
    for (wl_resource* resource : output->outputs) wl_resource_set_user_data(resource, nullptr);
    for (wl_resource* resource : output->xdgs) wl_resource_set_user_data(resource, nullptr);
    output->outputs.clear();
    output->xdgs.clear();
    if (output->gammaControl != nullptr) {
      // A later table on this control finds no output and is dropped. The release is logged here,
      // so destroying the control adds no second line.
      wl_resource_set_user_data(output->gammaControl, nullptr);
      GammaRelease(output.get(), output->gammaControl, "removed");
      output->gammaControl = nullptr;
    }
    // The heads of every manager are detached, even those whose resource has gone; modes are
    // finished before the head they belong to.
    for (auto& head : compositor.heads) {
      if (head->output != output.get()) continue;
      head->output = nullptr;
      if (head->head == nullptr) continue;
      for (wl_resource* mode : head->modes)
        if (mode != nullptr) zwlr_output_mode_v1_send_finished(mode);
      zwlr_output_head_v1_send_finished(head->head);
    }
    // Makes configurations built on the old set of outputs stale, so they are cancelled instead of
    // being judged against the new set.
    ++compositor.serial;
    for (wl_resource* manager : compositor.managers) zwlr_output_manager_v1_send_done(manager, compositor.serial);
    Log({{"event", "removed"}, {"output", name}});
    return;
  }
}

int Command(int fd, uint32_t, void*) {
  // Keeps an unfinished line between calls, since a read may end anywhere: "can" followed by "cel
  // on" and a newline still gives one command.
  static std::string pending;
  char buffer[1024];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  // End of input stops the compositor, so it does not outlive a test that closes the pipe or dies.
  if (n <= 0) {
    wl_display_terminate(compositor.display);
    return 0;
  }
  pending.append(buffer, static_cast<size_t>(n));
  size_t end;
  // One read may hold several commands; they are run in the order they arrived.
  while ((end = pending.find('\n')) != std::string::npos) {
    const std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    std::istringstream words(line);
    std::string verb, argument;
    words >> verb >> argument;
    if (verb == "remove") RemoveOutput(argument);
    // Any argument other than "on", or none, switches it off.
    if (verb == "cancel") compositor.cancel = argument == "on";
    if (verb == "fail") compositor.fail = argument == "on";
    if (verb == "quit") wl_display_terminate(compositor.display);
    // Logged after the command has run, so a test that waits for this line knows it has taken
    // effect. For a removal, the "removed" line comes first.
    Log({{"event", "command"}, {"line", line}});
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr, "usage: qjv_test_compositor CONFIG.json --socket PATH --log FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string configPath, socket, logPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--socket" && i + 1 < argc)
      socket = argv[++i];
    else if (arg == "--log" && i + 1 < argc)
      logPath = argv[++i];
    else if (configPath.empty())
      configPath = arg;
    else
      return Usage();
  }
  if (configPath.empty() || socket.empty() || logPath.empty()) return Usage();
  // Writing to a peer that has gone then returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  json config;
  try {
    std::ifstream in(configPath);
    config = json::parse(in);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qjv_test_compositor: %s: %s\n", configPath.c_str(), e.what());
    return 2;
  }
  // Opened for appending, so lines from an earlier run with the same file are kept.
  compositor.log.open(logPath, std::ios::app);
  compositor.display = wl_display_create();
  compositor.cancel = config.value("cancel", false);
  compositor.fail = config.value("fail", false);
  for (const json& o : config.at("outputs")) {
    auto output = std::make_unique<Output>();
    output->name = o.at("name").get<std::string>();
    output->description = o.value("description", "test output " + output->name);
    output->x = o.value("x", 0);
    output->y = o.value("y", 0);
    output->transform = o.value("transform", 0);
    for (const json& m : o.at("modes"))
      output->modes.push_back(Mode{m.at("width"), m.at("height"), m.value("refresh", 60000), m.value("preferred", false)});
    output->current = o.value("current", 0);
    output->gamma = o.value("gamma", 256u);
    output->gammaFailsAfter = o.value("gammaFailsAfter", -1);
    output->gammaHeld = o.value("gammaHeld", false);
    output->customModes = o.value("customModes", false);
    // The raw pointer stays valid after the move below, as only the unique_ptr moves. Version 4 is
    // the one that brought name and description.
    output->global = wl_global_create(compositor.display, &wl_output_interface, 4, output.get(), BindOutput);
    compositor.outputs.push_back(std::move(output));
  }
  wl_global_create(compositor.display, &zxdg_output_manager_v1_interface, 3, nullptr, BindXdgManager);
  wl_global_create(compositor.display, &zwlr_output_manager_v1_interface, 2, nullptr, BindManager);
  // All globals exist before the socket does, so the first client's registry already lists
  // everything.
  wl_global_create(compositor.display, &zwlr_gamma_control_manager_v1_interface, 1, nullptr, BindGammaManager);
  // A full path: the socket goes exactly there.
  const size_t slash = socket.rfind('/');
  if (slash == std::string::npos || socket[0] != '/') {
    std::fprintf(stderr, "qjv_test_compositor: the socket must be a full path\n");
    return 2;
  }
  // libwayland joins this directory and the socket name, so the path is split at its last slash:
  // "/tmp/t/wl-0" becomes "/tmp/t" and "wl-0". It has to be set before the socket is added.
  setenv("XDG_RUNTIME_DIR", socket.substr(0, slash).c_str(), 1);
  if (wl_display_add_socket(compositor.display, socket.substr(slash + 1).c_str()) != 0) {
    std::fprintf(stderr, "qjv_test_compositor: cannot listen on %s\n", socket.c_str());
    return 1;
  }
  // Standard input shares the event loop with the clients, so a command runs between requests and
  // not in the middle of one.
  wl_event_loop_add_fd(wl_display_get_event_loop(compositor.display), STDIN_FILENO, WL_EVENT_READABLE, Command,
                       nullptr);
  // The socket is already listening at this point, so a client may connect at once and is served
  // as soon as the loop runs.
  Log({{"event", "ready"}, {"socket", socket}});
  wl_display_run(compositor.display);
  // Clients go first, while the display and the compositor's lists still exist, because the
  // destroy handlers use those lists and may write to the log.
  wl_display_destroy_clients(compositor.display);
  wl_display_destroy(compositor.display);
  return 0;
}
