// The connection to a Wayland compositor: globals, the event handlers that
// keep what the compositor reported, the combined view of an output, mode
// changes through the output manager and ramps through gamma control.
#include "wayland_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Clock.h"
#include "wlr-gamma-control-unstable-v1-client-protocol.h"
#include "wlr-output-management-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace qjv::wayland {

using platform::Result;
using platform::Status;

// Speaks to a Wayland compositor over one connection and keeps a local picture of its outputs.
// Open makes two round trips, during which the static handlers in Events fill the lists of outputs
// and heads; afterwards handlers run only while WaitFor or Poll dispatches. Screens joins each
// output with the head of the same name, and Apply and SetGamma send changes and wait for the
// answer. Removed records move to a graveyard until Collect, so pointers held across a wait stay
// valid. The first fatal error sets dead_ for good, and generation_ rises whenever the picture may
// have changed.
void (*Client::betweenTestAndApply)() = nullptr;

namespace {

// How long a request may wait for the compositor's answer before the
// connection is given up on.
constexpr int kAnswerTimeoutMs = 5000;

// The highest versions this code speaks.
constexpr uint32_t kOutputVersion = 4;
constexpr uint32_t kXdgOutputVersion = 3;
// Raising a version here means adding the handlers of its new events to the listener tables first.
constexpr uint32_t kOutputManagerVersion = 2;
// 1 is the lowest version a global can have, so the bind uses it without taking a minimum.
constexpr uint32_t kGammaVersion = 1;

// Maps 0..1 to the 16-bit range, rounding to nearest: 0.25 gives 16383.75 + 0.5, cut to 16384.
// Values outside the range are clamped first, as converting them to uint16_t could overflow.
uint16_t RampEntry(float fraction) {
  if (!(fraction > 0.0f)) return 0;  // also NaN
  if (fraction >= 1.0f) return 65535;
  return static_cast<uint16_t>(static_cast<double>(fraction) * 65535.0 + 0.5);
}

// The wlroots transform values 1, 3, 5 and 7 turn the output a quarter.
bool Quarter(int32_t transform) { return (transform & 1) != 0; }

}  // namespace

// Packs a mode into 52 bits: width in bits 36 to 51, height in 20 to 35, refresh in millihertz in
// 0 to 19. The range checks keep each field inside its own bits; 1920x1080 at 60000 is 1920 << 36
// | 1080 << 20 | 60000. The largest refresh that fits is 1048575, about 1048 Hz.
platform::ModeKey KeyOf(const ModeSize& mode) {
  if (mode.width <= 0 || mode.height <= 0 || mode.width > 0xFFFF || mode.height > 0xFFFF || mode.refresh < 0 ||
      mode.refresh > 0xFFFFF)
    return platform::kNoModeKey;
  return (static_cast<uint64_t>(mode.width) << 36) | (static_cast<uint64_t>(mode.height) << 20) |
         static_cast<uint64_t>(mode.refresh);
}

// The inverse of KeyOf. Keys with bits above 51 cannot come from KeyOf and are refused, as is a
// zero width or height; in that last case *mode has already been written, so callers must look at
// the result first.
bool SizeOf(platform::ModeKey key, ModeSize* mode) {
  if (key == platform::kNoModeKey || (key >> 52) != 0) return false;
  mode->width = static_cast<int32_t>((key >> 36) & 0xFFFF);
  mode->height = static_cast<int32_t>((key >> 20) & 0xFFFF);
  mode->refresh = static_cast<int32_t>(key & 0xFFFFF);
  return mode->width > 0 && mode->height > 0;
}

// The size as shown, not as the hardware scans it: a 1920x1080 mode under transform 1 is 1080 wide
// and 1920 high. Without a current mode both sizes are 0.
int32_t Screen::width() const {
  if (current < 0) return 0;
  return Quarter(transform) ? modes[current].height : modes[current].width;
}

int32_t Screen::height() const {
  if (current < 0) return 0;
  return Quarter(transform) ? modes[current].width : modes[current].height;
}

