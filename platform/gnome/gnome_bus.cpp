// org.gnome.Mutter.DisplayConfig over sd-bus. The signatures are those a
// running mutter (43) introspects:
//
//   GetCurrentState() -> (u serial,
//       a((ssss)a(siiddada{sv})a{sv}) monitors,
//       a(iiduba(ssss)a{sv}) logical_monitors, a{sv} properties)
//   GetResources() -> (u serial, a(uxiiiiiuaua{sv}) crtcs,
//       a(uxiausauaua{sv}) outputs, a(uxuudu) modes, i, i)
//   ApplyMonitorsConfig(u serial, u method, a(iiduba(ssa{sv})) logical, a{sv})
//   SetCrtcGamma(u serial, u crtc, aq red, aq green, aq blue)
//   signal MonitorsChanged()
#include "gnome_bus.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace qjv::gnome {

namespace {

// Talks to Mutter's display configuration over the session bus and turns its wire replies into
// State and Resources values. Open connects, subscribes to two signals and checks that the service
// name has an owner. Each later call then goes through sd-bus, and a failed call is sorted by
// Finish into lost, stale or plain failure. The Read functions walk a reply strictly in signature
// order, sharing the message's read position, so each must consume exactly its own part. The
// signal handlers only set flags on the Bus, which TakeSignals collects. Once lost_ is set nothing
// here resets it, so a new Bus is needed.
constexpr const char* kPath = "/org/gnome/Mutter/DisplayConfig";
constexpr const char* kInterface = "org.gnome.Mutter.DisplayConfig";
// sd-bus takes timeouts in microseconds, so 5 seconds become 5,000,000.
constexpr uint64_t kAnswerMicroseconds = uint64_t{kAnswerSeconds} * 1000000;

// A reading step: negative errno on failure, as sd-bus answers.
#define QJV_TRY(expression)      \
  do {                           \
    const int r_ = (expression); \
    if (r_ < 0) return r_;       \
  } while (0)

// Owns one reference to a message and drops it on every return path. Strings and arrays read from
// the message point into it, so they must be copied before this goes out of scope.
struct Message {
  sd_bus_message* m = nullptr;
  ~Message() { sd_bus_message_unref(m); }
};

// Frees the name and message that sd-bus may have stored in the error. Finish copies the text it
// needs into the CallResult before this is destroyed.
struct Error {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~Error() { sd_bus_error_free(&e); }
};

// Reads an a{sv}, handing each key to `take`, which reads the variant (its
// container entered) and returns 1, or returns 0 to have it skipped.
int ReadProperties(sd_bus_message* m, const std::function<int(const std::string&)>& take) {
  QJV_TRY(sd_bus_message_enter_container(m, 'a', "{sv}"));
  for (;;) {
    // Entering an element gives a positive number, 0 at the end of the array and a negative errno
    // on failure. The error must be checked before the 0, and the same pattern ends the other
    // loops here.
    const int entered = sd_bus_message_enter_container(m, 'e', "sv");
    QJV_TRY(entered);
    if (entered == 0) break;
    const char* key = nullptr;
    QJV_TRY(sd_bus_message_read(m, "s", &key));
    const int taken = take(key);
    QJV_TRY(taken);
    // The value has to be consumed even when nobody wants the key, because sd-bus refuses to leave
    // a container that still has unread content. Unknown properties therefore do no harm.
    if (taken == 0) QJV_TRY(sd_bus_message_skip(m, "v"));
    QJV_TRY(sd_bus_message_exit_container(m));
  }
  return sd_bus_message_exit_container(m);
}

// A variant holding a boolean, else skipped (0).
int ReadBool(sd_bus_message* m, bool* value) {
  // A variant of another type cannot be entered as "b". Returning 0 instead of the error makes
  // ReadProperties skip it, so the field keeps its default and the rest of the reply is still
  // read.
  if (sd_bus_message_enter_container(m, 'v', "b") <= 0) return 0;
  // sd-bus writes a boolean as an int, so reading straight into a C++ bool would overwrite memory
  // next to it.
  int b = 0;
  QJV_TRY(sd_bus_message_read(m, "b", &b));
  *value = b != 0;
  QJV_TRY(sd_bus_message_exit_container(m));
  return 1;
}

// Works as ReadBool does: 0 when the variant holds no string, 1 when it was read. The text is
// copied, since s points into the message.
int ReadString(sd_bus_message* m, std::string* value) {
  if (sd_bus_message_enter_container(m, 'v', "s") <= 0) return 0;
  const char* s = nullptr;
  QJV_TRY(sd_bus_message_read(m, "s", &s));
  *value = s;
  QJV_TRY(sd_bus_message_exit_container(m));
  return 1;
}

// Returns 0 for a variant that holds no uint32, leaving the value as it was, so State's default
// layout mode survives a missing or differently typed property.
int ReadUint(sd_bus_message* m, uint32_t* value) {
  if (sd_bus_message_enter_container(m, 'v', "u") <= 0) return 0;
  QJV_TRY(sd_bus_message_read(m, "u", value));
  QJV_TRY(sd_bus_message_exit_container(m));
  return 1;
}

// Expects the mode's struct to be entered already and leaves it for the caller to exit. The fixed
// fields come first, then the array of scales, then the properties, as the signature orders them.
int ReadMode(sd_bus_message* m, Mode* mode) {
  const char* id = nullptr;
  QJV_TRY(sd_bus_message_read(m, "siidd", &id, &mode->width, &mode->height, &mode->rate, &mode->preferredScale));
  mode->id = id;
  const void* scales = nullptr;
  size_t size = 0;
  // The array is not copied: scales points into the message, and size counts bytes, not elements.
  // Three scales give 24 bytes, and 24 / 8 is the 3 doubles copied below.
  QJV_TRY(sd_bus_message_read_array(m, 'd', &scales, &size));
  const auto* doubles = static_cast<const double*>(scales);
  mode->scales.assign(doubles, doubles + size / sizeof(double));
  return ReadProperties(m, [&](const std::string& key) {
    if (key == "is-current") return ReadBool(m, &mode->current);
    if (key == "is-preferred") return ReadBool(m, &mode->preferred);
    if (key == "is-interlaced") return ReadBool(m, &mode->interlaced);
    // Returning 0 tells ReadProperties to skip a key this backend has no use for.
    return 0;
  });
}

// Reads the inside of one monitor struct, which the caller enters and exits. Modes are appended,
// so the monitor passed in should be a fresh one.
int ReadMonitor(sd_bus_message* m, Monitor* monitor) {
  const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *serial = nullptr;
  QJV_TRY(sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial));
  monitor->connector = connector;
  monitor->vendor = vendor;
  monitor->product = product;
  monitor->serial = serial;
  QJV_TRY(sd_bus_message_enter_container(m, 'a', "(siiddada{sv})"));
  for (;;) {
    const int entered = sd_bus_message_enter_container(m, 'r', "siiddada{sv}");
    QJV_TRY(entered);
    if (entered == 0) break;
    Mode mode;
    QJV_TRY(ReadMode(m, &mode));
    monitor->modes.push_back(std::move(mode));
    QJV_TRY(sd_bus_message_exit_container(m));
  }
  QJV_TRY(sd_bus_message_exit_container(m));
  return ReadProperties(m, [&](const std::string& key) {
    if (key == "display-name") return ReadString(m, &monitor->displayName);
    return 0;
  });
}

