// Puts a journal's layout and ramps back on an X server.
#include "x11_restore.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "GammaResample.h"
#include "x11_calc.h"
#include "x11_switch.h"

namespace qjv::x11 {
namespace {

using nlohmann::json;
using platform::journal::Journal;
using platform::journal::Layout;
using platform::journal::Placement;

// Bounds on what a record may describe, so a damaged one cannot make the
// reader allocate without limit.
constexpr size_t kMaxEntries = 1024;
constexpr size_t kMaxOutputs = 64;

// Loads the flag afresh on each call, so a connection lost between two steps is noticed before the
// next request goes out.
bool Dead(Connection* connection) { return connection->dead.load(); }

// The root window's property that names the server's run: the first mark
// appended to it. Two programs marking at once both append and both take the
// first.
constexpr const char* kRunProperty = "_QJV_SERVER_RUN";
constexpr size_t kRunLength = 32;

// The property's atom, made when the server has none yet.
xcb_atom_t RunAtom(Connection* connection) {
  if (Dead(connection)) return XCB_NONE;
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection->xcb,
      xcb_intern_atom(connection->xcb, 0, static_cast<uint16_t>(std::strlen(kRunProperty)), kRunProperty), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
  std::free(reply);
  Broken(connection);
  return atom;
}

xcb_get_property_cookie_t AskRun(Connection* connection, xcb_window_t root, xcb_atom_t property) {
  return xcb_get_property(connection->xcb, 0, root, property, XCB_ATOM_STRING, 0, kRunLength / 4);
}

bool TakeRun(Connection* connection, xcb_get_property_cookie_t asked, std::string* run) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(connection->xcb, asked, nullptr);
  Broken(connection);
  if (reply == nullptr) return false;
  const auto length = static_cast<size_t>(xcb_get_property_value_length(reply));
  const bool found = reply->type == XCB_ATOM_STRING && reply->format == 8 && length >= kRunLength;
  if (found) run->assign(static_cast<const char*>(xcb_get_property_value(reply)), kRunLength);
  std::free(reply);
  return found;
}

bool ReadRun(Connection* connection, xcb_window_t root, std::string* run) {
  const xcb_atom_t property = RunAtom(connection);
  if (property == XCB_NONE || Dead(connection)) return false;
  return TakeRun(connection, AskRun(connection, root, property), run);
}

bool ReadResources(Connection* connection, xcb_window_t root, ScreenResources* resources) {
  if (Dead(connection)) return false;
  return TakeResources(connection, AskResources(connection, root, true), resources);
}

// A mode's timing as the blob keeps it: everything that makes two modes the
// same on any server, whatever id each server gave it.
struct SavedMode {
  uint64_t id = 0;
  std::string name;
  uint32_t width = 0, height = 0;
  uint64_t clock = 0;
  uint32_t hSyncStart = 0, hSyncEnd = 0, hTotal = 0, hSkew = 0;
  uint32_t vSyncStart = 0, vSyncEnd = 0, vTotal = 0;
  uint64_t flags = 0;
};

struct SavedCrtc {
  uint64_t crtc = 0;
  std::vector<uint64_t> outputs;
  std::vector<std::string> outputNames;
};

// The blob: what putting a layout back needs beyond the core's placements.
struct Record {
  int32_t width = 0, height = 0;
  int32_t widthMM = 0, heightMM = 0;
  std::vector<SavedCrtc> crtcs;  // the CRTCs that were on
  std::vector<SavedMode> modes;  // the modes they showed
};

SavedMode SaveMode(const ModeInfo& info) {
  SavedMode mode;
  mode.id = info.id;
  mode.name = info.name;
  mode.width = info.width;
  mode.height = info.height;
  mode.clock = info.dotClock;
  mode.hSyncStart = info.hSyncStart;
  mode.hSyncEnd = info.hSyncEnd;
  mode.hTotal = info.hTotal;
  mode.hSkew = info.hSkew;
  mode.vSyncStart = info.vSyncStart;
  mode.vSyncEnd = info.vSyncEnd;
  mode.vTotal = info.vTotal;
  mode.flags = info.modeFlags;
  return mode;
}

bool SameTiming(const SavedMode& saved, const ModeInfo& info) {
  return saved.width == info.width && saved.height == info.height && saved.clock == info.dotClock &&
         saved.hSyncStart == info.hSyncStart && saved.hSyncEnd == info.hSyncEnd && saved.hTotal == info.hTotal &&
         saved.hSkew == info.hSkew && saved.vSyncStart == info.vSyncStart && saved.vSyncEnd == info.vSyncEnd &&
         saved.vTotal == info.vTotal && saved.flags == info.modeFlags;
}

// Written as text, not built as a JSON tree: building and destroying a tree
// allocates where a failure ends the process (a destructor). Compact, the
// keys in sorted order, as a JSON library writes them.
std::string WriteRecord(const Record& record) {
  std::string out;
  auto text = [&out](const std::string& value) { out += json(value).dump(); };
  auto number = [&out](auto value) { out += std::to_string(value); };
  auto key = [&out](const char* name) {
    if (out.back() != '{') out += ',';
    out += '"';
    out += name;
    out += "\":";
  };
  out += "{";
  key("crtcs");
  out += "[";
  for (const SavedCrtc& crtc : record.crtcs) {
    if (out.back() != '[') out += ',';
    out += "{";
    key("crtc");
    number(crtc.crtc);
    key("output_names");
    out += "[";
    for (size_t k = 0; k < crtc.outputNames.size(); ++k) {
      if (k > 0) out += ',';
      text(crtc.outputNames[k]);
    }
    out += "]";
    key("outputs");
    out += "[";
    for (size_t k = 0; k < crtc.outputs.size(); ++k) {
      if (k > 0) out += ',';
      number(crtc.outputs[k]);
    }
    out += "]}";
  }
  out += "]";
  key("height");
  number(record.height);
  key("height_mm");
  number(record.heightMM);
  key("modes");
  out += "[";
  for (const SavedMode& mode : record.modes) {
    if (out.back() != '[') out += ',';
    out += "{";
    key("clock");
    number(mode.clock);
    key("flags");
    number(mode.flags);
    key("h_skew");
    number(mode.hSkew);
    key("h_sync_end");
    number(mode.hSyncEnd);
    key("h_sync_start");
    number(mode.hSyncStart);
    key("h_total");
    number(mode.hTotal);
    key("height");
    number(mode.height);
    key("id");
    number(mode.id);
    key("name");
    text(mode.name);
    key("v_sync_end");
    number(mode.vSyncEnd);
    key("v_sync_start");
    number(mode.vSyncStart);
    key("v_total");
    number(mode.vTotal);
    key("width");
    number(mode.width);
    out += "}";
  }
  out += "]";
  key("width");
  number(record.width);
  key("width_mm");
  number(record.widthMM);
  out += "}";
  return out;
}

// Strict reading: anything but what WriteRecord writes is a damaged record.
struct Damaged : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const json& Field(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) throw Damaged(std::string("\"") + key + "\" is missing");
  return *found;
}

