// Reads the screens the way the plug-in does: the device walk of the
// screen-device services, a screen reference per device rectangle, its
// mode list, current setting and gamma table.
#include "ScreenReport.h"

#include "platform/CoreGraphics.h"
#include "platform/Tools.h"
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

  // Numbers over (entry, depth) pairs; the current resolution is the first
  // pair of the same size, rate, depth and safe flag as the setting.
  int number = 0;
  for (size_t e = 0; e < screen.entries.size(); ++e) {
    const RLInfo& entry = screen.entries[e];
    for (int depth : DepthsOf(entry.depths)) {
      ResolutionRow row;
      row.number = number++;
      row.entry = static_cast<int>(e);
      row.depth = depth;
      row.info = entry;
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