int ReadLogical(sd_bus_message* m, LogicalMonitor* logical) {
  // An int again, because the "b" in the signature below writes one.
  int primary = 0;
  QJV_TRY(sd_bus_message_read(m, "iidub", &logical->x, &logical->y, &logical->scale, &logical->transform, &primary));
  logical->primary = primary != 0;
  QJV_TRY(sd_bus_message_enter_container(m, 'a', "(ssss)"));
  for (;;) {
    const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *serial = nullptr;
    // Reading a whole struct at once also returns 0 at the end of the array, so no separate enter
    // and exit is needed. Only the connector is kept, since State::FindMonitor looks monitors up
    // by it.
    const int read = sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial);
    QJV_TRY(read);
    if (read == 0) break;
    logical->connectors.emplace_back(connector);
  }
  QJV_TRY(sd_bus_message_exit_container(m));
  // The trailing properties are unused but must be skipped, or the caller could not leave the
  // struct.
  return sd_bus_message_skip(m, "a{sv}");
}

// Fills the state from a GetCurrentState reply. It appends to both lists and leaves absent
// properties alone, so it counts on ReadState having reset the state. A failure midway leaves the
// part read so far.
int ReadStateReply(sd_bus_message* m, State* state) {
  QJV_TRY(sd_bus_message_read(m, "u", &state->serial));
  QJV_TRY(sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})"));
  for (;;) {
    const int entered = sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}");
    QJV_TRY(entered);
    if (entered == 0) break;
    Monitor monitor;
    QJV_TRY(ReadMonitor(m, &monitor));
    state->monitors.push_back(std::move(monitor));
    QJV_TRY(sd_bus_message_exit_container(m));
  }
  QJV_TRY(sd_bus_message_exit_container(m));
  QJV_TRY(sd_bus_message_enter_container(m, 'a', "(iiduba(ssss)a{sv})"));
  for (;;) {
    const int entered = sd_bus_message_enter_container(m, 'r', "iiduba(ssss)a{sv}");
    QJV_TRY(entered);
    if (entered == 0) break;
    LogicalMonitor logical;
    QJV_TRY(ReadLogical(m, &logical));
    state->logical.push_back(std::move(logical));
    QJV_TRY(sd_bus_message_exit_container(m));
  }
  QJV_TRY(sd_bus_message_exit_container(m));
  return ReadProperties(m, [&](const std::string& key) {
    if (key == "layout-mode") return ReadUint(m, &state->layoutMode);
    if (key == "supports-changing-layout-mode") return ReadBool(m, &state->canChangeLayoutMode);
    return 0;
  });
}