void Only(const json& object, std::initializer_list<const char*> keys, const char* what) {
  if (!object.is_object()) throw Damaged(std::string(what) + " is not an object");
  for (const auto& item : object.items())
    if (std::none_of(keys.begin(), keys.end(), [&](const char* key) { return item.key() == key; }))
      throw Damaged(std::string(what) + " has an unknown key \"" + item.key() + "\"");
}

uint64_t Number(const json& value, uint64_t high, const char* what) {
  if (!value.is_number_unsigned() || value.get<uint64_t>() > high)
    throw Damaged(std::string(what) + " is not a whole number in range");
  return value.get<uint64_t>();
}

const json& List(const json& value, size_t limit, const char* what) {
  if (!value.is_array() || value.size() > limit) throw Damaged(std::string(what) + " is not a list of its size");
  return value;
}

Record ReadRecord(const platform::journal::Blob& blob) {
  if (blob.version != kRecordVersion)
    throw Damaged("of version " + std::to_string(blob.version) + ", and this qjv reads version " +
                  std::to_string(kRecordVersion));
  json document;
  try {
    document = json::parse(blob.data);
  } catch (const json::exception&) {
    throw Damaged("not valid JSON");
  }
  Only(document, {"width", "height", "width_mm", "height_mm", "crtcs", "modes"}, "the record");
  Record record;
  record.width = static_cast<int32_t>(Number(Field(document, "width"), 65535, "width"));
  record.height = static_cast<int32_t>(Number(Field(document, "height"), 65535, "height"));
  record.widthMM = static_cast<int32_t>(Number(Field(document, "width_mm"), INT32_MAX, "width_mm"));
  record.heightMM = static_cast<int32_t>(Number(Field(document, "height_mm"), INT32_MAX, "height_mm"));
  for (const json& item : List(Field(document, "crtcs"), kMaxEntries, "crtcs")) {
    Only(item, {"crtc", "outputs", "output_names"}, "a CRTC");
    SavedCrtc crtc;
    crtc.crtc = Number(Field(item, "crtc"), UINT32_MAX, "crtc");
    const json& outputs = List(Field(item, "outputs"), kMaxOutputs, "outputs");
    const json& names = List(Field(item, "output_names"), kMaxOutputs, "output_names");
    if (outputs.empty() || names.size() != outputs.size()) throw Damaged("a CRTC's outputs and names do not agree");
    for (size_t k = 0; k < outputs.size(); ++k) {
      crtc.outputs.push_back(Number(outputs[k], UINT32_MAX, "an output"));
      if (!names[k].is_string()) throw Damaged("an output name is not a string");
      crtc.outputNames.push_back(names[k].get<std::string>());
    }
    record.crtcs.push_back(std::move(crtc));
  }
  for (const json& item : List(Field(document, "modes"), kMaxEntries, "modes")) {
    Only(item,
         {"id", "name", "width", "height", "clock", "h_sync_start", "h_sync_end", "h_total", "h_skew", "v_sync_start",
          "v_sync_end", "v_total", "flags"},
         "a mode");
    SavedMode mode;
    mode.id = Number(Field(item, "id"), UINT32_MAX, "id");
    if (!Field(item, "name").is_string()) throw Damaged("a mode name is not a string");
    mode.name = Field(item, "name").get<std::string>();
    auto u32 = [&](const char* key) { return static_cast<uint32_t>(Number(Field(item, key), UINT32_MAX, key)); };
    mode.width = u32("width");
    mode.height = u32("height");
    mode.clock = Number(Field(item, "clock"), UINT32_MAX, "clock");
    mode.hSyncStart = u32("h_sync_start");
    mode.hSyncEnd = u32("h_sync_end");
    mode.hTotal = u32("h_total");
    mode.hSkew = u32("h_skew");
    mode.vSyncStart = u32("v_sync_start");
    mode.vSyncEnd = u32("v_sync_end");
    mode.vTotal = u32("v_total");
    mode.flags = Number(Field(item, "flags"), UINT32_MAX, "flags");
    record.modes.push_back(std::move(mode));
  }
  return record;
}