// The listeners. Every event of every version bound has a handler:
// libwayland calls whatever the table holds.
struct Client::Events {
  // wl_registry
  static void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    // Globals arrive in no fixed order, so each kind is bound on its own and the links between
    // them are made from whichever side comes second.
    auto* client = static_cast<Client*>(data);
    if (std::strcmp(interface, wl_output_interface.name) == 0) {
      auto output = std::make_unique<Output>();
      output->global = name;
      // Never bind above what the compositor offers: an offer of 3 is bound at 3, an offer of 6 at
      // 4. The number is kept because later code chooses requests and events by it.
      output->version = std::min(version, kOutputVersion);
      output->client = client;
      output->proxy = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, output->version));
      // The listener holds the raw pointer. Moving the unique_ptr into outputs_ below, or growing
      // that vector, leaves the Output itself where it is.
      wl_output_add_listener(output->proxy, &kOutputListener, output.get());
      if (client->xdgManager_ != nullptr) AddXdg(client, output.get());
      client->outputs_.push_back(std::move(output));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
      client->xdgManager_ = static_cast<zxdg_output_manager_v1*>(
          wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, kXdgOutputVersion)));
      // Catches up on the outputs announced before this manager; later ones get their xdg object
      // as they are bound.
      for (auto& output : client->outputs_)
        if (output->xdg == nullptr) AddXdg(client, output.get());
    } else if (std::strcmp(interface, zwlr_output_manager_v1_interface.name) == 0) {
      client->manager_ = static_cast<zwlr_output_manager_v1*>(wl_registry_bind(
          registry, name, &zwlr_output_manager_v1_interface, std::min(version, kOutputManagerVersion)));
      zwlr_output_manager_v1_add_listener(client->manager_, &kManagerListener, client);
    } else if (std::strcmp(interface, zwlr_gamma_control_manager_v1_interface.name) == 0) {
      client->gammaManager_ = static_cast<zwlr_gamma_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_gamma_control_manager_v1_interface, kGammaVersion));
    }
  }
  // The registry gives only a number, which may belong to any kind of global; RemoveOutput ignores
  // numbers that are not an output's.
  static void GlobalRemove(void* data, wl_registry*, uint32_t name) { static_cast<Client*>(data)->RemoveOutput(name); }

  static void AddXdg(Client* client, Output* output) {
    output->xdg = zxdg_output_manager_v1_get_xdg_output(client->xdgManager_, output->proxy);
    zxdg_output_v1_add_listener(output->xdg, &kXdgListener, output);
  }

  // wl_output
  static void Geometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
                       const char*, int32_t transform) {
    auto* output = static_cast<Output*>(data);
    output->x = x;
    output->y = y;
    output->transform = transform;
  }
  static void OutputModeEvent(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height,
                              int32_t refresh) {
    auto* output = static_cast<Output*>(data);
    // A mode reported again is matched by size and refresh instead of being added twice, so the
    // list collects each mode the output has shown, and a switch back to an earlier one finds its
    // old entry.
    const ModeSize size{width, height, refresh};
    auto found = std::find_if(output->modes.begin(), output->modes.end(),
                              [&](const OutputMode& mode) { return mode.size == size; });
    if (found == output->modes.end()) {
      output->modes.push_back(OutputMode{size, false});
      found = output->modes.end() - 1;
    }
    if ((flags & WL_OUTPUT_MODE_PREFERRED) != 0) found->preferred = true;
    // An index, not a pointer: a later push_back may move the elements, but does not change their
    // positions.
    if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) output->current = static_cast<int>(found - output->modes.begin());
    // Before version 2 there is no done: each event stands on its own.
    if (output->version < WL_OUTPUT_DONE_SINCE_VERSION) {
      output->done = true;
      ++output->client->generation_;
    }
  }
  static void OutputDone(void* data, wl_output*) {
    auto* output = static_cast<Output*>(data);
    // From here on the output counts as complete; Screens and the lookups pass over it until then,
    // so a half-described output is not shown.
    output->done = true;
    ++output->client->generation_;
  }
  static void OutputScale(void*, wl_output*, int32_t) {}
  static void OutputName(void* data, wl_output*, const char* name) { static_cast<Output*>(data)->name = name; }
  static void OutputDescription(void* data, wl_output*, const char* description) {
    static_cast<Output*>(data)->description = description;
  }

  // zxdg_output_v1
  static void LogicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
    auto* output = static_cast<Output*>(data);
    output->hasLogical = true;
    output->logicalX = x;
    output->logicalY = y;
  }
  static void LogicalSize(void*, zxdg_output_v1*, int32_t, int32_t) {}
  static void XdgDone(void* data, zxdg_output_v1*) { ++static_cast<Output*>(data)->client->generation_; }
  static void XdgName(void* data, zxdg_output_v1*, const char* name) {
    auto* output = static_cast<Output*>(data);
    // From version 4 on wl_output sends its own name, which then stands; the xdg name serves older
    // bindings. Without a name an output cannot be paired with its head.
    if (output->version < 4) output->name = name;
  }
  static void XdgDescription(void*, zxdg_output_v1*, const char*) {}

  // zwlr_output_manager_v1
  static void ManagerHead(void* data, zwlr_output_manager_v1*, zwlr_output_head_v1* proxy) {
    auto* client = static_cast<Client*>(data);
    auto head = std::make_unique<Head>();
    head->proxy = proxy;
    head->client = client;
    // The compositor creates the head with this very event, so the listener must be attached now,
    // before the events that describe the head are dispatched.
    zwlr_output_head_v1_add_listener(proxy, &kHeadListener, head.get());
    client->heads_.push_back(std::move(head));
  }
  static void ManagerDone(void* data, zwlr_output_manager_v1*, uint32_t serial) {
    auto* client = static_cast<Client*>(data);
    // The serial names the state just described, and each configuration must quote it. Until the
    // first one arrives Configure refuses.
    client->serial_ = serial;
    client->haveSerial_ = true;
    ++client->generation_;
  }
  static void ManagerFinished(void* data, zwlr_output_manager_v1* manager) {
    auto* client = static_cast<Client*>(data);
    // The compositor will send nothing more through this manager. With manager_ null, Apply
    // answers kNotAvailable from now on, and the destructor does not destroy it a second time.
    zwlr_output_manager_v1_destroy(manager);
    client->manager_ = nullptr;
    client->haveSerial_ = false;
    ++client->generation_;
  }

  // zwlr_output_head_v1
  static void HeadName(void* data, zwlr_output_head_v1*, const char* name) { static_cast<Head*>(data)->name = name; }
  static void HeadDescription(void* data, zwlr_output_head_v1*, const char* description) {
    static_cast<Head*>(data)->description = description;
  }
  static void HeadPhysicalSize(void*, zwlr_output_head_v1*, int32_t, int32_t) {}
  static void HeadModeEvent(void* data, zwlr_output_head_v1*, zwlr_output_mode_v1* proxy) {
    auto* head = static_cast<Head*>(data);
    auto mode = std::make_unique<HeadMode>();
    mode->proxy = proxy;
    zwlr_output_mode_v1_add_listener(proxy, &kModeListener, head);
    head->modes.push_back(std::move(mode));
  }
  static void HeadEnabled(void* data, zwlr_output_head_v1*, int32_t enabled) {
    auto* head = static_cast<Head*>(data);
    head->enabled = enabled != 0;
    // Without a current mode, Combine falls back to what the wl_output itself reported.
    if (!head->enabled) head->current = nullptr;
  }
  static void HeadCurrentMode(void* data, zwlr_output_head_v1*, zwlr_output_mode_v1* proxy) {
    auto* head = static_cast<Head*>(data);
    // Cleared first, so that a mode object not in the list leaves no current mode instead of the
    // previous one.
    head->current = nullptr;
    for (auto& mode : head->modes)
      if (mode->proxy == proxy) head->current = mode.get();
  }
  static void HeadPosition(void* data, zwlr_output_head_v1*, int32_t x, int32_t y) {
    auto* head = static_cast<Head*>(data);
    head->x = x;
    head->y = y;
  }
  static void HeadTransform(void* data, zwlr_output_head_v1*, int32_t transform) {
    static_cast<Head*>(data)->transform = transform;
  }
  static void HeadScale(void* data, zwlr_output_head_v1*, wl_fixed_t scale) {
    // wl_fixed_t carries 8 fractional bits: 384 is a scale of 1.5.
    static_cast<Head*>(data)->scale = wl_fixed_to_double(scale);
  }
  static void HeadFinished(void* data, zwlr_output_head_v1*) {
    auto* head = static_cast<Head*>(data);
    head->client->RemoveHead(head);
  }
  static void HeadText(void*, zwlr_output_head_v1*, const char*) {}

  // zwlr_output_mode_v1 (the listener's data is the head)
  static HeadMode* ModeOf(Head* head, zwlr_output_mode_v1* proxy) {
    // All modes of a head share the head as listener data, so the proxy tells which one an event
    // is about. A null result means the mode is not in the list, and the callers ignore the event.
    for (auto& mode : head->modes)
      if (mode->proxy == proxy) return mode.get();
    return nullptr;
  }
  static void ModeSizeEvent(void* data, zwlr_output_mode_v1* proxy, int32_t width, int32_t height) {
    if (HeadMode* mode = ModeOf(static_cast<Head*>(data), proxy)) {
      mode->size.width = width;
      mode->size.height = height;
    }
  }
  static void ModeRefresh(void* data, zwlr_output_mode_v1* proxy, int32_t refresh) {
    if (HeadMode* mode = ModeOf(static_cast<Head*>(data), proxy)) mode->size.refresh = refresh;
  }
  static void ModePreferred(void* data, zwlr_output_mode_v1* proxy) {
    if (HeadMode* mode = ModeOf(static_cast<Head*>(data), proxy)) mode->preferred = true;
  }
  static void ModeFinished(void* data, zwlr_output_mode_v1* proxy) {
    auto* head = static_cast<Head*>(data);
    auto found = std::find_if(head->modes.begin(), head->modes.end(),
                              [&](const std::unique_ptr<HeadMode>& mode) { return mode->proxy == proxy; });
    if (found == head->modes.end()) return;
    // Erasing below frees the HeadMode, so current has to let go of it first or it would dangle.
    if (head->current == found->get()) head->current = nullptr;
    zwlr_output_mode_v1_destroy(proxy);
    head->modes.erase(found);
  }

  // zwlr_gamma_control_v1
  static void GammaSizeEvent(void* data, zwlr_gamma_control_v1*, uint32_t size) {
    static_cast<Output*>(data)->gammaSize = size;
  }
  static void GammaFailed(void* data, zwlr_gamma_control_v1* control) {
    auto* output = static_cast<Output*>(data);
    // Sent when control is not granted or is lost later. The null gamma left here is how SetGamma
    // learns, after its round trip, that the ramp did not take. gammaAsked stays set, so GammaSize
    // answers 0 without asking again.
    zwlr_gamma_control_v1_destroy(control);
    output->gamma = nullptr;
    output->gammaFailed = true;
    output->gammaSize = 0;
  }

  // wl_callback of a roundtrip
  static void SyncDone(void* data, wl_callback* callback, uint32_t) {
    *static_cast<bool*>(data) = true;
    // The callback fires once, so it is destroyed here; the flag it wrote to belongs to Roundtrip,
    // which frees it.
    wl_callback_destroy(callback);
  }

  // zwlr_output_configuration_v1 (the listener's data is the answer)
  static void Succeeded(void* data, zwlr_output_configuration_v1*) { Answer(data, Outcome::kSucceeded); }
  static void Failed(void* data, zwlr_output_configuration_v1*) { Answer(data, Outcome::kFailed); }
  static void Cancelled(void* data, zwlr_output_configuration_v1*) { Answer(data, Outcome::kCancelled); }
  enum class Outcome { kNone, kSucceeded, kFailed, kCancelled };
  // Where a configuration's single answer lands. Configure waits on answered, then reads outcome.
  struct ConfigAnswer {
    bool answered = false;
    Outcome outcome = Outcome::kNone;
  };
  static void Answer(void* data, Outcome outcome) {
    auto* answer = static_cast<ConfigAnswer*>(data);
    answer->answered = true;
    answer->outcome = outcome;
  }

  // libwayland finds a handler by its position, so the entries of these tables must stay in the
  // order in which the protocols declare their events.
  static constexpr wl_registry_listener kRegistryListener = {Global, GlobalRemove};
  static constexpr wl_output_listener kOutputListener = {Geometry,   OutputModeEvent, OutputDone,
                                                         OutputScale, OutputName,     OutputDescription};
  static constexpr zxdg_output_v1_listener kXdgListener = {LogicalPosition, LogicalSize, XdgDone, XdgName,
                                                           XdgDescription};
  static constexpr zwlr_output_manager_v1_listener kManagerListener = {ManagerHead, ManagerDone, ManagerFinished};
  // HeadText fills three slots whose text is not used; they may not be left empty, as an event
  // without a handler ends the process.
  static constexpr zwlr_output_head_v1_listener kHeadListener = {
      HeadName,     HeadDescription, HeadPhysicalSize, HeadModeEvent, HeadEnabled, HeadCurrentMode, HeadPosition,
      HeadTransform, HeadScale,      HeadFinished,     HeadText,      HeadText,    HeadText};
  static constexpr zwlr_output_mode_v1_listener kModeListener = {ModeSizeEvent, ModeRefresh, ModePreferred,
                                                                 ModeFinished};
  static constexpr zwlr_gamma_control_v1_listener kGammaListener = {GammaSizeEvent, GammaFailed};
  static constexpr wl_callback_listener kSyncListener = {SyncDone};
  static constexpr zwlr_output_configuration_v1_listener kConfigListener = {Succeeded, Failed, Cancelled};
};


