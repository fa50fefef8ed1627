// Backend selection and the table used when no server can be reached.
#include "DisplayServer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/CoreGraphics.h"

namespace qjv::platform {
namespace {

// The backends that QJV_DISPLAYS may name, the default first.
const DisplayServerBootstrap* const kBootstraps[] = {
    &kSimBootstrap,
#if defined(QJV_HAVE_X11)
    &kX11Bootstrap,
#endif
};

// A server with no displays: what the process sees when the chosen backend
// cannot connect or is not compiled in.
void NoDisplays(std::vector<DisplayEntry>* displays) { displays->clear(); }
uint64_t NoGeneration() { return 0; }
bool NoBounds(uint32_t, DisplayBounds*) { return false; }
bool NoModes(uint32_t, std::vector<ModeDescription>*) { return false; }
bool NoCurrent(uint32_t, ModeDescription*) { return false; }
bool NotCaptured(uint32_t) { return false; }
int32_t NoDisplay(uint32_t) { return kCGErrorIllegalArgument; }
int32_t NoSwitch(uint32_t, uint32_t) { return kCGErrorIllegalArgument; }
int32_t NoGammaGet(uint32_t, GammaRamp*) { return kCGErrorIllegalArgument; }
int32_t NoGammaSet(uint32_t, uint32_t, const float*, const float*, const float*) { return kCGErrorIllegalArgument; }
uint32_t NoBeam(uint32_t) { return 0; }
void NoCursor() {}

DisplayServer Unavailable(const char* name) {
  DisplayServer server;
  server.name = name;
  server.connected = false;
  server.listDisplays = NoDisplays;
  server.generation = NoGeneration;
  server.lookupStatus = nullptr;
  server.bounds = NoBounds;
  server.modes = NoModes;
  server.currentMode = NoCurrent;
  server.isCaptured = NotCaptured;
  server.capture = NoDisplay;
  server.release = NoDisplay;
  server.switchMode = NoSwitch;
  server.getGamma = NoGammaGet;
  server.setGamma = NoGammaSet;
  server.beamPosition = NoBeam;
  server.hideCursor = NoCursor;
  server.showCursor = NoCursor;
  return server;
}

std::once_flag chosen;
DisplayServer* server = nullptr;  // never freed: used until the process ends
std::atomic<const char*> forced{nullptr};  // a backend asked for before the first use

// Connects the named backend; an unknown name or a failed connection gives
// the unavailable table.
void Choose() {
  const char* name = forced.load();
  if (name == nullptr) {
    name = std::getenv("QJV_DISPLAYS");
    if (name == nullptr || *name == '\0') name = kSimBootstrap.name;
  }
  server = new DisplayServer(Unavailable("none"));
  for (const DisplayServerBootstrap* bootstrap : kBootstraps) {
    if (std::strcmp(bootstrap->name, name) != 0) continue;
    DisplayServer candidate = Unavailable(bootstrap->name);
    if (bootstrap->connect(&candidate)) {
      *server = candidate;
    } else {
      server->name = bootstrap->name;
      std::fprintf(stderr, "qjv: display server \"%s\" (%s) is not available: no displays\n", bootstrap->name,
                   bootstrap->description);
    }
    return;
  }
  std::fprintf(stderr, "qjv: QJV_DISPLAYS=%s names no display server compiled in: no displays\n", name);
}

}  // namespace

const DisplayServer& Server() {
  std::call_once(chosen, Choose);
  return *server;
}

bool UseSimulatedServer() {
  // Only the first caller of either function decides; a later call finds the
  // choice already made.
  static std::once_flag asked;
  std::call_once(asked, [] { forced.store(kSimBootstrap.name); });
  return std::strcmp(Server().name, kSimBootstrap.name) == 0;
}

}  // namespace qjv::platform
