// One connection to a Wayland compositor and what it has told us: the
// wl_output globals with their xdg-output geometry, the heads and modes of
// the wlroots output manager, and a gamma control per output once asked for.
//
// Nothing here locks: the backend (wayland_backend.cpp) uses one Client
// under its own mutex, and a restore on a connection of its own uses a
// Client of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Backend.h"

struct wl_display;
struct wl_registry;
struct wl_output;
struct wl_callback;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct zwlr_output_manager_v1;
struct zwlr_output_head_v1;
struct zwlr_output_mode_v1;
struct zwlr_gamma_control_manager_v1;
struct zwlr_gamma_control_v1;

namespace qjv::wayland {

class Client;

// A mode's size in hardware pixels and refresh in millihertz (0: unknown).
struct ModeSize {
  int32_t width = 0;
  int32_t height = 0;
  int32_t refresh = 0;
  bool operator==(const ModeSize&) const = default;
};

// The key of a mode in the backend's table and in a journal: its size and
// rate, so that it means the same mode on any connection to the compositor.
// 16 bits of width, 16 of height, 20 of millihertz.
platform::ModeKey KeyOf(const ModeSize& mode);
// The size and rate a key names; false for a key that names none.
bool SizeOf(platform::ModeKey key, ModeSize* mode);

// A mode of a head (output manager).
struct HeadMode {
  zwlr_output_mode_v1* proxy = nullptr;
  ModeSize size;
  bool preferred = false;
};

// A head of the output manager, accumulated from its events and committed
// at the manager's done.
struct Head {
  zwlr_output_head_v1* proxy = nullptr;
  std::string name;
  std::string description;
  std::vector<std::unique_ptr<HeadMode>> modes;
  bool enabled = false;
  HeadMode* current = nullptr;
  int32_t x = 0;
  int32_t y = 0;
  int32_t transform = 0;
  double scale = 1.0;
  Client* client = nullptr;
};

// A mode a wl_output advertised.
struct OutputMode {
  ModeSize size;
  bool preferred = false;
};

// A wl_output global, with its xdg-output geometry and its gamma control.
struct Output {
  uint32_t global = 0;
  uint32_t version = 0;
  wl_output* proxy = nullptr;
  std::string name;  // wl_output's own (version 4), else xdg-output's
  std::string description;
  // Every mode the output advertised (some compositors send only the current
  // one, again at each change), in the order first seen.
  std::vector<OutputMode> modes;
  int current = -1;  // index into modes
  int32_t x = 0;     // wl_output's geometry: often 0,0 (sway)
  int32_t y = 0;
  int32_t transform = 0;
  bool done = false;  // a first done has arrived: the output is described
  zxdg_output_v1* xdg = nullptr;
  bool hasLogical = false;
  int32_t logicalX = 0;
  int32_t logicalY = 0;
  // The gamma control, asked for once and held for the life of the process:
  // destroying it gives the output the compositor's ramps back.
  zwlr_gamma_control_v1* gamma = nullptr;
  bool gammaAsked = false;
  bool gammaFailed = false;
  uint32_t gammaSize = 0;
  uint32_t id = 0;  // the display identifier, stable for the process
  Client* client = nullptr;
};

// One output as a screen: what the output manager and the output itself say,
// combined. The output manager's head gives the mode list, the current mode
// and the transform when it describes the output (enabled, with a current
// mode of a real size); otherwise (sway's headless outputs read disabled and
// 0x0) the wl_output does. The position is xdg-output's logical position.
struct Screen {
  Output* output = nullptr;
  Head* head = nullptr;     // null when the compositor has no output manager
  bool headModes = false;   // the head's mode list is the screen's
  std::vector<ModeSize> modes;
  int current = -1;
  int32_t x = 0;
  int32_t y = 0;
  int32_t transform = 0;
  // The mode's size as it lies in the compositor's space (swapped when the
  // output is turned a quarter).
  int32_t width() const;
  int32_t height() const;
};

// What an apply asks of one screen.
struct Target {
  Output* output = nullptr;
  ModeSize mode;
};

class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects to the compositor named like WAYLAND_DISPLAY (a name in
  // $XDG_RUNTIME_DIR or an absolute path; null: $WAYLAND_DISPLAY), binds the
  // globals and reads the state. False with `problem` set when it cannot.
  bool Open(const char* name, std::string* problem);

  // The socket's full path: the compositor's identity in a journal.
  const std::string& socket() const { return socket_; }
  bool dead() const { return dead_; }
  // Why the connection ended ("the compositor closed the connection").
  const std::string& death() const { return death_; }
  bool hasOutputManager() const { return manager_ != nullptr; }
  bool hasGammaControl() const { return gammaManager_ != nullptr; }

  // Reads what has arrived without waiting; at most once per `interval`
  // nanoseconds the socket itself is read (0: always).
  void Poll(uint64_t interval);
  // Sends what is queued and waits until the compositor has handled it,
  // taking every event on the way. False when the connection ended or the
  // compositor did not answer in time (the connection is then given up).
  bool Roundtrip();

  // Frees the records of outputs and heads that went away: called before a
  // caller takes pointers to them, never while it holds some.
  void Collect();

  // Moves whenever the compositor reports a change (a done, an output or
  // head coming or going).
  uint64_t generation() const { return generation_; }

  // The outputs as screens, in the order the compositor announced them.
  std::vector<Screen> Screens();
  Output* FindOutput(uint32_t id);
  Output* FindOutputByName(const std::string& name);

  // Changes the listed screens' modes in one configuration that keeps every
  // other head as it is: tested first, then applied. kRefused when the
  // compositor fails or cancels either, kOutOfRange when a mode cannot be
  // asked for (not listed where the head has a list), kNotAvailable without
  // an output manager.
  platform::Result Apply(const std::vector<Target>& targets);

  // The output's gamma control, asked for at first use: its size, 0 when the
  // compositor has none for it (no gamma control, or `failed`).
  uint32_t GammaSize(Output* output);
  // Installs a ramp of GammaSize entries per channel.
  platform::Result SetGamma(Output* output, const platform::GammaRamp& ramp);
  // Lets go of the control: the compositor puts its own ramp back.
  void ReleaseGamma(Output* output);

  // Called between a successful test and the apply (tests make another
  // client change the outputs there, so that the apply is cancelled).
  static void (*betweenTestAndApply)();

  // The event handlers' side (wayland_client.cpp).
  struct Events;

 private:
  friend struct Events;
  Screen Combine(Output* output);
  Head* HeadNamed(const std::string& name);
  void RemoveOutput(uint32_t global);
  void RemoveHead(Head* head);
  // Waits until `flag` is set, the connection ends or `timeoutMs` passes.
  bool WaitFor(const bool& flag, int timeoutMs);
  bool CheckAlive();
  void GiveUp(const std::string& why);
  void DropOutput(Output* output);
  void DropHead(Head* head);
  // One configuration, tested (`test`) or applied; true on succeeded.
  platform::Result Configure(const std::vector<Target>& targets, bool test);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  std::string socket_;
  bool dead_ = false;
  std::string death_;
  uint64_t generation_ = 1;
  uint64_t lastRead_ = 0;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::vector<std::unique_ptr<Head>> heads_;
  std::vector<std::unique_ptr<Output>> graveyardOutputs_;
  std::vector<std::unique_ptr<Head>> graveyardHeads_;
  std::vector<uint16_t> table_;  // the entries of the last ramp sent
  zxdg_output_manager_v1* xdgManager_ = nullptr;
  zwlr_output_manager_v1* manager_ = nullptr;
  uint32_t serial_ = 0;
  bool haveSerial_ = false;
  zwlr_gamma_control_manager_v1* gammaManager_ = nullptr;
  std::map<std::string, uint32_t> ids_;  // output name -> display identifier
  uint32_t nextId_ = 1;
};

}  // namespace qjv::wayland
