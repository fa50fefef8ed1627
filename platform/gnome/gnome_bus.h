// The session bus, through sd-bus (libsystemd): the calls of
// org.gnome.Mutter.DisplayConfig this backend makes, and the signals it
// follows (MonitorsChanged, and the bus name losing its owner).
//
// A Bus is used by one thread at a time (the backend's lock). Calls wait at
// most kAnswerSeconds for their answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "gnome_config.h"


namespace qjv::gnome {

inline constexpr const char* kServiceName = "org.gnome.Mutter.DisplayConfig";
inline constexpr int kAnswerSeconds = 5;

// How a call went.
struct CallResult {
  bool ok = false;
  bool lost = false;   // the compositor or the bus has gone (or did not answer)
  bool stale = false;  // refused because the serial was no longer the latest
  std::string error;   // the D-Bus error's name and message, for messages

  static CallResult Ok() { return {true, false, false, {}}; }
};

// ApplyMonitorsConfig's methods.
inline constexpr uint32_t kMethodVerify = 0;
inline constexpr uint32_t kMethodTemporary = 1;

class Bus {
 public:
  // Connects to the session bus ($DBUS_SESSION_BUS_ADDRESS, else
  // $XDG_RUNTIME_DIR/bus) and checks that the display configuration's name
  // has an owner. Null with `problem` saying what is missing.
  static std::unique_ptr<Bus> Open(std::string* problem);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  CallResult ReadState(State* state);
  CallResult ReadResources(Resources* resources);
  CallResult Apply(uint32_t serial, uint32_t method, const Configuration& configuration);
  CallResult SetCrtcGamma(uint32_t serial, uint32_t crtc, const std::vector<uint16_t>& red,
                          const std::vector<uint16_t>& green, const std::vector<uint16_t>& blue);

  // Takes the signals that have arrived, without waiting. True when one
  // says the monitors changed. Losing the owner marks the bus lost.
  bool TakeSignals();
  // The compositor (or the bus) has gone; no call is made from now on.
  bool lost() const { return lost_; }
  // The bus as a journal names it: the bus daemon's identifier.
  const std::string& identity() const { return identity_; }
  // Where the bus is, for messages ("unix:path=/run/user/1000/bus").
  const std::string& address() const { return address_; }

 private:
  Bus() = default;
  CallResult Finish(int r, void* error);

  sd_bus* bus_ = nullptr;
  sd_bus_slot* changedSlot_ = nullptr;
  sd_bus_slot* ownerSlot_ = nullptr;
  bool changed_ = false;
  bool lost_ = false;
  std::string identity_;
  std::string address_;

  friend int OnMonitorsChanged(::sd_bus_message*, void*, ::sd_bus_error*);
  friend int OnOwnerChanged(::sd_bus_message*, void*, ::sd_bus_error*);
};

// Whether a display configuration is offered on the session bus now: a
// cheap check (one connection, one NameHasOwner call, at most a second)
// for choosing a backend by what the session runs.
bool DisplayConfigOwned();

}  // namespace qjv::gnome