const SavedCrtc* CrtcOf(const Record& record, uint64_t xid) {
  for (const SavedCrtc& crtc : record.crtcs)
    if (crtc.crtc == xid) return &crtc;
  return nullptr;
}

const SavedMode* ModeOf(const Record& record, uint64_t id) {
  for (const SavedMode& mode : record.modes)
    if (mode.id == id) return &mode;
  return nullptr;
}

// The record, checked against the placements: every display that was on has
// its outputs and its mode's timing.
Record CheckedRecord(const Layout& layout) {
  Record record = ReadRecord(layout.blob);
  for (const Placement& display : layout.displays) {
    if (!display.on) continue;
    if (CrtcOf(record, display.key) == nullptr) throw Damaged("a CRTC that was on has no outputs");
    if (ModeOf(record, display.mode) == nullptr) throw Damaged("a mode shown has no timing");
  }
  return record;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    // Empty names leave no stray comma: "HDMI-1", "" and "DP-1" give "HDMI-1,DP-1".
    if (name.empty()) continue;
    if (!out.empty()) out += ",";
    out += name;
  }
  return out;
}

std::string Hex(uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

// How a saved display is named in messages: its outputs, else its CRTC.
std::string Shown(const Placement& display) {
  return display.name.empty() ? "CRTC " + Hex(display.key) : display.name;
}

// A CRTC as the server has it now.
struct CrtcNow {
  CrtcConfig config;
  bool on = false;
};

// Every CRTC of the resources: the requests go out together and the
// replies are read after, one round trip for all (a server may have 16 or
// more). False when one cannot be read.
bool ReadCrtcs(Connection* connection, const ScreenResources& resources, std::vector<CrtcNow>* crtcs) {
  crtcs->clear();
  if (Dead(connection)) return false;
  xcb_connection_t* xcb = connection->xcb;
  std::vector<xcb_randr_get_crtc_info_cookie_t> cookies;
  cookies.reserve(resources.crtcs.size());
  for (RRCrtc crtc : resources.crtcs) cookies.push_back(xcb_randr_get_crtc_info(xcb, crtc, resources.configTimestamp));
  bool ok = true;
  for (size_t i = 0; i < resources.crtcs.size(); ++i) {
    // Every reply is taken, also after a failure, so none is left queued.
    xcb_generic_error_t* error = nullptr;
    xcb_randr_get_crtc_info_reply_t* info = xcb_randr_get_crtc_info_reply(xcb, cookies[i], &error);
    std::free(error);
    if (info == nullptr) {
      ok = false;
      continue;
    }
    if (ok) {
      CrtcNow now;
      now.config.xid = resources.crtcs[i];
      now.config.x = info->x;
      now.config.y = info->y;
      now.config.width = info->width;
      now.config.height = info->height;
      now.config.mode = info->mode;
      now.config.rotation = info->rotation;
      const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(info);
      now.config.outputs.assign(outputs, outputs + xcb_randr_get_crtc_info_outputs_length(info));
      now.on = info->mode != None && info->num_outputs > 0;
      crtcs->push_back(std::move(now));
    }
    std::free(info);
  }
  Broken(connection);
  return ok && !Dead(connection);
}

// The names of these outputs, asked together. False when one cannot be read.
bool OutputNames(Connection* connection, const ScreenResources& resources, const std::vector<RROutput>& outputs,
                 std::map<RROutput, std::string>* names) {
  if (Dead(connection)) return false;
  xcb_connection_t* xcb = connection->xcb;
  std::vector<xcb_randr_get_output_info_cookie_t> cookies;
  cookies.reserve(outputs.size());
  for (RROutput output : outputs) cookies.push_back(xcb_randr_get_output_info(xcb, output, resources.configTimestamp));
  bool ok = true;
  for (size_t i = 0; i < outputs.size(); ++i) {
    xcb_generic_error_t* error = nullptr;
    xcb_randr_get_output_info_reply_t* info = xcb_randr_get_output_info_reply(xcb, cookies[i], &error);
    std::free(error);
    if (info == nullptr) {
      ok = false;
      continue;
    }
    (*names)[outputs[i]].assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info)),
                                static_cast<size_t>(xcb_randr_get_output_info_name_length(info)));
    std::free(info);
  }
  Broken(connection);
  return ok && !Dead(connection);
}

