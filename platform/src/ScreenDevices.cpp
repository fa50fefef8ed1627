// Screen-device records for the displays of the display server. Each
// display keeps one record for the life of the process, so a handle compares
// equal to itself across walks; its rectangle is refreshed whenever the
// record is handed out, and by the display core whenever the backend's
// generation moves (so a handle kept from an earlier walk shows a screen
// moved by anybody).
#include "ScreenDevices.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "DisplayCore.h"
#include "DisplayServer.h"

namespace qjv::platform {
namespace {

// gdFlags bits of a screen device.
constexpr SInt16 kScreenDevice = 1 << 13;
constexpr SInt16 kMainScreen = 1 << 11;
constexpr SInt16 kScreenActive = static_cast<SInt16>(1 << 15);
constexpr SInt16 kDirectDevice = 2;  // gdType

struct DeviceRecord {
  GDevice device;
  GDPtr master;         // the handle points here
  size_t position = 0;  // where in the display list it was last handed out
};

std::mutex& DevicesLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
// By display identifier; never freed: handles may be kept anywhere.
std::map<uint32_t, DeviceRecord*>& Devices() {
  static auto* devices = new std::map<uint32_t, DeviceRecord*>;
  return *devices;
}

SInt16 Clamp16(int64_t value) { return static_cast<SInt16>(std::clamp<int64_t>(value, SHRT_MIN, SHRT_MAX)); }

DeviceRecord* RecordFor(uint32_t id) {
  DeviceRecord*& record = Devices()[id];
  if (record == nullptr) {
    record = new DeviceRecord;
    std::memset(&record->device, 0, sizeof record->device);
    record->master = &record->device;
    record->device.gdType = kDirectDevice;
    record->device.gdID = Clamp16(id);
  }
  return record;
}

// The display's handle with its record brought up to date.
GDHandle Handout(const std::vector<DisplayEntry>& list, size_t index) {
  const DisplayEntry& display = list[index];
  DeviceRecord* record = RecordFor(display.id);
  GDevice& device = record->device;
  // The table itself: the core's functions observe the generation, which may
  // refresh these records, and this runs under their lock.
  const Backend& backend = Server();
  DisplayBounds bounds;
  if (!backend.bounds(backend.context, display.id, &bounds)) bounds = DisplayBounds{};
  device.gdRect.top = Clamp16(bounds.y);
  device.gdRect.left = Clamp16(bounds.x);
  device.gdRect.bottom = Clamp16(static_cast<int64_t>(bounds.y) + bounds.height);
  device.gdRect.right = Clamp16(static_cast<int64_t>(bounds.x) + bounds.width);
  device.gdFlags = static_cast<SInt16>(kScreenDevice | (display.active ? kScreenActive : 0) |
                                       (display.main ? kMainScreen : 0));
  device.gdRefNum = Clamp16(static_cast<int64_t>(index) + 1);
  record->position = index;
  device.gdNextGD = index + 1 < list.size() ? &RecordFor(list[index + 1].id)->master : nullptr;
  return &record->master;
}

// The first listed display from `start` on, active ones only when asked.
GDHandle FirstFrom(const std::vector<DisplayEntry>& list, size_t start, bool activeOnly) {
  for (size_t i = start; i < list.size(); ++i)
    if (!activeOnly || list[i].active) return Handout(list, i);
  return nullptr;
}

// The device list, after the core has seen the latest generation.
std::vector<DisplayEntry> Displays() {
  std::vector<DisplayEntry> list;
  core::Displays(&list);
  return list;
}

}  // namespace

GDHandle FirstScreenDevice(bool activeOnly) {
  const std::vector<DisplayEntry> list = Displays();
  std::lock_guard<std::mutex> guard(DevicesLock());
  return FirstFrom(list, 0, activeOnly);
}

GDHandle NextScreenDevice(GDHandle device, bool activeOnly) {
  if (device == nullptr) return nullptr;
  const std::vector<DisplayEntry> list = Displays();
  std::lock_guard<std::mutex> guard(DevicesLock());
  for (const auto& [id, record] : Devices()) {
    if (&record->master != device) continue;
    // The walk goes on from the position the device was handed out at, so
    // every step moves forward in the list and a walk ends after at most as
    // many steps as there are displays. A list that changed since then is
    // searched for the display instead.
    size_t at = record->position;
    if (at >= list.size() || list[at].id != id) {
      at = 0;
      while (at < list.size() && list[at].id != id) ++at;
      if (at == list.size()) return nullptr;
    }
    return FirstFrom(list, at + 1, activeOnly);
  }
  return nullptr;
}

GDHandle MainDevice() {
  const std::vector<DisplayEntry> list = Displays();
  std::lock_guard<std::mutex> guard(DevicesLock());
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].main) return Handout(list, i);
  return nullptr;
}

void RefreshScreenDevices() {
  std::vector<DisplayEntry> list;
  core::MirrorSetList(&list);
  std::lock_guard<std::mutex> guard(DevicesLock());
  for (size_t i = 0; i < list.size(); ++i)
    if (Devices().count(list[i].id) != 0) Handout(list, i);
}

void HideCursor() { core::HideCursor(); }

void ShowCursor() { core::ShowCursor(); }

}  // namespace qjv::platform