// Objects go before the managers that made them, and everything before the connection. A client
// that never connected has nothing to undo, while one whose Open failed after connecting is
// cleaned up here.
Client::~Client() {
  if (display_ == nullptr) return;
  Collect();
  for (auto& output : outputs_) DropOutput(output.get());
  for (auto& head : heads_) DropHead(head.get());
  outputs_.clear();
  heads_.clear();
  if (gammaManager_ != nullptr) zwlr_gamma_control_manager_v1_destroy(gammaManager_);
  // The manager has no destructor request: it is only freed here.
  if (manager_ != nullptr) zwlr_output_manager_v1_destroy(manager_);
  if (xdgManager_ != nullptr) zxdg_output_manager_v1_destroy(xdgManager_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  // Disconnecting does not send what is still buffered, so the destroy requests are flushed first.
  if (!dead_) wl_display_flush(display_);
  wl_display_disconnect(display_);
}

// Takes a socket name or absolute path, or $WAYLAND_DISPLAY when name is null. A plain name is
// looked up in the runtime folder: wayland-1 under /run/user/1000 becomes
// /run/user/1000/wayland-1. On false, *problem holds the reason as text for the user.
bool Client::Open(const char* name, std::string* problem) {
  if (name == nullptr) name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') {
    *problem = "WAYLAND_DISPLAY is not set: no Wayland compositor to connect to (start one, or set WAYLAND_DISPLAY "
               "to its socket)";
    return false;
  }
  if (name[0] == '/') {
    socket_ = name;
  } else {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
      *problem = std::string("XDG_RUNTIME_DIR is not set to a folder, so the Wayland compositor ") + name +
                 " cannot be found (set it to the session's runtime folder)";
      return false;
    }
    socket_ = std::string(runtime) + "/" + name;
  }
  display_ = wl_display_connect(socket_.c_str());
  if (display_ == nullptr) {
    *problem = "cannot connect to the Wayland compositor at " + socket_ + " (" + std::strerror(errno) +
               "; is it running, and is WAYLAND_DISPLAY its socket?)";
    return false;
  }
  registry_ = wl_display_get_registry(display_);
  // Must precede the round trips: the globals are announced in events, and only this listener
  // binds them.
  wl_registry_add_listener(registry_, &Events::kRegistryListener, this);
  // The globals; then what binding them sent (outputs, heads, modes, done).
  if (!Roundtrip() || !Roundtrip()) {
    *problem = "the Wayland compositor at " + socket_ + " " + (death_.empty() ? "did not answer" : death_);
    return false;
  }
  return true;
}