const ModeInfo* FindMode(const ScreenResources& resources, RRMode id) {
  for (const ModeInfo& mode : resources.modes)
    if (mode.id == id) return &mode;
  return nullptr;
}

// The server's mode for a saved one: the same id with the same timing, else
// the mode with its timing (the same name first). None when the server has
// no such mode now.
const ModeInfo* MatchMode(const ScreenResources& resources, const SavedMode& saved) {
  const ModeInfo* same = FindMode(resources, static_cast<RRMode>(saved.id));
  if (same != nullptr && SameTiming(saved, *same)) return same;
  const ModeInfo* timed = nullptr;
  for (const ModeInfo& info : resources.modes) {
    if (!SameTiming(saved, info)) continue;
    if (info.name == saved.name) return &info;
    if (timed == nullptr) timed = &info;
  }
  return timed;
}

std::string ModeName(const SavedMode& mode) { return std::to_string(mode.width) + "x" + std::to_string(mode.height); }

bool Matches(const CrtcNow& now, const CrtcConfig& target) {
  const bool targetOn = target.mode != None && !target.outputs.empty();
  if (!targetOn) return !now.on;
  return now.on && now.config.mode == target.mode && now.config.x == target.x && now.config.y == target.y &&
         now.config.rotation == target.rotation && now.config.outputs == target.outputs;
}

