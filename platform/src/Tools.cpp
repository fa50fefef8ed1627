// Questions tools ask the platform library; see platform/Tools.h.
#include "platform/Tools.h"

#include <algorithm>
#include <cctype>

#include "DisplayCore.h"
#include "DisplayServer.h"

namespace qjv::platform {

// Answers tools' questions by calling the display core and copying its records into the plain
// structures tools receive. Listing the displays joins two core queries, entries and bounds, while
// modes from either the full list or the current setting go through one conversion, so both
// describe a mode alike. Nothing is cached here, so each call asks again.
std::string DisplayName(CGDirectDisplayID display) { return core::DisplayName(display); }

std::string DisplayServerName() {
  const Backend& server = Server();
  return server.connected ? server.name : "none";
}

namespace {

// The core's dictionary values are read as doubles and narrowed, so a width held as 1920.0 becomes
// 1920. Mode number and key are copied only when present; otherwise the defaults of
// DisplayModeInfo stay.
DisplayModeInfo InfoOf(const ModeDescription& d) {
  DisplayModeInfo info;
  if (d.mode.present()) info.mode = static_cast<int64_t>(d.mode.AsDouble());
  info.hasKey = d.key != kNoModeKey;
  if (info.hasKey) info.serverId = d.key;
  info.width = static_cast<uint32_t>(d.width.AsDouble());
  info.height = static_cast<uint32_t>(d.height.AsDouble());
  info.bitsPerPixel = static_cast<uint32_t>(d.bitsPerPixel.AsDouble());
  info.refreshRate = d.refreshRate.AsDouble();
  info.safe = d.flags.safe;
  info.interlaced = d.flags.interlaced;
  info.panning = d.flags.panning;
  info.serverName = d.serverName;
  info.pixelClock = d.pixelClock;
  info.hSyncStart = d.hSyncStart;
  info.hSyncEnd = d.hSyncEnd;
  info.hTotal = d.hTotal;
  info.vSyncStart = d.vSyncStart;
  info.vSyncEnd = d.vSyncEnd;
  info.vTotal = d.totalLines;
  info.syncPolarity = d.syncPolarity;
  info.doubleScan = d.doubleScan;
  return info;
}

}  // namespace

std::vector<DisplayListing> ListDisplays() {
  std::vector<DisplayEntry> entries;
  core::Displays(&entries);
  std::vector<DisplayListing> listings;
  for (const DisplayEntry& entry : entries) {
    DisplayListing listing;
    listing.id = entry.id;
    listing.active = entry.active;
    listing.main = entry.main;
    DisplayBounds bounds;
    // A display whose bounds cannot be read is still listed, with the default rectangle of
    // DisplayListing.
    if (core::Bounds(entry.id, &bounds)) {
      listing.x = bounds.x;
      listing.y = bounds.y;
      listing.width = bounds.width;
      listing.height = bounds.height;
    }
    listings.push_back(listing);
  }
  return listings;
}

std::vector<DisplayModeInfo> DisplayModes(CGDirectDisplayID display) {
  std::vector<ModeDescription> modes;
  std::vector<DisplayModeInfo> infos;
  // An unknown display and one without modes both give an empty list.
  if (!core::Modes(display, &modes)) return infos;
  for (const ModeDescription& mode : modes)
    if (!mode.flags.stretched) infos.push_back(InfoOf(mode));
  return infos;
}

// On false, *mode is left untouched.
bool DisplayCurrentMode(CGDirectDisplayID display, DisplayModeInfo* mode) {
  ModeDescription current;
  if (!core::CurrentMode(display, &current)) return false;
  *mode = InfoOf(current);
  return true;
}

uint32_t DisplayGammaSize(CGDirectDisplayID display) { return core::GammaSize(display); }

uint64_t DisplaysGeneration() { return core::Observe(); }

}  // namespace qjv::platform