// Turns libwayland's sticky display error into dead_ and a readable reason, once. The generation
// rises with it, so that whoever compares generations notices the loss.
bool Client::CheckAlive() {
  if (dead_) return false;
  const int error = wl_display_get_error(display_);
  if (error == 0) return true;
  dead_ = true;
  ++generation_;
  if (error == EPROTO) {
    // Stays null when the object at fault is not known, which the text below allows for.
    const wl_interface* interface = nullptr;
    uint32_t id = 0;
    const uint32_t code = wl_display_get_protocol_error(display_, &interface, &id);
    death_ = "ended the connection over a protocol error (code " + std::to_string(code) + " on " +
             (interface != nullptr ? interface->name : "an unknown interface") + ")";
  } else {
    death_ = std::string("closed the connection (") + std::strerror(error) + ")";
  }
  return false;
}

// For failures libwayland does not record as a display error, such as a timeout. The first reason
// given stands.
void Client::GiveUp(const std::string& why) {
  if (dead_) return;
  dead_ = true;
  ++generation_;
  death_ = why;
}

// Runs events until a handler sets flag, which is why it is taken by reference. Returns false on
// timeout or a lost connection, and also when the flag was set but the connection has since
// failed, so a caller that owns the flag must look at it separately.
bool Client::WaitFor(const bool& flag, int timeoutMs) {
  const uint64_t deadline = platform::NowNanoseconds() + static_cast<uint64_t>(timeoutMs) * 1000000u;
  const int fd = wl_display_get_fd(display_);
  while (!flag) {
    if (!CheckAlive()) return false;
    if (wl_display_dispatch_pending(display_) < 0) {
      CheckAlive();
      return false;
    }
    if (flag) break;
    // Nonzero means events are already queued; they must be dispatched before the socket may be
    // read. After a zero, each path must either read or cancel, or other readers of the display
    // would wait forever.
    if (wl_display_prepare_read(display_) != 0) continue;
    short events = POLLIN;
    // EAGAIN means the socket's send buffer is full. Waiting for POLLOUT as well wakes the loop
    // once there is room, and the next pass flushes the rest.
    if (wl_display_flush(display_) < 0 && errno == EAGAIN) events |= POLLOUT;
    const uint64_t now = platform::NowNanoseconds();
    if (now >= deadline) {
      wl_display_cancel_read(display_);
      GiveUp("did not answer within " + std::to_string(timeoutMs / 1000) + " s");
      return false;
    }
    pollfd waiting{fd, events, 0};
    // Rounded up to whole milliseconds: 1.2 ms left waits 2 ms. Rounding down would turn the last
    // fraction into 0 and spin until the deadline.
    const int ready = ::poll(&waiting, 1, static_cast<int>((deadline - now + 999999) / 1000000));
    if (ready > 0 && (waiting.revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      if (wl_display_read_events(display_) < 0) {
        CheckAlive();
        if (!dead_) GiveUp(std::string("closed the connection (") + std::strerror(errno) + ")");
        return false;
      }
    } else {
      // Reached on a timeout, a signal, or when only POLLOUT is ready. Unless poll itself failed,
      // the loop goes round again and checks the deadline there.
      wl_display_cancel_read(display_);
      if (ready < 0 && errno != EINTR) {
        GiveUp(std::string("cannot be waited for (") + std::strerror(errno) + ")");
        return false;
      }
    }
  }
  return CheckAlive();
}

// Requests are handled in order, so when the sync's answer arrives, the compositor has handled
// everything sent before it and the events it sent in reply have been dispatched.
bool Client::Roundtrip() {
  if (!CheckAlive()) return false;
  // Heap-held: a compositor that never answers leaves the callback pending,
  // and its handler must not write to a frame that has gone.
  auto* done = new bool(false);
  wl_callback* callback = wl_display_sync(display_);
  wl_callback_add_listener(callback, &Events::kSyncListener, done);
  const bool ok = WaitFor(*done, kAnswerTimeoutMs);
  if (*done) delete done;  // else the callback may still fire: kept (the connection is given up on)
  return ok;
}

// Takes in events without blocking. Those already queued are dispatched on every call; the socket
// itself is read only when interval nanoseconds have passed since the last read, or at once when
// interval is 0.
void Client::Poll(uint64_t interval) {
  if (!CheckAlive()) return;
  if (wl_display_dispatch_pending(display_) < 0) {
    CheckAlive();
    return;
  }
  const uint64_t now = platform::NowNanoseconds();
  if (interval != 0 && now - lastRead_ < interval) return;
  lastRead_ = now;
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) {
      CheckAlive();
      return;
    }
  }
  wl_display_flush(display_);
  pollfd waiting{wl_display_get_fd(display_), POLLIN, 0};
  // A zero timeout only asks whether data is there; if not, the prepared read is cancelled below.
  if (::poll(&waiting, 1, 0) > 0) {
    if (wl_display_read_events(display_) < 0) {
      if (CheckAlive()) GiveUp(std::string("closed the connection (") + std::strerror(errno) + ")");
      return;
    }
  } else {
    wl_display_cancel_read(display_);
  }
  if (wl_display_dispatch_pending(display_) < 0) CheckAlive();
}