// The layout back under a grab, planned and applied as a mode switch is.
void RestoreLayout(Connection* connection, xcb_window_t root, const Layout& layout, const Record& record,
                   const std::vector<uint64_t>& switched, RestoreReport* report) {
  Grab grab(connection);
  // The allowed sizes are asked with the resources: one round trip.
  const ResourcesAsked asked = AskResources(connection, root, true);
  const xcb_randr_get_screen_size_range_cookie_t rangeAsked = xcb_randr_get_screen_size_range(connection->xcb, root);
  ScreenResources resources;
  std::vector<CrtcNow> crtcs;
  const bool read = TakeResources(connection, asked, &resources);
  xcb_randr_get_screen_size_range_reply_t* range =
      Dead(connection) ? nullptr : xcb_randr_get_screen_size_range_reply(connection->xcb, rangeAsked, nullptr);
  if (!read || !ReadCrtcs(connection, resources, &crtcs)) {
    report->failed.push_back("the server's CRTCs could not be read; the layout was not put back");
    std::free(range);
    return;
  }
  auto nowOf = [&](uint64_t xid) -> const CrtcNow* {
    for (const CrtcNow& now : crtcs)
      if (now.config.xid == xid) return &now;
    return nullptr;
  };
  std::vector<CrtcConfig> active;
  for (const CrtcNow& now : crtcs)
    if (now.on) active.push_back(now.config);
  // Only the CRTCs the program switched go back; another client's changes
  // to the others since (a move, an output turned off) stay.
  std::vector<CrtcConfig> targets;
  std::vector<std::pair<std::string, std::string>> lines;  // each target's name and what it says once applied
  bool othersAsSaved = true;
  for (const CrtcNow& now : crtcs) {
    const bool saved = std::any_of(layout.displays.begin(), layout.displays.end(),
                                   [&](const Placement& p) { return p.key == now.config.xid; });
    if (!saved && now.on) othersAsSaved = false;  // a CRTC that is new and on
  }
  for (const Placement& placement : layout.displays) {
    const CrtcNow* now = nowOf(placement.key);
    const bool ours = std::find(switched.begin(), switched.end(), placement.key) != switched.end();
    CrtcConfig target;
    target.xid = static_cast<RRCrtc>(placement.key);
    std::string what = "turned off again";
    if (placement.on) {
      const SavedCrtc& saved = *CrtcOf(record, placement.key);
      const SavedMode& mode = *ModeOf(record, placement.mode);
      target.x = placement.x;
      target.y = placement.y;
      target.rotation = RotationOf(placement.transform);
      target.outputs.assign(saved.outputs.begin(), saved.outputs.end());
      what = "mode " + ModeName(mode) + " at +" + std::to_string(placement.x) + "+" + std::to_string(placement.y) +
             " put back";
      if (const ModeInfo* info = MatchMode(resources, mode)) {
        const ModeTiming timing = TimingOf(*info);
        target.mode = info->id;
        RotatedSize(timing, target.rotation, &target.width, &target.height);
      } else {
        if (ours)
          report->failed.push_back(Shown(placement) + ": the server no longer has its mode " + ModeName(mode) +
                                   "; not put back");
        else
          othersAsSaved = false;
        continue;
      }
    }
    if (now == nullptr) {
      if (ours) report->failed.push_back(Shown(placement) + ": its CRTC is gone; not put back");
      continue;
    }
    if (!ours) {
      if (!Matches(*now, target)) othersAsSaved = false;
      continue;
    }
    if (Matches(*now, target)) {
      report->done.push_back(Shown(placement) + ": mode as it was already");
      continue;
    }
    targets.push_back(target);
    lines.emplace_back(Shown(placement), what);
  }
  // The screen takes its old size when everything else is as it was;
  // otherwise the bounding box of the CRTCs, as xrandr would make it. A size
  // someone else chose is left alone unless a CRTC of ours changes.
  int maxWidth = 0, maxHeight = 0;
  ScreenSizes sizes;
  sizes.width = connection->width;
  sizes.height = connection->height;
  sizes.widthMM = connection->widthMM;
  sizes.heightMM = connection->heightMM;
  if (range != nullptr) {
    sizes.minWidth = range->min_width;
    sizes.minHeight = range->min_height;
    sizes.maxWidth = maxWidth = range->max_width;
    sizes.maxHeight = maxHeight = range->max_height;
  } else {
    sizes.maxWidth = sizes.maxHeight = 32767;
  }
  std::free(range);
  const ScreenSize old{record.width, record.height, record.widthMM, record.heightMM};
  if (!targets.empty() || othersAsSaved) {
    SwitchPlan plan;
    const platform::Result planned = PlanLayout(active, targets, sizes, othersAsSaved ? &old : nullptr, &plan);
    if (!planned.ok()) {
      report->failed.push_back("the layout needs a screen larger than the server allows (" + std::to_string(maxWidth) +
                               "x" + std::to_string(maxHeight) + "); it was not put back");
    } else if (!plan.disable.empty() || plan.resize || !plan.set.empty()) {
      ServerSteps server{connection, root, &resources};
      if (ApplySwitch(plan, StepsOn(&server)).ok()) {
        if (plan.resize)
          report->done.push_back("screen size " + std::to_string(plan.width) + "x" + std::to_string(plan.height) +
                                 (othersAsSaved && plan.width == old.width && plan.height == old.height
                                      ? " put back"
                                      : " set around the screens"));
        for (const auto& [name, what] : lines) report->done.push_back(name + ": " + what);
      } else {
        for (const auto& [name, what] : lines)
          report->failed.push_back(name + ": the server refused the layout put back; left as it was");
        if (lines.empty()) report->failed.push_back("the server refused the screen size put back");
      }
    }
  }
}