// Keeps only what gamma needs from GetResources. The modes and the two integers at the end of the
// reply are left unread, which is fine because the message is discarded afterwards.
int ReadResourcesReply(sd_bus_message* m, Resources* resources) {
  QJV_TRY(sd_bus_message_read(m, "u", &resources->serial));
  QJV_TRY(sd_bus_message_enter_container(m, 'a', "(uxiiiiiuaua{sv})"));
  for (;;) {
    const int entered = sd_bus_message_enter_container(m, 'r', "uxiiiiiuaua{sv}");
    QJV_TRY(entered);
    if (entered == 0) break;
    Crtc crtc;
    int64_t winsys = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t transform = 0;
    // The position, size and transform are read into locals only to reach currentMode, which comes
    // after them in the struct.
    QJV_TRY(sd_bus_message_read(m, "uxiiiiiu", &crtc.id, &winsys, &x, &y, &width, &height, &crtc.currentMode,
                                &transform));
    QJV_TRY(sd_bus_message_skip(m, "aua{sv}"));
    resources->crtcs.push_back(crtc);
    QJV_TRY(sd_bus_message_exit_container(m));
  }
  QJV_TRY(sd_bus_message_exit_container(m));
  QJV_TRY(sd_bus_message_enter_container(m, 'a', "(uxiausauaua{sv})"));
  for (;;) {
    const int entered = sd_bus_message_enter_container(m, 'r', "uxiausauaua{sv}");
    QJV_TRY(entered);
    if (entered == 0) break;
    Output output;
    int64_t winsys = 0;
    const char* name = nullptr;
    QJV_TRY(sd_bus_message_read(m, "uxi", &output.id, &winsys, &output.currentCrtc));
    // The array of CRTC ids between the current CRTC and the name is passed over to bring the read
    // position to the name.
    QJV_TRY(sd_bus_message_skip(m, "au"));
    QJV_TRY(sd_bus_message_read(m, "s", &name));
    output.name = name;
    QJV_TRY(sd_bus_message_skip(m, "auaua{sv}"));
    resources->outputs.push_back(std::move(output));
    QJV_TRY(sd_bus_message_exit_container(m));
  }
  return sd_bus_message_exit_container(m);
}

