// The layout arithmetic of Mutter's display configuration.
#include "gnome_config.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace qjv::gnome {

// Works out, from a State already read, the configuration that a mode switch sends back, along
// with mode descriptions and gamma data. PlanSwitch first has CurrentConfiguration copy the
// present layout, then changes the target's modes and scale and shifts its neighbours by sizes
// from LogicalSize. The lookups return pointers into the State's own vectors, so these hold only
// while the State is alive and unchanged.
const Mode* Monitor::Current() const {
  for (const Mode& mode : modes)
    if (mode.current) return &mode;
  return nullptr;
}

// Null when the monitor has no mode of that id, which PlanSwitch reports as kOutOfRange.
const Mode* Monitor::Find(const std::string& id) const {
  for (const Mode& mode : modes)
    if (mode.id == id) return &mode;
  return nullptr;
}

const Monitor* State::FindMonitor(const std::string& connector) const {
  for (const Monitor& monitor : monitors)
    if (monitor.connector == connector) return &monitor;
  return nullptr;
}

std::vector<uint32_t> CrtcsOf(const Resources& resources, const std::vector<std::string>& connectors) {
  std::vector<uint32_t> crtcs;
  for (const std::string& connector : connectors) {
    for (const Output& output : resources.outputs) {
      // The negative value must be dropped before the cast below, which would turn -1 into
      // 4294967295.
      if (output.name != connector || output.currentCrtc < 0) continue;
      const auto id = static_cast<uint32_t>(output.currentCrtc);
      const bool known = std::any_of(resources.crtcs.begin(), resources.crtcs.end(),
                                     [&](const Crtc& crtc) { return crtc.id == id; });
      // Mirrored connectors can share a CRTC, so an id already listed is not added again. Ids
      // absent from the CRTC list are left out.
      if (known && std::find(crtcs.begin(), crtcs.end(), id) == crtcs.end()) crtcs.push_back(id);
    }
  }
  return crtcs;
}

std::string LogicalName(const LogicalMonitor& logical) {
  std::string name;
  for (const std::string& connector : logical.connectors) name += (name.empty() ? "" : "+") + connector;
  return name;
}

uint64_t KeyOf(const std::string& name) {
  uint64_t hash = 0xcbf29ce484222325ull;
  // Taking bytes as unsigned keeps the key equal on platforms where char is signed, also for names
  // beyond ASCII.
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  // The reserved value is moved to its neighbour, so a real name cannot be taken for "no key".
  return hash == platform::kNoModeKey ? hash - 1 : hash;
}

double NormalRate(double rate) {
  const auto single = static_cast<float>(rate);
  // Infinities, NaN and values that are not exactly a float's are returned unchanged.
  if (!std::isfinite(rate) || static_cast<double>(single) != rate) return rate;
  // The shortest decimal that reads back as this float.
  char text[64];
  // to_chars writes no terminator, so one byte is held back for it. For 59.939998626708984 it
  // writes "59.94", which is then read back as a double.
  const auto written = std::to_chars(text, text + sizeof text - 1, single);
  if (written.ec != std::errc()) return rate;
  *written.ptr = '\0';
  return std::strtod(text, nullptr);
}

namespace {

// Odd transforms are the quarter turns, flipped or not: 1, 3, 5 and 7 swap width and height, while
// 2 or 6 keeps them.
bool Turned(uint32_t transform) { return transform % 2 == 1; }

}  // namespace

// A 2560x1440 mode at scale 1.5 gives 1707x960 in the logical layout, and 960x1707 with transform
// 1. In the physical layout the scale is ignored.
void LogicalSize(const Mode& mode, double scale, uint32_t transform, uint32_t layoutMode, int32_t* width,
                 int32_t* height) {
  int32_t w = mode.width;
  int32_t h = mode.height;
  if (layoutMode == kLayoutLogical && scale > 0.0) {
    // As mutter rounds a scaled logical monitor.
    w = static_cast<int32_t>(std::lround(w / scale));
    h = static_cast<int32_t>(std::lround(h / scale));
  }
  if (Turned(transform)) std::swap(w, h);
  *width = w;
  *height = h;
}

// Adding a half before the truncating cast rounds to the nearest entry: 0.5 gives 32767.5 + 0.5,
// so 32768.
std::vector<uint16_t> RampEntries(const std::vector<float>& channel) {
  std::vector<uint16_t> entries(channel.size());
  for (size_t k = 0; k < channel.size(); ++k) {
    const float fraction = channel[k];
    if (!(fraction > 0.0f))  // also NaN
      entries[k] = 0;
    else if (fraction >= 1.0f)
      entries[k] = 65535;
    else
      entries[k] = static_cast<uint16_t>(static_cast<double>(fraction) * 65535.0 + 0.5);
  }
  return entries;
}