// Every ramp the program changed, in three round trips however many there
// are: the sizes and the ramps now are asked together, then the ramps that
// differ are set together, then their checks are read.
void RestoreRamps(Connection* connection, const Journal& journal, RestoreReport* report) {
  struct Ramp {
    const platform::journal::Screen* screen = nullptr;
    std::string name;
    xcb_randr_get_crtc_gamma_size_cookie_t sizeAsked{};
    xcb_randr_get_crtc_gamma_cookie_t nowAsked{};
    uint32_t count = 0;
    bool setting = false;
    xcb_void_cookie_t set{};
    std::string failure;  // when it is not set
  };
  std::vector<Ramp> ramps;
  if (Dead(connection)) return;
  for (const auto& screen : journal.screens) {
    if (!screen.gammaChanged || !screen.hasRamp) continue;
    Ramp ramp;
    ramp.screen = &screen;
    ramp.name = screen.name.empty() ? "CRTC " + Hex(screen.key) : screen.name;
    const auto crtc = static_cast<RRCrtc>(screen.key);
    ramp.sizeAsked = xcb_randr_get_crtc_gamma_size(connection->xcb, crtc);
    ramp.nowAsked = xcb_randr_get_crtc_gamma(connection->xcb, crtc);
    ramps.push_back(std::move(ramp));
  }
  std::vector<uint16_t> entries;
  size_t reached = 0;  // the ramps whose replies were read before the connection was lost
  for (Ramp& ramp : ramps) {
    xcb_randr_get_crtc_gamma_size_reply_t* sizeReply =
        xcb_randr_get_crtc_gamma_size_reply(connection->xcb, ramp.sizeAsked, nullptr);
    xcb_randr_get_crtc_gamma_reply_t* now = xcb_randr_get_crtc_gamma_reply(connection->xcb, ramp.nowAsked, nullptr);
    if (Broken(connection)) {
      std::free(sizeReply);
      std::free(now);
      break;
    }
    ++reached;
    const int size = sizeReply != nullptr ? sizeReply->size : 0;
    std::free(sizeReply);
    if (size <= 0) {
      ramp.failure = ramp.name + ": its CRTC has no gamma ramp now; the ramp was not put back";
      std::free(now);
      continue;
    }
    // At the size it was saved at, entry for entry; a CRTC whose size has
    // changed since gets the saved ramp stretched to its own.
    const auto count = static_cast<uint32_t>(size);
    const platform::journal::Screen& screen = *ramp.screen;
    const auto saved = static_cast<uint32_t>(screen.ramp.red.size());
    entries.resize(size_t{count} * 3);
    auto fill = [count, saved](const std::vector<float>& from, uint16_t* to) {
      std::vector<float> resampled;
      const std::vector<float>* values = &from;
      if (saved != count) {
        resampled.resize(count);
        platform::ResampleChannel(from.data(), saved, resampled.data(), count);
        values = &resampled;
      }
      for (uint32_t k = 0; k < count; ++k) to[k] = RampEntry((*values)[k]);
    };
    uint16_t* red = entries.data();
    uint16_t* green = red + count;
    uint16_t* blue = green + count;
    fill(screen.ramp.red, red);
    fill(screen.ramp.green, green);
    fill(screen.ramp.blue, blue);
    // A CRTC that shows the ramp already needs nothing (a change of the
    // program's that the server refused left it so).
    bool same = false;
    if (now != nullptr) {
      const size_t bytes = count * sizeof(uint16_t);
      same = now->size == size && xcb_randr_get_crtc_gamma_red_length(now) == size &&
             std::memcmp(xcb_randr_get_crtc_gamma_red(now), red, bytes) == 0 &&
             std::memcmp(xcb_randr_get_crtc_gamma_green(now), green, bytes) == 0 &&
             std::memcmp(xcb_randr_get_crtc_gamma_blue(now), blue, bytes) == 0;
      std::free(now);
    }
    if (same) continue;
    ramp.count = count;
    ramp.setting = true;
    ramp.set = xcb_randr_set_crtc_gamma_checked(connection->xcb, static_cast<RRCrtc>(screen.key),
                                                static_cast<uint16_t>(count), red, green, blue);
  }
  ClearError(connection);
  for (size_t i = 0; i < reached; ++i) {
    Ramp& ramp = ramps[i];
    if (!ramp.failure.empty()) {
      report->failed.push_back(ramp.failure);
      continue;
    }
    if (!ramp.setting) continue;
    if (Dead(connection)) break;
    if (TakeError(connection, ramp.set) != 0) {
      if (Dead(connection)) break;
      report->failed.push_back(ramp.name + ": the server refused the ramp");
    } else {
      report->done.push_back(ramp.name + ": gamma ramp put back (" + std::to_string(ramp.count) + " entries)");
    }
  }
}

}  // namespace