// Writes the last two arguments of ApplyMonitorsConfig after the serial and method. Containers
// must be closed in the reverse order of opening, and the contents must match the signature given
// when each was opened.
int AppendConfiguration(sd_bus_message* m, const Configuration& configuration) {
  QJV_TRY(sd_bus_message_open_container(m, 'a', "(iiduba(ssa{sv}))"));
  for (const LogicalChoice& logical : configuration.logical) {
    QJV_TRY(sd_bus_message_open_container(m, 'r', "iiduba(ssa{sv})"));
    // The boolean is passed as an int because sd-bus takes it that way from its variable
    // arguments.
    QJV_TRY(sd_bus_message_append(m, "iidub", logical.x, logical.y, logical.scale, logical.transform,
                                  static_cast<int>(logical.primary)));
    QJV_TRY(sd_bus_message_open_container(m, 'a', "(ssa{sv})"));
    for (const MonitorChoice& monitor : logical.monitors) {
      QJV_TRY(sd_bus_message_open_container(m, 'r', "ssa{sv}"));
      QJV_TRY(sd_bus_message_append(m, "ss", monitor.connector.c_str(), monitor.mode.c_str()));
      // An empty property list per monitor: the signature demands the array even when there is
      // nothing to put in it.
      QJV_TRY(sd_bus_message_open_container(m, 'a', "{sv}"));
      QJV_TRY(sd_bus_message_close_container(m));
      QJV_TRY(sd_bus_message_close_container(m));
    }
    QJV_TRY(sd_bus_message_close_container(m));
    QJV_TRY(sd_bus_message_close_container(m));
  }
  QJV_TRY(sd_bus_message_close_container(m));
  QJV_TRY(sd_bus_message_open_container(m, 'a', "{sv}"));
  // 0 means no layout mode is to be sent, which CurrentConfiguration chooses when the compositor
  // does not support changing it. The dictionary is then sent empty.
  if (configuration.layoutMode != 0)
    QJV_TRY(sd_bus_message_append(m, "{sv}", "layout-mode", "u", configuration.layoutMode));
  return sd_bus_message_close_container(m);
}

bool LostError(const sd_bus_error* error, int r) {
  // The name has no owner any more, the compositor did not answer, or the
  // bus itself went away (sd-bus names transport errors after errno).
  static const char* const lost[] = {SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER,
                                     SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_DISCONNECTED, SD_BUS_ERROR_TIMEOUT};
  for (const char* name : lost)
    if (sd_bus_error_has_name(error, name)) return true;
  // The 13 is the length of the prefix, so whichever errno name follows it counts as lost.
  if (error->name != nullptr && std::strncmp(error->name, "System.Error.", 13) == 0) return true;
  // Covers failures reported by the return value alone, without a named D-Bus error.
  return r == -ENOTCONN || r == -ECONNRESET || r == -EPIPE || r == -ETIMEDOUT;
}

}  // namespace

// Defined outside the unnamed namespace because Bus befriends the function of this name in
// qjv::gnome; one inside would be a different function without access to changed_. It runs from
// sd_bus_process in TakeSignals and only sets a flag, so no call is made from within a handler.
int OnMonitorsChanged(sd_bus_message*, void* userdata, sd_bus_error*) {
  static_cast<Bus*>(userdata)->changed_ = true;
  return 0;
}

int OnOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const char *name = nullptr, *before = nullptr, *after = nullptr;
  // The match in Open does not filter by name, so owner changes of every name on the bus arrive
  // here and are compared below. A message that cannot be read is ignored.
  if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || name == nullptr) return 0;
  // Whether it is gone or another compositor took the name, the screens
  // this process knew are gone.
  if (std::strcmp(name, kServiceName) == 0) static_cast<Bus*>(userdata)->lost_ = true;
  return 0;
}