platform::ModeDescription Describe(const Mode& mode) {
  platform::ModeDescription description;
  description.key = ModeKeyOf(mode);
  description.mode = platform::ModeValue::Integer(ModeNumberOf(mode));
  description.width = platform::ModeValue::Integer(mode.width);
  description.height = platform::ModeValue::Integer(mode.height);
  // Only the description carries the tidied rate; PlanSwitch compares rates as reported.
  description.refreshRate = platform::ModeValue::Float(NormalRate(mode.rate));
  // Mutter draws in 32-bit colour and offers no other depth.
  description.bitsPerPixel = platform::ModeValue::Integer(32);
  // The modes listed are those the monitor says it takes.
  description.flags.safe = true;
  description.flags.interlaced = mode.interlaced;
  // Mutter's own name, what a switch passes ("1280x720@59.940"); it gives
  // no timings.
  description.serverName = mode.id;
  return description;
}

// Keeps the order of state.logical, so an index means the same display in both. When it returns
// false the configuration is only partly filled and must not be sent.
bool CurrentConfiguration(const State& state, Configuration* configuration) {
  configuration->logical.clear();
  configuration->layoutMode = state.canChangeLayoutMode ? state.layoutMode : 0;
  for (const LogicalMonitor& logical : state.logical) {
    LogicalChoice choice;
    choice.x = logical.x;
    choice.y = logical.y;
    choice.scale = logical.scale;
    choice.transform = logical.transform;
    choice.primary = logical.primary;
    for (const std::string& connector : logical.connectors) {
      const Monitor* monitor = state.FindMonitor(connector);
      const Mode* mode = monitor != nullptr ? monitor->Current() : nullptr;
      if (mode == nullptr) return false;
      choice.monitors.push_back({connector, mode->id});
    }
    // Refusing an empty set lets PlanSwitch take the first monitor of each entry without checking.
    if (choice.monitors.empty()) return false;
    configuration->logical.push_back(std::move(choice));
  }
  return true;
}

platform::Result PlanSwitch(const State& state, size_t index, const std::string& modeId,
                            Configuration* configuration) {
  using platform::Status;
  if (index >= state.logical.size()) return Status::kUnknownDisplay;
  const LogicalMonitor& target = state.logical[index];
  if (target.connectors.empty()) return Status::kRefused;
  const Monitor* first = state.FindMonitor(target.connectors.front());
  if (first == nullptr) return Status::kRefused;
  const Mode* wanted = first->Find(modeId);
  if (wanted == nullptr) return Status::kOutOfRange;
  const Mode* now = first->Current();
  // Success here means that every connector has a monitor with a current mode, so the lookups
  // further down cannot give null.
  if (!CurrentConfiguration(state, configuration) || now == nullptr) return Status::kRefused;

  LogicalChoice& choice = configuration->logical[index];
  for (MonitorChoice& monitor : choice.monitors) {
    if (monitor.connector == first->connector) {
      monitor.mode = wanted->id;
      continue;
    }
    // A mirrored monitor shows the same size at the same rate.
    const Monitor* mirror = state.FindMonitor(monitor.connector);
    const Mode* same = nullptr;
    for (const Mode& mode : mirror->modes) {
      // Rates must be exactly equal, so a mirror offering 59.95 does not match a wanted 59.94.
      if (mode.width == wanted->width && mode.height == wanted->height && mode.rate == wanted->rate) {
        same = &mode;
        break;
      }
    }
    if (same == nullptr) return Status::kRefused;
    monitor.mode = same->id;
  }
  // An empty list of scales says nothing about the present one, which is then kept.
  if (std::find(wanted->scales.begin(), wanted->scales.end(), choice.scale) == wanted->scales.end() &&
      !wanted->scales.empty())
    choice.scale = wanted->preferredScale;

  int32_t oldWidth = 0, oldHeight = 0, newWidth = 0, newHeight = 0;
  LogicalSize(*now, target.scale, target.transform, state.layoutMode, &oldWidth, &oldHeight);
  // Uses choice.scale, which may just have changed, so this has to follow the scale's adjustment.
  LogicalSize(*wanted, choice.scale, target.transform, state.layoutMode, &newWidth, &newHeight);
  // What lies right of the switched monitor, beside it (in the rows it
  // covers before or after the switch), moves by the change of its width;
  // what lies below it, in the columns it covers, by the change of its
  // height.
  const int32_t right = target.x + oldWidth;
  const int32_t bottom = target.y + oldHeight;
  const int32_t rows = std::max(oldHeight, newHeight);
  const int32_t columns = std::max(oldWidth, newWidth);
  for (size_t i = 0; i < configuration->logical.size(); ++i) {
    if (i == index) continue;
    LogicalChoice& other = configuration->logical[i];
    int32_t width = 0, height = 0;
    const Monitor* shown = state.FindMonitor(other.monitors.front().connector);
    LogicalSize(*shown->Current(), other.scale, other.transform, state.layoutMode, &width, &height);
    // Switching a 1920x1080 display at 0,0 to 1280x720 at scale 1 puts right at 1920 and rows at
    // 1080. A neighbour at 1920,0 is beside it and moves by 1280 - 1920 = -640, to x 1280. It is
    // not under it, as 1920 is not less than the 1920 columns, so its y stays.
    const bool beside = other.y < target.y + rows && other.y + height > target.y;
    const bool under = other.x < target.x + columns && other.x + width > target.x;
    const int32_t x = other.x, y = other.y;
    if (x >= right && beside) other.x += newWidth - oldWidth;
    if (y >= bottom && under) other.y += newHeight - oldHeight;
  }
  return Status::kOk;
}

}  // namespace qjv::gnome