uint32_t TransformOf(Rotation rotation) {
  uint32_t turn = 0;
  if (rotation & RR_Rotate_90) turn = 1;
  if (rotation & RR_Rotate_180) turn = 2;
  if (rotation & RR_Rotate_270) turn = 3;
  bool flipped = (rotation & RR_Reflect_X) != 0;
  // A picture flipped top to bottom is one flipped left to right and turned
  // half way round.
  if (rotation & RR_Reflect_Y) {
    flipped = !flipped;
    turn = (turn + 2) % 4;
  }
  return turn + (flipped ? platform::journal::kTransformFlipped : 0);
}

Rotation RotationOf(uint32_t transform) {
  static const Rotation turns[] = {RR_Rotate_0, RR_Rotate_90, RR_Rotate_180, RR_Rotate_270};
  Rotation rotation = turns[transform & 3];
  if (transform & platform::journal::kTransformFlipped) rotation |= RR_Reflect_X;
  return rotation;
}

bool MarkRun(Connection* connection, xcb_window_t root, std::string* run) {
  const xcb_atom_t property = RunAtom(connection);
  if (property == XCB_NONE || Dead(connection)) return false;
  if (TakeRun(connection, AskRun(connection, root, property), run)) return true;
  unsigned char bytes[kRunLength / 2];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string mark;
  for (unsigned char byte : bytes) {
    mark += digits[byte >> 4];
    mark += digits[byte & 15];
  }
  // Appended, and read back in the same round trip.
  ClearError(connection);
  const xcb_void_cookie_t appended =
      xcb_change_property_checked(connection->xcb, XCB_PROP_MODE_APPEND, root, property, XCB_ATOM_STRING, 8,
                                  static_cast<uint32_t>(mark.size()), mark.data());
  const xcb_get_property_cookie_t readBack = AskRun(connection, root, property);
  if (TakeError(connection, appended) != 0) {
    if (!Dead(connection)) xcb_discard_reply(connection->xcb, readBack.sequence);
    return false;
  }
  return TakeRun(connection, readBack, run);
}

std::string ServerIdentity(const char* displayName) {
  std::string name = DisplayNameOf(displayName);
  // ":20.0" and ":20" are one server.
  const size_t colon = name.rfind(':');
  const size_t dot = name.rfind('.');
  if (colon != std::string::npos && dot != std::string::npos && dot > colon) name.erase(dot);
  return name;
}