// Frees the records of outputs and heads that have gone. Call it only where no Output, Head or
// Screen from before is still in use, such as at the start of an operation.
void Client::Collect() {
  graveyardOutputs_.clear();
  graveyardHeads_.clear();
}

// Destroys an output's objects; the record itself stays for the caller.
void Client::DropOutput(Output* output) {
  // The gamma control and xdg object were made from this output, so they go before it. Each
  // pointer is cleared, and a null proxy afterwards marks an output that has gone.
  if (output->gamma != nullptr) zwlr_gamma_control_v1_destroy(output->gamma);
  output->gamma = nullptr;
  if (output->xdg != nullptr) zxdg_output_v1_destroy(output->xdg);
  output->xdg = nullptr;
  if (output->proxy != nullptr) {
    // The release request tells the compositor that the output is no longer used; older bindings
    // lack it and can only free the local object.
    if (output->version >= WL_OUTPUT_RELEASE_SINCE_VERSION)
      wl_output_release(output->proxy);
    else
      wl_output_destroy(output->proxy);
  }
  output->proxy = nullptr;
}

void Client::DropHead(Head* head) {
  for (auto& mode : head->modes) zwlr_output_mode_v1_destroy(mode->proxy);
  head->modes.clear();
  head->current = nullptr;
  if (head->proxy != nullptr) zwlr_output_head_v1_destroy(head->proxy);
  head->proxy = nullptr;
}