// Any early return destroys the half-built Bus, whose destructor accepts the members still null.
// The address worked out first serves the messages and address(); sd_bus_open_user finds the bus
// from the environment itself.
std::unique_ptr<Bus> Bus::Open(std::string* problem) {
  std::unique_ptr<Bus> bus(new Bus);
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') {
    bus->address_ = address;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    bus->address_ = std::string("unix:path=") + runtime + "/bus";
  } else {
    *problem = "no session bus: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set";
    return nullptr;
  }
  int r = sd_bus_open_user(&bus->bus_);
  if (r < 0) {
    *problem = "cannot connect to the session bus at " + bus->address_ + " (" + std::strerror(-r) + ")";
    return nullptr;
  }
  // Becomes the limit for calls that pass 0 as their timeout, as Apply and SetCrtcGamma do, and
  // for those made with sd_bus_call_method.
  sd_bus_set_method_call_timeout(bus->bus_, kAnswerMicroseconds);
  sd_id128_t id{};
  // A bus that gives no id is still usable; identity_ then stays empty.
  if (sd_bus_get_bus_id(bus->bus_, &id) >= 0) {
    char text[SD_ID128_STRING_MAX];
    bus->identity_ = sd_id128_to_string(id, text);
  }
  // Follow the owner before asking for it: a compositor that goes between
  // the two is then seen.
  r = sd_bus_match_signal(bus->bus_, &bus->ownerSlot_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameOwnerChanged", OnOwnerChanged, bus.get());
  if (r >= 0)
    r = sd_bus_match_signal(bus->bus_, &bus->changedSlot_, kServiceName, kPath, kInterface, "MonitorsChanged",
                            OnMonitorsChanged, bus.get());
  if (r < 0) {
    *problem = "the session bus at " + bus->address_ + " refused to pass on the display configuration's signals (" +
               std::strerror(-r) + ")";
    return nullptr;
  }
  Error error;
  Message reply;
  int owned = 0;
  r = sd_bus_call_method(bus->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", &error.e, &reply.m, "s", kServiceName);
  if (r >= 0) r = sd_bus_message_read(reply.m, "b", &owned);
  if (r < 0) {
    *problem = "the session bus at " + bus->address_ + " did not answer (" +
               (error.e.message != nullptr ? error.e.message : std::strerror(-r)) + ")";
    return nullptr;
  }
  // The call worked but the name has no owner, which gets its own message, apart from a bus that
  // failed to answer.
  if (!owned) {
    *problem = std::string("nobody offers ") + kServiceName + " on the session bus at " + bus->address_ +
               ": GNOME Shell (mutter) is not running in this session";
    return nullptr;
  }
  return bus;
}

// The slots go first, so no handler can still be called with a pointer to this object; then
// pending output is flushed and the connection closed.
Bus::~Bus() {
  sd_bus_slot_unref(changedSlot_);
  sd_bus_slot_unref(ownerSlot_);
  sd_bus_flush_close_unref(bus_);
}

// sd_bus_process handles a little at a time and returns a positive number while there may be more,
// so it is called until it gives 0. Several MonitorsChanged signals collapse into one true, and
// clearing changed_ reports them once. Losing the owner does not show in the return value, so
// callers need lost() as well.
bool Bus::TakeSignals() {
  if (lost_) return false;
  for (;;) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) {
      lost_ = true;
      break;
    }
    if (r == 0) break;
  }
  const bool changed = changed_;
  changed_ = false;
  return changed;
}

// Turns the outcome of a call into a CallResult and remembers a loss in lost_, after which the
// other calls return at once. An unanswered call counts as a loss too. AccessDenied sets stale
// only when its message contains "stale"; other refusals come back as plain errors.
CallResult Bus::Finish(int r, void* errorPointer) {
  auto* error = static_cast<sd_bus_error*>(errorPointer);
  if (r >= 0) return CallResult::Ok();
  CallResult result;
  result.lost = LostError(error, r);
  if (result.lost) lost_ = true;
  // Mutter refuses a request made on an old serial with AccessDenied and
  // says why.
  result.stale = sd_bus_error_has_name(error, SD_BUS_ERROR_ACCESS_DENIED) && error->message != nullptr &&
                 std::strstr(error->message, "stale") != nullptr;
  if (error->name != nullptr)
    result.error = std::string(error->message != nullptr ? error->message : error->name) + " (" + error->name + ")";
  else
    result.error = std::strerror(-r);
  return result;
}