bool ReadLayout(Connection* connection, xcb_window_t root, Layout* layout) {
  ScreenResources resources;
  if (!ReadResources(connection, root, &resources)) return false;
  Record record;
  record.width = connection->width;
  record.height = connection->height;
  record.widthMM = connection->widthMM;
  record.heightMM = connection->heightMM;
  std::vector<CrtcNow> crtcs;
  bool ok = ReadCrtcs(connection, resources, &crtcs);
  std::vector<RROutput> shown;
  for (const CrtcNow& now : crtcs)
    if (now.on) shown.insert(shown.end(), now.config.outputs.begin(), now.config.outputs.end());
  std::map<RROutput, std::string> names;
  if (ok) ok = OutputNames(connection, resources, shown, &names);
  Layout read;
  for (size_t i = 0; ok && i < crtcs.size(); ++i) {
    const CrtcNow& now = crtcs[i];
    Placement placement;
    placement.key = now.config.xid;
    placement.on = now.on;
    if (now.on) {
      const ModeInfo* mode = FindMode(resources, now.config.mode);
      if (mode == nullptr) {
        ok = false;
        break;
      }
      placement.mode = now.config.mode;
      placement.x = now.config.x;
      placement.y = now.config.y;
      placement.transform = TransformOf(now.config.rotation);
      SavedCrtc saved;
      saved.crtc = now.config.xid;
      for (RROutput output : now.config.outputs) {
        saved.outputs.push_back(output);
        saved.outputNames.push_back(names[output]);
      }
      placement.name = Joined(saved.outputNames);
      record.crtcs.push_back(std::move(saved));
      if (ModeOf(record, mode->id) == nullptr) record.modes.push_back(SaveMode(*mode));
    }
    read.displays.push_back(std::move(placement));
  }
  if (!ok || Dead(connection)) return false;
  read.blob.version = kRecordVersion;
  read.blob.data = WriteRecord(record);
  *layout = std::move(read);
  return true;
}

bool CheckLayout(const Layout& layout, std::string* problem) {
  try {
    CheckedRecord(layout);
    return true;
  } catch (const std::exception& error) {
    *problem = error.what();
    return false;
  }
}

void Restore(Connection* connection, xcb_window_t root, const Journal& journal, RestoreReport* report) {
  // A server started since under the same name is another server: its
  // CRTCs, modes and outputs are not the ones the journal names.
  std::string run;
  if (journal.instance.empty() || !ReadRun(connection, root, &run) || run != journal.instance) {
    report->failed.push_back("the journal is of an earlier run of X display " + journal.server +
                             " (the server has been started again since); it is kept and not applied");
    return;
  }
  Record record;
  if (journal.layout) {
    try {
      record = CheckedRecord(*journal.layout);
    } catch (const std::exception& error) {
      report->failed.push_back(std::string("the journal's X11 record is damaged (") + error.what() +
                               "); nothing was put back");
      return;
    }
  }
  std::vector<uint64_t> switched;
  for (const auto& screen : journal.screens)
    if (screen.modeChanged) switched.push_back(screen.key);
  if (journal.layout) RestoreLayout(connection, root, *journal.layout, record, switched, report);
  RestoreRamps(connection, journal, report);
  if (Dead(connection)) report->failed.push_back("lost the connection to X display " + connection->name);
}

bool RestoreOnOwnConnection(const Journal& journal, RestoreReport* report) {
  // A record this backend cannot read is refused before the server is asked.
  std::string problem;
  if (journal.layout && !CheckLayout(*journal.layout, &problem)) {
    report->failed.push_back("the journal's X11 record is damaged (" + problem + "); nothing was put back");
    return false;
  }
  std::string message;
  Connection* connection = Open(journal.server.c_str(), &message);
  if (connection == nullptr) {
    report->failed.push_back(message + "; nothing was put back");
    return false;
  }
  Answers answers(connection);
  int major = 0, minor = 0;
  if (!RandrVersion(connection, &major, &minor) || major < 1 || (major == 1 && minor < 3)) {
    const std::string lost = OpeningProblem(connection);
    report->failed.push_back(lost.empty() ? "X display " + connection->name + " has no RandR 1.3 extension"
                                          : lost + "; nothing was put back");
    answers.End();
    Close(connection);
    return false;
  }
  Restore(connection, connection->root, journal, report);
  answers.End();
  Close(connection);
  return report->failed.empty();
}

}  // namespace qjv::x11
