// Reads the screens the way the plug-in does: the device walk of the
// screen-device services, a screen reference per device rectangle, its
// mode list, current setting and gamma table.
#include "ScreenReport.h"

#include <cmath>

#include "platform/CoreGraphics.h"
#include "platform/Tools.h"
#include "rl/RLModeDictionary.h"
#include "rl/ScreenDevices.h"

namespace qjv::tools {
namespace {

// The display the screen reference of `rect` is made for, found the way the
// reference finds it; 0 when the lookup finds none.
uint32_t DisplayFor(const Rect& rect) {
  CGRect lookup;
  lookup.origin.x = static_cast<CGFloat>(rect.left);
  lookup.origin.y = static_cast<CGFloat>(rect.top);
  lookup.size.width = static_cast<CGFloat>(static_cast<SInt32>(rect.right) - rect.left);
  lookup.size.height = static_cast<CGFloat>(static_cast<SInt32>(rect.bottom) - rect.top);
  CGDirectDisplayID id = 0;
  CGDisplayCount found = 0;
  if (CGGetDisplaysWithRect(lookup, 1, &id, &found) != kCGErrorSuccess || found == 0) return 0;
  return id;
}

// The display's usable modes as the switch reads them, in the display's
// order: read once per screen, since every row of the report looks them up.
std::vector<RLInfo> UsableModes(uint32_t display) {
  std::vector<RLInfo> usable;
  CFArrayRef modes = CGDisplayAvailableModes(display);
  if (modes == nullptr) return usable;
  for (CFIndex i = 0; i < CFArrayGetCount(modes); ++i) {
    RLInfo info;
    ClearMemory(&info, sizeof(info));
    if (ExtractModeDictionaryInfo(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(modes, i)), &info) != 0)
      continue;
    usable.push_back(info);
  }
  return usable;
}

// The platform mode a switch to (entry, depth) goes to: the first usable
// mode of the entry's size and rate in that depth, as the switch finds it;
// the entry's own number when the display lists none such.
SInt32 SwitchedMode(const std::vector<RLInfo>& usable, const RLInfo& entry, int depth) {
  for (const RLInfo& info : usable)
    if (info.width == entry.width && info.height == entry.height && info.refreshRate == entry.refreshRate &&
        static_cast<int>(info.depths) == depth)
      return info.modeID;
  return entry.modeID;
}

// The platform's number of the display's current mode (the current setting
// reports the first mode of its size and rate, whatever its depth);
// `fallback` when the mode carries none.
SInt32 CurrentModeNumber(uint32_t display, SInt32 fallback) {
  CFDictionaryRef current = CGDisplayCurrentMode(display);
  if (current == nullptr) return fallback;
  RLInfo info;
  ClearMemory(&info, sizeof(info));
  ExtractModeDictionaryInfo(current, &info);
  return info.modeID != 0 ? info.modeID : fallback;
}

void Read(ScreenReport& screen, GDHandle device) {
  const Rect rect = (*device)->gdRect;
  screen.left = rect.left;
  screen.top = rect.top;
  screen.width = static_cast<SInt32>(rect.right) - rect.left;
  screen.height = static_cast<SInt32>(rect.bottom) - rect.top;
  screen.displayId = DisplayFor(rect);
  if (screen.displayId != 0) screen.name = qjv::platform::DisplayName(screen.displayId);

  RLDisplay* ref = NewScreenRef(&rect, &screen.refStatus);
  UInt32 count = 0;
  if (RLInfo* list = GetResolutionList(ref, &count)) {
    screen.entries.assign(list, list + count);
    DisposeResolutionList(ref, list);
  }
  screen.setting.reserved = 0;
  screen.settingStatus = GetCurrentSetting(ref, &screen.setting);
  screen.gammaStatus = GetGamma(ref, &screen.gamma);
  DisposeScreenRef(ref);
  if (screen.displayId != 0) {
    screen.serverModes = qjv::platform::DisplayModes(screen.displayId);
    screen.gammaSize = qjv::platform::DisplayGammaSize(screen.displayId);
    const uint32_t size = screen.gammaSize;
    auto& own = screen.ownGamma;
    own.red.resize(size);
    own.green.resize(size);
    own.blue.resize(size);
    UInt32 count = 0;
    if (size == 0 || CGGetDisplayTransferByTable(screen.displayId, size, own.red.data(), own.green.data(),
                                                 own.blue.data(), &count) != kCGErrorSuccess)
      count = 0;
    own.red.resize(count);
    own.green.resize(count);
    own.blue.resize(count);
  }
  if (screen.settingStatus == 0)
    screen.currentModeId =
        screen.displayId != 0 ? CurrentModeNumber(screen.displayId, screen.setting.modeID) : screen.setting.modeID;

  // Numbers over (entry, depth) pairs; the current resolution is the first
  // pair of the same size, rate, depth and safe flag as the setting.
  const std::vector<RLInfo> usable = screen.displayId != 0 ? UsableModes(screen.displayId) : std::vector<RLInfo>();
  int number = 0;
  for (size_t e = 0; e < screen.entries.size(); ++e) {
    const RLInfo& entry = screen.entries[e];
    for (int depth : DepthsOf(entry.depths)) {
      ResolutionRow row;
      row.number = number++;
      row.entry = static_cast<int>(e);
      row.depth = depth;
      row.info = entry;
      row.modeId = screen.displayId != 0 ? SwitchedMode(usable, entry, depth) : entry.modeID;
      if (screen.settingStatus == 0 && screen.currentNumber < 0 && entry.refreshRate == screen.setting.refreshRate &&
          static_cast<int>(screen.setting.depths) == depth && entry.width == screen.setting.width &&
          entry.height == screen.setting.height && entry.isSafe == screen.setting.isSafe) {
        row.current = true;
        screen.currentNumber = row.number;
        screen.depth = depth;
      }
      screen.rows.push_back(row);
    }
  }
}

}  // namespace

