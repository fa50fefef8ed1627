// Questions tools ask the platform library; see platform/Tools.h.
#include "platform/Tools.h"

#include <algorithm>
#include <cctype>

#include "DisplayCore.h"
#include "DisplayServer.h"

namespace qjv::platform {

std::string DisplayName(CGDirectDisplayID display) { return core::DisplayName(display); }

std::string DisplayServerName() {
  const Backend& server = Server();
  return server.connected ? server.name : "none";
}

namespace {

std::string Lower(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Edits from a to b, a swap of neighbours counting as one.
size_t Edits(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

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

std::string ClosestName(const std::string& word, const std::vector<std::string>& names) {
  const std::string lower = Lower(word);
  if (lower.empty()) return "";
  // A word that begins only one name is short for it ("--keep").
  std::string prefixed;
  size_t starts = 0;
  for (const std::string& name : names)
    if (Lower(name).rfind(lower, 0) == 0 && Lower(name) != lower) {
      prefixed = name;
      ++starts;
    }
  if (starts == 1) return prefixed;
  std::string best;
  size_t bestEdits = std::max<size_t>(1, (lower.size() + 2) / 3) + 1;
  for (const std::string& name : names) {
    const size_t edits = Edits(lower, Lower(name));
    if (edits < bestEdits) {
      bestEdits = edits;
      best = name;
    }
  }
  return best;
}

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
  if (!core::Modes(display, &modes)) return infos;
  for (const ModeDescription& mode : modes)
    if (!mode.flags.stretched) infos.push_back(InfoOf(mode));
  return infos;
}

bool DisplayCurrentMode(CGDirectDisplayID display, DisplayModeInfo* mode) {
  ModeDescription current;
  if (!core::CurrentMode(display, &current)) return false;
  *mode = InfoOf(current);
  return true;
}

uint32_t DisplayGammaSize(CGDirectDisplayID display) { return core::GammaSize(display); }

uint64_t DisplaysGeneration() { return core::Observe(); }

}  // namespace qjv::platform