void Client::RemoveOutput(uint32_t global) {
  auto found = std::find_if(outputs_.begin(), outputs_.end(),
                            [&](const std::unique_ptr<Output>& output) { return output->global == global; });
  if (found == outputs_.end()) return;
  DropOutput(found->get());
  // This runs inside event dispatch, often while a caller up the stack waits with a pointer to
  // this output. Keeping the record lets SetGamma see the null proxy instead of freed memory.
  graveyardOutputs_.push_back(std::move(*found));
  outputs_.erase(found);
  ++generation_;
}

void Client::RemoveHead(Head* head) {
  auto found = std::find_if(heads_.begin(), heads_.end(),
                            [&](const std::unique_ptr<Head>& known) { return known.get() == head; });
  if (found == heads_.end()) return;
  // The proxies go at once, but the record moves to the graveyard for the same reason as in
  // RemoveOutput.
  DropHead(head);
  graveyardHeads_.push_back(std::move(*found));
  heads_.erase(found);
  ++generation_;
}

Head* Client::HeadNamed(const std::string& name) {
  // An empty name matches nothing; otherwise an output without a name would be paired with a head
  // without one.
  if (name.empty()) return nullptr;
  for (auto& head : heads_)
    if (head->name == name) return head.get();
  return nullptr;
}

Output* Client::FindOutput(uint32_t id) {
  for (auto& output : outputs_)
    if (output->id == id && output->done) return output.get();
  return nullptr;
}

Output* Client::FindOutputByName(const std::string& name) {
  if (name.empty()) return nullptr;
  for (auto& output : outputs_)
    if (output->name == name && output->done) return output.get();
  return nullptr;
}

// Joins the two descriptions of an output. The head's mode list and position are used only when it
// is enabled and its current mode has a known size; otherwise the wl_output's own are taken, and
// headModes stays unset to tell callers that there is no list to choose from.
Screen Client::Combine(Output* output) {
  Screen screen;
  screen.output = output;
  screen.head = HeadNamed(output->name);
  const Head* head = screen.head;
  if (head != nullptr && head->enabled && head->current != nullptr && head->current->size.width > 0 &&
      head->current->size.height > 0) {
    screen.headModes = true;
    for (const auto& mode : head->modes) {
      if (mode->size.width <= 0 || mode->size.height <= 0) continue;
      // The index counts only the modes kept: if a 0x0 entry comes first and the current mode
      // second, current is 0.
      if (mode.get() == head->current) screen.current = static_cast<int>(screen.modes.size());
      screen.modes.push_back(mode->size);
    }
    screen.transform = head->transform;
    screen.x = head->x;
    screen.y = head->y;
  } else {
    for (const OutputMode& mode : output->modes) screen.modes.push_back(mode.size);
    screen.current = output->current;
    screen.transform = output->transform;
    screen.x = output->x;
    screen.y = output->y;
  }
  // The logical position, where reported, overrides both sources.
  if (output->hasLogical) {
    screen.x = output->logicalX;
    screen.y = output->logicalY;
  }
  return screen;
}