// A failed call leaves the caller's state untouched. After a successful one it is reset before
// reading, since the reader appends and a reused State would otherwise list its monitors twice.
CallResult Bus::ReadState(State* state) {
  if (lost_) return CallResult{false, true, false, "the display configuration has gone"};
  Error error;
  Message reply;
  int r = sd_bus_call_method(bus_, kServiceName, kPath, kInterface, "GetCurrentState", &error.e, &reply.m, "");
  if (r < 0) return Finish(r, &error.e);
  *state = State{};
  r = ReadStateReply(reply.m, state);
  // An unreadable answer does not mark the bus lost, as the compositor did reply. The state may be
  // partly filled and should not be used.
  if (r < 0) return CallResult{false, false, false, "GetCurrentState's answer could not be read"};
  return CallResult::Ok();
}

CallResult Bus::ReadResources(Resources* resources) {
  if (lost_) return CallResult{false, true, false, "the display configuration has gone"};
  Error error;
  Message reply;
  int r = sd_bus_call_method(bus_, kServiceName, kPath, kInterface, "GetResources", &error.e, &reply.m, "");
  if (r < 0) return Finish(r, &error.e);
  *resources = Resources{};
  r = ReadResourcesReply(reply.m, resources);
  if (r < 0) return CallResult{false, false, false, "GetResources' answer could not be read"};
  return CallResult::Ok();
}

// The serial should be that of the State the configuration was built from, since Mutter refuses an
// outdated one and the result then says stale. The method chooses between verifying and applying.
CallResult Bus::Apply(uint32_t serial, uint32_t method, const Configuration& configuration) {
  if (lost_) return CallResult{false, true, false, "the display configuration has gone"};
  Message call;
  int r = sd_bus_message_new_method_call(bus_, &call.m, kServiceName, kPath, kInterface, "ApplyMonitorsConfig");
  // Each step runs only if the one before succeeded, so r keeps the first failure for the message
  // below.
  if (r >= 0) r = sd_bus_message_append(call.m, "uu", serial, method);
  if (r >= 0) r = AppendConfiguration(call.m, configuration);
  if (r < 0) return CallResult{false, false, false, std::string("the configuration could not be written (") +
                                                        std::strerror(-r) + ")"};
  Error error;
  Message reply;
  r = sd_bus_call(bus_, call.m, 0, &error.e, &reply.m);
  return Finish(r, &error.e);
}

CallResult Bus::SetCrtcGamma(uint32_t serial, uint32_t crtc, const std::vector<uint16_t>& red,
                             const std::vector<uint16_t>& green, const std::vector<uint16_t>& blue) {
  if (lost_) return CallResult{false, true, false, "the display configuration has gone"};
  Message call;
  int r = sd_bus_message_new_method_call(bus_, &call.m, kServiceName, kPath, kInterface, "SetCrtcGamma");
  if (r >= 0) r = sd_bus_message_append(call.m, "uu", serial, crtc);
  // The order red, green, blue is fixed by the method's signature. The length is given in bytes,
  // so 256 entries are passed as 512.
  for (const std::vector<uint16_t>* channel : {&red, &green, &blue})
    if (r >= 0) r = sd_bus_message_append_array(call.m, 'q', channel->data(), channel->size() * sizeof(uint16_t));
  if (r < 0)
    return CallResult{false, false, false, std::string("the ramp could not be written (") + std::strerror(-r) + ")"};
  Error error;
  Message reply;
  r = sd_bus_call(bus_, call.m, 0, &error.e, &reply.m);
  return Finish(r, &error.e);
}

// Uses a connection of its own and answers false on any failure, so it cannot tell a missing bus
// from a missing compositor; Open gives the reason.
bool DisplayConfigOwned() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Without either variable there is no bus to look for, by the same test Open makes.
  if ((address == nullptr || *address == '\0') && (runtime == nullptr || *runtime != '/')) return false;
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return false;
  // A session bus answers at once; this is a question, not a connection
  // for use.
  sd_bus_set_method_call_timeout(bus, 1000000);
  Error error;
  Message reply;
  int owned = 0;
  const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", &error.e, &reply.m, "s", kServiceName);
  // The reply is read only when the call succeeded, as there is none otherwise.
  const bool yes = r >= 0 && sd_bus_message_read(reply.m, "b", &owned) >= 0 && owned != 0;
  // This connection is a plain pointer, so it has to be released by hand before returning.
  sd_bus_flush_close_unref(bus);
  return yes;
}

}  // namespace qjv::gnome
