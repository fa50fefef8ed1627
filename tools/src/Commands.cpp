// `qjv screens` and `qjv gamma`: listings in text or JSON, and pictures.
#include "tools/Commands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/Backends.h"
#include "platform/CoreGraphics.h"
#include "platform/Tools.h"
#include "ScreenReport.h"
#include "Svg.h"

namespace qjv::tools {
namespace {

using nlohmann::ordered_json;

// The JSON documents' versions; a change that renames or removes a field
// raises them (docs/tools.md).
constexpr int kScreensSchemaVersion = 1;
constexpr int kGammaSchemaVersion = 1;

// `format` must hold exactly one floating-point conversion, since one double is all that is
// passed. Text beyond 63 characters is cut off by snprintf.
std::string Format(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// `value` to `decimals` places, right-aligned in `width` characters, as
// printf's "%*.*f" writes it. std::to_chars rounds the same way and costs a
// tenth of the formatter, which a listing pays once per row.
std::string Fixed(double value, int decimals, size_t width) {
  // The largest double has 309 digits before the point, so a sign, the point and a few decimals
  // still fit in 400 characters.
  char buf[400];
  const std::to_chars_result written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (written.ec != std::errc()) std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  // std::to_chars writes no terminating zero, so its result is taken as a pointer range; only the
  // snprintf fallback leaves a C string.
  std::string text = written.ec == std::errc() ? std::string(buf, written.ptr) : std::string(buf);
  // Only pads, never cuts: 59.94 at width 7 becomes two spaces and "59.94", while a text longer
  // than `width` stays whole and pushes its row out of line.
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// A rate to two decimals, as a number.
double TwoDecimals(double value) { return std::round(value * 100.0) / 100.0; }

// The name is a length-prefixed string: byte 0 holds the count and the characters follow, so a
// first byte of 5 takes bytes 1 to 5. The count is clamped to the field's size, so that a length
// that is too large cannot read past the array.
std::string ModeName(const RLInfo& info) {
  const size_t length = std::min<size_t>(info.name[0], sizeof info.name - 1);
  return std::string(reinterpret_cast<const char*>(info.name + 1), length);
}

bool Interlaced(const RLInfo& info) { return (info.modeFlags & kRLModeInterlaced) != 0; }
bool Panning(const RLInfo& info) { return (info.modeFlags & kRLModeRequiresPanning) != 0; }

// Connects the screens asked for; false (with the reason and the fix on
// `err`) when they cannot be used: QJV_DISPLAYS names no server of this
// build, the server cannot be reached, or the simulated screens'
// configuration is broken.
bool Connect(const std::string& displays, const char* command, std::ostream& err) {
  // The option overrides the environment for this process and has to be set before the check
  // below. Reached() reads the same variable later to name the server in its message. An empty
  // option leaves the user's own setting in force.
  if (!displays.empty()) setenv("QJV_DISPLAYS", displays.c_str(), 1);
  if (!qjv::platform::CheckDisplayServer(std::string("qjv ") + command, err)) return false;
  const std::string frameworks = qjv::platform::FrameworksFolderProblem();
  // A missing frameworks folder is only a warning: the function still returns true, and the
  // command goes on to report what it finds.
  if (!frameworks.empty())
    err << "qjv " << command << ": no frameworks folder (" << frameworks
        << "): the screen-device services are missing and no screens are found\n";
  return true;
}

// True when the display server chosen is still there; otherwise says so on
// `err`, so that "no server" is not mistaken for "no screens" (the pre-run
// check found it usable, but it may have gone since).
bool Reached(const char* command, std::ostream& err) {
  if (qjv::platform::DisplayServerName() != "none") return true;
  const char* chosen = std::getenv("QJV_DISPLAYS");
  // An unset and an empty variable are treated alike: the message then names the first backend,
  // which the help of --displays also gives as the default.
  const std::string name =
      chosen != nullptr && *chosen != '\0' ? chosen : qjv::platform::Backends().front().name;
  err << "qjv " << command << ": display server \"" << name << "\" could not be reached\n";
  return false;
}

// `min` and `max` start far outside the range of a gamma entry, so that the first entry read
// replaces both.
struct ChannelSummary {
  double min = 1e9, max = -1e9, middle = 0;
  bool identity = true;
};

// A channel of the 256-entry table; `own` is the same channel at the
// screen's own size, which decides whether it is the identity (the table
// resampled from a 1024-entry ramp is not exactly k / 255).
ChannelSummary Summarise(const float* entries, const std::vector<float>& own) {
  // `entries` must point to at least 256 floats. The minimum, maximum and middle come from these,
  // whatever size `own` has.
  ChannelSummary s;
  for (int i = 0; i < 256; ++i) {
    s.min = std::min(s.min, static_cast<double>(entries[i]));
    s.max = std::max(s.max, static_cast<double>(entries[i]));
  }
  // Without a ramp at the screen's own size, the 256 entries themselves are judged.
  s.identity = IsIdentityRamp(own.empty() ? std::vector<float>(entries, entries + 256) : own);
  // With 256 entries there is no exact centre; index 128 is the upper of the two middle ones, so
  // an identity ramp shows 128 / 255, about 0.502, rather than 0.5.
  s.middle = entries[128];
  return s;
}

// The channel numbers follow the order of the `channels` and `names` arrays in the callers: 0 is
// red, 1 green and any other value blue. The result refers into `s` and is valid only as long as
// the report is.
const std::vector<float>& OwnChannel(const ScreenReport& s, int channel) {
  return channel == 0 ? s.ownGamma.red : channel == 1 ? s.ownGamma.green : s.ownGamma.blue;
}

// Opens a file to write before anything is listed, so that a path that
// cannot be written is said first, with the reason.
bool OpenOutput(const std::string& path, std::ofstream& file, const char* command, std::ostream& err) {
  // Opening truncates, so an existing file is emptied here, before the screens have been read. The
  // commands remove the file again when Connect() fails.
  file.open(path, std::ios::binary | std::ios::trunc);
  if (file) return true;
  err << "qjv " << command << ": cannot write " << path << ": " << std::strerror(errno) << "\n";
  return false;
}

// Writes the whole text and closes the file. The stream is tested after close(), because buffered
// text may reach the disk only then, and a full disk would otherwise go unnoticed.
bool Finish(std::ofstream& file, const std::string& path, const std::string& text, const char* command,
            std::ostream& err) {
  file << text;
  file.close();
  if (file) return true;
  err << "qjv " << command << ": cannot write " << path << ": " << std::strerror(errno) << "\n";
  return false;
}

std::string Hex(uint64_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return buf;
}

// The server's own words for a mode: name, identifier, pixel clock, sync
// and DoubleScan, where it gives them.
std::string ServerText(const qjv::platform::DisplayModeInfo& mode) {
  // The parts are appended in a fixed order, each only when known. A mode named "1920x1080" with
  // identifier 0x47 and a clock of 148500000 Hz gives: server "1920x1080" 0x47, 148.50 MHz. An
  // empty result means that the server gave nothing, and the caller then leaves out the separator
  // too.
  std::string text;
  if (!mode.serverName.empty()) text += "server \"" + mode.serverName + "\"";
  if (mode.hasKey) text += (text.empty() ? "server " : " ") + Hex(mode.serverId);
  if (mode.pixelClock > 0) text += Format(", %.2f MHz", mode.pixelClock / 1e6);
  if (mode.hTotal > 0)
    text += ", h " + std::to_string(mode.hSyncStart) + "-" + std::to_string(mode.hSyncEnd) + "/" +
            std::to_string(mode.hTotal);
  if (mode.vTotal > 0 && mode.vSyncEnd > 0)
    text += " v " + std::to_string(mode.vSyncStart) + "-" + std::to_string(mode.vSyncEnd) + "/" +
            std::to_string(mode.vTotal);
  if (!mode.syncPolarity.empty()) text += " " + mode.syncPolarity;
  if (mode.doubleScan) text += ", DoubleScan";
  return text;
}

// A mode that the server does not list becomes JSON null. For a listed one every key is present,
// with null for an unknown name, id, pixel clock or sync, so that readers need not test for
// missing keys.
ordered_json ServerJson(const qjv::platform::DisplayModeInfo* mode) {
  if (mode == nullptr) return nullptr;
  ordered_json server;
  server["name"] = mode->serverName.empty() ? ordered_json(nullptr) : ordered_json(mode->serverName);
  server["id"] = mode->hasKey ? ordered_json(Hex(mode->serverId)) : ordered_json(nullptr);
  server["refreshRate"] = mode->refreshRate;
  server["pixelClock"] = mode->pixelClock > 0 ? ordered_json(mode->pixelClock) : ordered_json(nullptr);
  // One known total is enough to write the sync object; the fields of the other direction are then
  // written as they stand.
  if (mode->hTotal > 0 || mode->vTotal > 0) {
    server["sync"] = ordered_json{{"hSyncStart", mode->hSyncStart}, {"hSyncEnd", mode->hSyncEnd},
                                  {"hTotal", mode->hTotal},         {"vSyncStart", mode->vSyncStart},
                                  {"vSyncEnd", mode->vSyncEnd},     {"vTotal", mode->vTotal},
                                  {"polarity", mode->syncPolarity}};
  } else {
    server["sync"] = nullptr;
  }
  server["doubleScan"] = mode->doubleScan;
  return server;
}

// The screens as a simulated-screens configuration: the layout, names,
// modes, current modes and ramps at their own sizes, so that a program can
// be tried on a copy of them (QJV_SIM_CONFIG).
ordered_json SimConfigOf() {
  ordered_json screens = ordered_json::array();
  for (const qjv::platform::DisplayListing& d : qjv::platform::ListDisplays()) {
    ordered_json screen;
    screen["id"] = d.id;
    const std::string name = qjv::platform::DisplayName(d.id);
    if (!name.empty()) screen["name"] = name;
    screen["origin"] = {d.x, d.y};
    screen["main"] = d.main;
    screen["active"] = d.active;
    // Shared by the mode list and by a current mode outside that list, so that both are written
    // with the same keys.
    auto modeJson = [](const qjv::platform::DisplayModeInfo& m, int64_t number) {
      // Each property sets its own bit, and the sum is written as a decimal number: a safe,
      // interlaced mode gives 0x2 | 0x40, which appears as 66.
      int flags = (m.safe ? 0x2 : 0) | (m.panning ? 0x20 : 0) | (m.interlaced ? 0x40 : 0);
      return ordered_json{{"Mode", number},          {"Width", m.width},
                          {"Height", m.height},      {"RefreshRate", m.refreshRate},
                          {"BitsPerPixel", m.bitsPerPixel}, {"IOFlags", flags}};
    };
    ordered_json modes = ordered_json::array();
    for (const qjv::platform::DisplayModeInfo& m : qjv::platform::DisplayModes(d.id)) modes.push_back(modeJson(m, m.mode));
    screen["modes"] = std::move(modes);
    qjv::platform::DisplayModeInfo current;
    // A display without a current mode gets an explicit null, and no vblank_lines.
    if (!qjv::platform::DisplayCurrentMode(d.id, &current)) {
      screen["current"] = nullptr;
    } else {
      // Mode number and depth must both match for the current mode to count as listed. It is then
      // written as its number alone; otherwise the whole mode is written out, since a number would
      // refer to nothing in `modes`.
      bool listed = false;
      for (const qjv::platform::DisplayModeInfo& m : qjv::platform::DisplayModes(d.id))
        listed = listed || (m.mode == current.mode && m.bitsPerPixel == current.bitsPerPixel);
      screen["current"] = listed ? ordered_json(current.mode) : modeJson(current, current.mode);
      // The blank's lines, so that the beam runs through as many per frame.
      if (current.vTotal > current.height) screen["vblank_lines"] = current.vTotal - current.height;
    }
    // The ramp is read at the display's own size, not at 256 entries, so that the copy is not
    // resampled.
    const uint32_t size = qjv::platform::DisplayGammaSize(d.id);
    std::vector<float> red(size), green(size), blue(size);
    UInt32 count = 0;
    // The size is tested first, so the table is not requested for a display without a ramp. A
    // failed read also sets the count to 0, whatever the call left in it.
    if (size == 0 || CGGetDisplayTransferByTable(d.id, size, red.data(), green.data(), blue.data(), &count) !=
                         kCGErrorSuccess)
      count = 0;
    if (count == 0) {
      screen["gamma"] = ordered_json{{"count", 0}};
    } else {
      // The call may return fewer entries than were asked for; the unused zeros at the end must
      // not become part of the ramp.
      red.resize(count);
      green.resize(count);
      blue.resize(count);
      screen["gamma"] = ordered_json{{"red", red}, {"green", green}, {"blue", blue}};
    }
    screens.push_back(std::move(screen));
  }
  return ordered_json{{"screens", std::move(screens)}};
}

ordered_json GammaSummaryJson(const ScreenReport& s) {
  if (s.gammaStatus != 0) return ordered_json{{"status", s.gammaStatus}, {"error", RLStatusText(s.gammaStatus)}};
  ordered_json gamma{{"entries", 256}, {"ownEntries", s.gammaSize}};
  bool identity = true;
  const float* channels[3] = {s.gamma.red, s.gamma.green, s.gamma.blue};
  const char* names[3] = {"red", "green", "blue"};
  for (int c = 0; c < 3; ++c) {
    const ChannelSummary sum = Summarise(channels[c], OwnChannel(s, c));
    identity = identity && sum.identity;
    gamma[names[c]] = ordered_json{{"min", sum.min}, {"middle", sum.middle}, {"max", sum.max}};
  }
  gamma["identity"] = identity;
  return gamma;
}

// Rates appear twice: refreshRate is rounded to two decimals for reading, and refreshRateFixed is
// the raw 16.16 value for exact comparison. For example, 3928228 / 65536 is shown as 59.94.
ordered_json ScreenJson(const ScreenReport& s, bool verbose) {
  ordered_json screen;
  screen["number"] = s.number;
  screen["name"] = s.name.empty() ? ordered_json(nullptr) : ordered_json(s.name);
  screen["displayId"] = s.displayId;
  screen["main"] = s.main;
  screen["left"] = s.left;
  screen["top"] = s.top;
  screen["width"] = s.width;
  screen["height"] = s.height;
  screen["depth"] = s.depth;
  // s.setting holds a mode only when its status is 0. The current mode may still be missing from
  // the list, in which case currentNumber is -1 and "resolution" is null.
  if (s.settingStatus == 0) {
    screen["current"] = ordered_json{
        {"width", s.setting.width},
        {"height", s.setting.height},
        {"refreshRate", TwoDecimals(Hertz(s.setting))},
        {"refreshRateFixed", s.setting.refreshRate},
        {"depth", s.setting.depths},
        {"modeId", s.currentModeId},
        {"resolution", s.currentNumber >= 0 ? ordered_json(s.currentNumber) : ordered_json(nullptr)}};
  } else {
    screen["current"] = nullptr;
  }
  ordered_json rows = ordered_json::array();
  for (const ResolutionRow& row : s.rows) {
    ordered_json r{{"number", row.number},
                   {"width", row.info.width},
                   {"height", row.info.height},
                   {"refreshRate", TwoDecimals(Hertz(row.info))},
                   {"refreshRateFixed", row.info.refreshRate},
                   {"depth", row.depth},
                   {"safe", row.info.isSafe != 0},
                   {"interlaced", Interlaced(row.info)},
                   {"panning", Panning(row.info)},
                   {"current", row.current},
                   {"modeId", row.modeId},
                   {"entry", row.entry},
                   {"server", ServerJson(ServerModeOf(s, row.modeId, row.depth))}};
    if (verbose) {
      r["name"] = ModeName(row.info);
      // The fixed-point rate is hertz times 65536, so the period in milliseconds is 1000 * 65536 /
      // rate: 60 Hz is 3932160 and gives 16.667. A rate of 0 means unknown and must not be divided
      // by.
      r["framePeriodMs"] = row.info.refreshRate ? 65536000.0 / row.info.refreshRate : 0.0;
    }
    rows.push_back(std::move(r));
  }
  screen["resolutions"] = std::move(rows);
  if (verbose) screen["gamma"] = GammaSummaryJson(s);
  return screen;
}

void ScreenText(const ScreenReport& s, bool verbose, std::ostream& out) {
  out << "Screen " << s.number;
  if (!s.name.empty()) out << " \"" << s.name << "\"";
  if (s.main) out << " (main)";
  // A negative coordinate brings its own minus sign, so only the others get a plus: a screen to
  // the left of the main one reads 1920x1080-1920+0.
  out << ": " << s.width << "x" << s.height << (s.left < 0 ? "" : "+") << s.left << (s.top < 0 ? "" : "+") << s.top;
  if (s.settingStatus == 0) {
    // s.depth stays -1 until a listed resolution matches the current setting, hence the separate
    // wording.
    out << ", " << (s.depth > 0 ? std::to_string(s.depth) + " bits" : "depth not listed") << ", "
        << Format("%.2f Hz", Hertz(s.setting));
    if (s.currentNumber >= 0) out << ", resolution " << s.currentNumber;
  } else {
    out << ", current mode unknown (" << RLStatusText(s.settingStatus) << ")";
  }
  out << "\n";
  if (s.refStatus != 0) out << "  no screen reference: " << RLStatusText(s.refStatus) << "\n";
  if (verbose && s.settingStatus == 0) {
    out << "  timing: " << Format("%.4f Hz", Hertz(s.setting)) << " (" << s.setting.refreshRate
        << "/65536), frame period "
        << (s.setting.refreshRate ? Format("%.3f ms", 65536000.0 / s.setting.refreshRate) : std::string("unknown"))
        << ", mode " << s.currentModeId << "\n";
  }
  if (verbose) {
    if (s.gammaStatus != 0) {
      out << "  gamma: cannot be read (" << RLStatusText(s.gammaStatus) << ")\n";
    } else {
      const float* channels[3] = {s.gamma.red, s.gamma.green, s.gamma.blue};
      const char* names[3] = {"red", "green", "blue"};
      bool identity = true;
      out << "  gamma: " << s.gammaSize << " entries" << (s.gammaSize == 256 ? "" : " (read at 256)") << ";";
      for (int c = 0; c < 3; ++c) {
        const ChannelSummary sum = Summarise(channels[c], OwnChannel(s, c));
        identity = identity && sum.identity;
        out << (c ? "," : "") << " " << names[c] << " " << Format("%.3f", sum.min) << " to "
            << Format("%.3f", sum.max) << Format(" (middle %.3f)", sum.middle);
      }
      out << (identity ? "; the identity\n" : "\n");
    }
  }
  // The marks of every row, so that the verbose columns after them line up.
  auto marks = [](const ResolutionRow& row) {
    // The mark for the current resolution takes two characters whether it is set or not, so the
    // words after it start in the same column.
    std::string text = row.current ? " *" : "  ";
    if (!row.info.isSafe) text += " unsafe";
    if (Interlaced(row.info)) text += " interlaced";
    if (Panning(row.info)) text += " panning";
    return text;
  };
  // The widest marks have to be known before the first row is printed, hence two passes over the
  // rows.
  size_t marksWidth = 0;
  for (const ResolutionRow& row : s.rows) marksWidth = std::max(marksWidth, marks(row).size());
  for (const ResolutionRow& row : s.rows) {
    char cells[160];
    const std::string size = std::to_string(row.info.width) + "x" + std::to_string(row.info.height);
    std::snprintf(cells, sizeof cells, "  %5d  %-11s %s  %2d bits", row.number, size.c_str(),
                  Fixed(Hertz(row.info), 2, 7).c_str(), row.depth);
    std::string line = cells;
    line += marks(row);
    if (verbose) {
      // Pads the marks to the common width. marksWidth is the maximum over these same rows, so the
      // resize can lengthen the line but never cut it.
      line.resize(std::strlen(cells) + marksWidth, ' ');
      line += "  mode " + std::to_string(row.modeId);
      if (row.info.refreshRate) line += Format(", %.3f ms", 65536000.0 / row.info.refreshRate);
      const std::string name = ModeName(row.info);
      if (!name.empty()) line += ", \"" + name + "\"";
      // The server may not list the mode, in which case the pointer is null and the row ends with
      // the mode's name.
      if (const qjv::platform::DisplayModeInfo* server = ServerModeOf(s, row.modeId, row.depth)) {
        const std::string text = ServerText(*server);
        if (!text.empty()) line += "; " + text;
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  }
}

}  // namespace

// Returns the exit code: 0 on success, 1 when a file cannot be written or the server has gone, 2
// when Connect() refuses. Both files are opened first, then the server is checked, the screens are
// read, the files are written and the listing is printed.
int ScreensCommand(const ScreensOptions& options, std::ostream& out, std::ostream& err) {
  std::ofstream plot, simConfig;
  if (!options.plot.empty() && !OpenOutput(options.plot, plot, "screens", err)) return 1;
  if (!options.simConfig.empty() && !OpenOutput(options.simConfig, simConfig, "screens", err)) {
    // The first file has already been created by now; it is closed and removed so that a failed
    // run does not leave it behind empty.
    plot.close();
    if (!options.plot.empty()) std::remove(options.plot.c_str());
    return 1;
  }
  if (!Connect(options.displays, "screens", err)) {
    // Nothing was listed: the files opened for it go again.
    for (auto* file : {&plot, &simConfig}) file->close();
    // An empty path means that the option was not given, so there is no file to remove.
    for (const std::string* path : {&options.plot, &options.simConfig})
      if (!path->empty()) std::remove(path->c_str());
    return 2;
  }
  const std::vector<ScreenReport> screens = ReadScreens();
  // A lost server sets the exit code but does not end the command: the files and the listing are
  // still written, so a script reading the JSON gets a complete document.
  int status = Reached("screens", err) ? 0 : 1;
  // From here on a failure to write only turns the status to 1; the remaining output is still
  // produced.
  if (!options.plot.empty() && !Finish(plot, options.plot, LayoutSvg(screens, ReadInactiveScreens()), "screens", err))
    status = 1;
  if (!options.simConfig.empty() &&
      !Finish(simConfig, options.simConfig, SimConfigOf().dump(2) + "\n", "screens", err))
    status = 1;
  if (options.json) {
    // ordered_json keeps the keys in the order they are inserted, so the order of these lines is
    // the order in the printed document.
    ordered_json doc{{"schema", "qjv.screens"},
                     {"version", kScreensSchemaVersion},
                     {"displayServer", qjv::platform::DisplayServerName()}};
    ordered_json list = ordered_json::array();
    for (const ScreenReport& s : screens) list.push_back(ScreenJson(s, options.verbose));
    doc["screens"] = std::move(list);
    out << doc.dump(2) << "\n";
  } else {
    out << "Display server " << qjv::platform::DisplayServerName() << ": " << screens.size()
        << (screens.size() == 1 ? " screen\n" : " screens\n");
    if (options.verbose)
      out << "Each resolution: number, size, rate (exact, to two decimals), depth, marks; then the platform's\n"
             "mode number, the frame period, the mode's name, which shows the rate's whole hertz only\n"
             "(a 59.94 Hz mode is \"..., 59Hz\" there and 59.94 in the rate column), and what the display\n"
             "server says of it: its own name and id, pixel clock, sync (start-end/total, polarity) and\n"
             "DoubleScan, where it gives them. Stretched modes are never used and never listed.\n";
    for (const ScreenReport& s : screens) ScreenText(s, options.verbose, out);
  }
  return status;
}

// Returns 0 on success, 1 when a file, the server or the gamma table fails, and 2 when Connect()
// refuses or the screen number does not exist.
int GammaCommand(const GammaOptions& options, std::ostream& out, std::ostream& err) {
  std::ofstream plot;
  if (!options.plot.empty() && !OpenOutput(options.plot, plot, "gamma", err)) return 1;
  if (!Connect(options.displays, "gamma", err)) {
    plot.close();
    if (!options.plot.empty()) std::remove(options.plot.c_str());
    return 2;
  }
  const std::vector<ScreenReport> screens = ReadScreens();
  // Unlike the screens command, this one stops here: with no server the list is empty, and the
  // range check below would blame the screen number instead.
  if (!Reached("gamma", err)) return 1;
  // The negative test must come before the conversion to size_t below, which would turn -1 into a
  // huge index. With two screens, 0 and 1 pass.
  if (options.screen < 0 || options.screen >= static_cast<int>(screens.size())) {
    err << "qjv gamma: no screen " << options.screen << " (there " << (screens.size() == 1 ? "is " : "are ")
        << screens.size() << (screens.size() == 1 ? " screen" : " screens") << ", numbered from 0)\n";
    return 2;
  }
  const ScreenReport& s = screens[static_cast<size_t>(options.screen)];
  // Past this check s.gamma holds a valid table, which the plot, the JSON and the text below all
  // rely on.
  if (s.gammaStatus != 0) {
    err << "qjv gamma: the gamma table of screen " << s.number << " cannot be read: " << RLStatusText(s.gammaStatus)
        << " (" << s.gammaStatus << ")\n";
    return 1;
  }
  std::string title = "Gamma of screen " + std::to_string(s.number);
  if (!s.name.empty()) title += " \"" + s.name + "\"";
  int status = 0;
  bool identity = true;
  for (int c = 0; c < 3; ++c) identity = identity && IsIdentityRamp(OwnChannel(s, c));
  // The curves are drawn from the 256-entry table, while the size and the identity flag passed
  // along describe the screen's own ramp.
  if (!options.plot.empty() && !Finish(plot, options.plot, GammaSvg(s.gamma, title, s.gammaSize, identity), "gamma", err))
    status = 1;
  if (options.json) {
    ordered_json doc{{"schema", "qjv.gamma"},
                     {"version", kGammaSchemaVersion},
                     {"screen", s.number},
                     {"name", s.name.empty() ? ordered_json(nullptr) : ordered_json(s.name)},
                     {"entries", 256},
                     {"ownEntries", s.gammaSize}};
    const float* channels[3] = {s.gamma.red, s.gamma.green, s.gamma.blue};
    const char* names[3] = {"red", "green", "blue"};
    for (int c = 0; c < 3; ++c) {
      ordered_json values = ordered_json::array();
      for (int i = 0; i < 256; ++i) values.push_back(channels[c][i]);
      doc[names[c]] = std::move(values);
    }
    // Printed without indentation, because an indented dump would put each of the 768 values on
    // its own line.
    out << doc.dump() << "\n";
  } else {
    out << title << ": " << s.gammaSize << " entries per channel"
        << (s.gammaSize == 256 ? "" : ", shown at 256 as the plug-in reads them") << "\n";
    out << "  entry     red   green    blue\n";
    // Steps by 16 up to entry 240, then by 15, so that the last row is entry 255, the end of the
    // table. This gives 17 rows: 0, 16, ..., 240, 255.
    for (int i = 0; i < 256; i += (i == 240 ? 15 : 16)) {
      char line[80];
      std::snprintf(line, sizeof line, "  %5d  %6.4f  %6.4f  %6.4f\n", i, s.gamma.red[i], s.gamma.green[i],
                    s.gamma.blue[i]);
      out << line;
    }
    const float* channels[3] = {s.gamma.red, s.gamma.green, s.gamma.blue};
    const char* names[3] = {"red", "green", "blue"};
    for (int c = 0; c < 3; ++c) {
      const ChannelSummary sum = Summarise(channels[c], OwnChannel(s, c));
      out << "  " << names[c] << ": " << Format("%.4f", sum.min) << " to " << Format("%.4f", sum.max)
          << (sum.identity ? ", the identity" : "") << "\n";
    }
  }
  return status;
}

}  // namespace qjv::tools