std::vector<Screen> Client::Screens() {
  std::vector<Screen> screens;
  for (auto& output : outputs_) {
    if (!output->done || output->proxy == nullptr) continue;
    // 0 means not numbered yet. Ids are remembered by name, so an output unplugged and plugged in
    // again as DP-1 gets its earlier id. Without a name the registry number serves as key, with a
    // # in front.
    if (output->id == 0) {
      const std::string key = output->name.empty() ? "#" + std::to_string(output->global) : output->name;
      auto known = ids_.find(key);
      output->id = known != ids_.end() ? known->second : (ids_[key] = nextId_++);
    }
    screens.push_back(Combine(output.get()));
  }
  return screens;
}

// Sends one configuration, as a test or for real, and waits for the verdict. The protocol wants
// every head mentioned, so those not targeted are sent with the mode and position they have now.
Result Client::Configure(const std::vector<Target>& targets, bool test) {
  if (!haveSerial_ || manager_ == nullptr) return Status::kRefused;
  zwlr_output_configuration_v1* config = zwlr_output_manager_v1_create_configuration(manager_, serial_);
  // On the heap, like the flag of Roundtrip: after a timeout the listener still points to it.
  auto* answer = new Events::ConfigAnswer;
  zwlr_output_configuration_v1_add_listener(config, &Events::kConfigListener, answer);
  std::vector<zwlr_output_configuration_head_v1*> configured;
  for (auto& head : heads_) {
    Output* output = FindOutputByName(head->name);
    // A head is in use when it says so or shows as an output (sway's
    // headless heads read disabled): every head in use stays enabled, as
    // the compositor may refuse to turn one off.
    if (!head->enabled && output == nullptr) {
      zwlr_output_configuration_v1_disable_head(config, head->proxy);
      continue;
    }
    zwlr_output_configuration_head_v1* properties = zwlr_output_configuration_v1_enable_head(config, head->proxy);
    configured.push_back(properties);
    const Target* target = nullptr;
    for (const Target& t : targets)
      if (output != nullptr && t.output == output) target = &t;
    Screen screen;
    if (output != nullptr) screen = Combine(output);
    // With an output, Combine has decided whether the head's list is usable; a head without one
    // goes by its own current mode.
    const bool byObject = output != nullptr ? screen.headModes : head->current != nullptr;
    if (byObject) {
      // A listed mode goes by its object.
      HeadMode* mode = head->current;
      if (target != nullptr) {
        mode = nullptr;
        // The first entry of the right size and refresh is taken if the list holds duplicates.
        for (auto& listed : head->modes)
          if (mode == nullptr && listed->size == target->mode) mode = listed.get();
      }
      if (mode != nullptr) zwlr_output_configuration_head_v1_set_mode(properties, mode->proxy);
    } else {
      // The head has no usable list: the size the output shows, or the one
      // asked for, as a custom mode; never one of unknown (0x0) size.
      ModeSize size;
      if (target != nullptr)
        size = target->mode;
      else if (screen.current >= 0)
        size = screen.modes[screen.current];
      if (size.width > 0 && size.height > 0)
        zwlr_output_configuration_head_v1_set_custom_mode(properties, size.width, size.height, size.refresh);
    }
    // The present position is sent along, so that a mode change does not leave the layout to the
    // compositor.
    if (output != nullptr)
      zwlr_output_configuration_head_v1_set_position(properties, screen.x, screen.y);
    else if (head->current != nullptr)
      zwlr_output_configuration_head_v1_set_position(properties, head->x, head->y);
  }
  if (test)
    zwlr_output_configuration_v1_test(config);
  else
    zwlr_output_configuration_v1_apply(config);
  const bool answered = WaitFor(answer->answered, kAnswerTimeoutMs);
  for (auto* properties : configured) zwlr_output_configuration_head_v1_destroy(properties);
  const Events::Outcome outcome = answer->outcome;
  // WaitFor can return false although the answer came, when the connection failed right after it.
  // Both are freed then too; only an answer still outstanding keeps its memory.
  if (answered || answer->answered) {
    zwlr_output_configuration_v1_destroy(config);
    delete answer;
  }
  if (!answered) return Status::kLostConnection;
  // Failed and cancelled both count as refused, so a configuration overtaken by a newer serial is
  // not retried here.
  return outcome == Events::Outcome::kSucceeded ? Result(Status::kOk) : Result(Status::kRefused);
}