std::vector<InactiveScreen> ReadInactiveScreens() {
  std::vector<InactiveScreen> found;
  for (const qjv::platform::DisplayListing& d : qjv::platform::ListDisplays()) {
    if (d.active) continue;
    found.push_back(InactiveScreen{d.id, qjv::platform::DisplayName(d.id), d.x, d.y, d.width, d.height});
  }
  return found;
}

const qjv::platform::DisplayModeInfo* ServerModeOf(const ScreenReport& screen, SInt32 number, int depth) {
  for (const qjv::platform::DisplayModeInfo& mode : screen.serverModes)
    if (mode.mode == number && static_cast<int>(mode.bitsPerPixel) == depth) return &mode;
  for (const qjv::platform::DisplayModeInfo& mode : screen.serverModes)
    if (mode.mode == number) return &mode;
  return nullptr;
}

bool IsIdentityRamp(const std::vector<float>& entries) {
  const size_t n = entries.size();
  if (n < 2) return false;
  const double halfStep = 0.5 / 65535.0;
  bool exact = true, server = true;
  for (size_t k = 0; k < n && (exact || server); ++k) {
    const double value = entries[k];
    exact = exact && std::fabs(value - static_cast<double>(k) / static_cast<double>(n - 1)) < halfStep;
    server = server && std::fabs(value - static_cast<double>(k) * (65536.0 / static_cast<double>(n)) / 65535.0) <
                           halfStep;
  }
  return exact || server;
}

double Hertz(const RLInfo& info) { return static_cast<double>(info.refreshRate) / 65536.0; }

std::vector<int> DepthsOf(UInt32 depths) {
  std::vector<int> found;
  for (int depth : {8, 16, 32})
    if (depths & static_cast<UInt32>(depth)) found.push_back(depth);
  return found;
}

std::vector<ScreenReport> ReadScreens() {
  std::vector<GDHandle> others;
  GDHandle main = GetMainDevice();
  for (GDHandle d = DMGetFirstScreenDevice(true); d != nullptr; d = DMGetNextScreenDevice(d, true))
    if (d != main) others.push_back(d);
  std::vector<ScreenReport> screens;
  if (main == nullptr) return screens;
  others.insert(others.begin(), main);
  for (size_t i = 0; i < others.size(); ++i) {
    ScreenReport screen;
    screen.number = static_cast<int>(i);
    screen.main = i == 0;
    Read(screen, others[i]);
    screens.push_back(std::move(screen));
  }
  return screens;
}

}  // namespace qjv::tools