Result Client::Apply(const std::vector<Target>& targets) {
  if (!CheckAlive()) return Status::kLostConnection;
  if (manager_ == nullptr) return Status::kNotAvailable;
  // The latest serial: a configuration on an older one is cancelled.
  Poll(0);
  if (dead_) return Status::kLostConnection;
  // All targets are checked before anything is sent, so one bad target leaves every output as it
  // was.
  for (const Target& target : targets) {
    const Screen screen = Combine(target.output);
    if (screen.head == nullptr) return Status::kNotAvailable;
    if (target.mode.width <= 0 || target.mode.height <= 0) return Status::kOutOfRange;
    // Where the head has a list, only its modes are accepted, refresh included: 1920x1080 at 59940
    // does not match an entry at 60000. Without a list any positive size goes on as a custom mode.
    if (screen.headModes && std::find(screen.modes.begin(), screen.modes.end(), target.mode) == screen.modes.end())
      return Status::kOutOfRange;
  }
  // The test comes first, so that a configuration the compositor rejects never reaches the
  // screens. The second call builds a new configuration from the state and serial known by then.
  Result result = Configure(targets, true);
  if (result.ok()) {
    // Lets outside code step in at the moment when the compositor's state can change between the
    // two; null in normal use.
    if (betweenTestAndApply != nullptr) betweenTestAndApply();
    result = Configure(targets, false);
  }
  // What the compositor sends about the change (no done comes when nothing
  // changed, so one round trip and no more).
  if (result.ok()) Roundtrip();
  // Raised after a refusal as well, so cached answers are read afresh.
  ++generation_;
  return dead_ ? Result(Status::kLostConnection) : result;
}

// Asks for gamma control on first use and keeps it, since a ramp lasts only as long as its
// control. Later calls return the remembered size; 0 means that no ramp can be set.
uint32_t Client::GammaSize(Output* output) {
  if (dead_ || gammaManager_ == nullptr || output->proxy == nullptr) return 0;
  if (!output->gammaAsked) {
    // Set before the round trip below, whose events may include the refusal; the fields are reset
    // first so that an earlier answer does not linger.
    output->gammaAsked = true;
    output->gammaFailed = false;
    output->gammaSize = 0;
    output->gamma = zwlr_gamma_control_manager_v1_get_gamma_control(gammaManager_, output->proxy);
    zwlr_gamma_control_v1_add_listener(output->gamma, &Events::kGammaListener, output);
    // The size (or failed) comes straight away.
    Roundtrip();
  }
  return output->gamma != nullptr && !output->gammaFailed ? output->gammaSize : 0;
}

Result Client::SetGamma(Output* output, const platform::GammaRamp& ramp) {
  const uint32_t size = GammaSize(output);
  if (dead_) return Status::kLostConnection;
  if (size == 0) return Status::kNotAvailable;
  // The ramp must already have the hardware's length, as nothing here resamples it.
  if (ramp.count() != size || ramp.green.size() != size || ramp.blue.size() != size) return Status::kOutOfRange;
  // The three channels follow each other: with a size of 256, red fills entries 0 to 255, green
  // 256 to 511 and blue 512 to 767, 1536 bytes in all.
  table_.resize(static_cast<size_t>(size) * 3);
  for (uint32_t k = 0; k < size; ++k) {
    table_[k] = RampEntry(ramp.red[k]);
    table_[size + k] = RampEntry(ramp.green[k]);
    table_[2 * size + k] = RampEntry(ramp.blue[k]);
  }
  const size_t bytes = table_.size() * sizeof(uint16_t);
  // A sealed memory file: the compositor reads exactly these bytes from
  // offset 0, and nobody can change them afterwards.
  const int fd = memfd_create("qjv-gamma", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return Status::kRefused;
  bool written = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  size_t done = 0;
  // pwrite may take only part of the data, so the loop goes on from done. A result of 0 counts as
  // failure, as it would otherwise repeat without end.
  while (written && done < bytes) {
    const ssize_t n = pwrite(fd, reinterpret_cast<const char*>(table_.data()) + done, bytes - done,
                             static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) written = false;
    else done += static_cast<size_t>(n);
  }
  // The seals come after the writing, since F_SEAL_WRITE forbids any more of it; F_SEAL_SEAL then
  // fixes the set of seals.
  written = written && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0 &&
            lseek(fd, 0, SEEK_SET) == 0;
  if (!written) {
    close(fd);
    return Status::kRefused;
  }
  // The descriptor is duplicated when the request is queued, so closing ours right after is fine
  // even if nothing has been sent yet.
  zwlr_gamma_control_v1_set_gamma(output->gamma, fd);
  close(fd);  // the request holds a copy
  // One round trip, so that a refused ramp is not reported as installed.
  if (!Roundtrip()) return Status::kLostConnection;
  if (output->proxy == nullptr) return Status::kUnknownDisplay;  // the output went away meanwhile
  // GammaFailed ran during the round trip: the compositor turned the ramp down or took the control
  // away.
  if (output->gamma == nullptr) return Status::kNotAvailable;
  return Status::kOk;
}

// Destroying the control makes the compositor restore its own ramp. gammaAsked is cleared so that
// a later GammaSize can ask for a new control, and the flush sends the request now instead of with
// the next one.
void Client::ReleaseGamma(Output* output) {
  if (output->gamma == nullptr) return;
  zwlr_gamma_control_v1_destroy(output->gamma);
  output->gamma = nullptr;
  output->gammaAsked = false;
  output->gammaSize = 0;
  if (!dead_) wl_display_flush(display_);
}

}  // namespace qjv::wayland
