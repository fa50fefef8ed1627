// Reading the simulated screens' configuration (docs/simulated-screens.md).
// Every fault names the place where it is, so a mistyped key or a wrong
// value is found at once instead of silently giving another screen.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

#include "Diagnostics.h"
#include "SimScreens.h"
#include "platform/Tools.h"
#include "CoreGraphicsCodes.h"

namespace qjv::sim {
namespace {

using nlohmann::json;
using platform::ModeValue;

// Every fault of this reader ends here as a std::runtime_error. An empty `where` drops the prefix,
// so a document that is no object reads just "expected an object". Because it never returns, Flag
// and Value can end in a call to it without a return value.
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw std::runtime_error(where.empty() ? what : where + ": " + what);
}

// An empty `where` is the top of the document: "screens" stays "screens", while "screens[0]" and
// "modes" give "screens[0].modes".
std::string Join(const std::string& where, const std::string& key) { return where.empty() ? key : where + "." + key; }

// Runs before any key of an object is read, so a misspelt optional key is refused instead of
// leaving its default in force. It looks only for keys that are not in `known`; a missing key is
// the caller's business. The list must be extended together with the code that reads a new key.
void CheckKeys(const json& object, const std::string& where, std::initializer_list<const char*> known) {
  if (!object.is_object()) Fail(where, "expected an object");
  for (const auto& item : object.items()) {
    bool found = false;
    for (const char* key : known) found = found || item.key() == key;
    if (found) continue;
    const std::string meant = platform::ClosestName(item.key(), std::vector<std::string>(known.begin(), known.end()));
    Fail(Join(where, item.key()), meant.empty() ? "unknown key" : "unknown key (did you mean \"" + meant + "\"?)");
  }
}

// Both bounds are inclusive. A number written with a fraction, even 5.0, is a float to the parser
// and is refused. `high` must not be negative, since it is converted to unsigned below.
int64_t Integer(const json& value, const std::string& where, int64_t low, int64_t high) {
  if (!value.is_number_integer()) Fail(where, "expected an integer");
  // The parser keeps numbers that are not negative as unsigned. Without this test
  // 18446744073709551615 would turn into -1 in the conversion below and pass wherever -1 is
  // allowed, as in "alloc_fail_after".
  if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(high)) Fail(where, "out of range");
  const int64_t number = value.get<int64_t>();
  if (number < low || number > high) Fail(where, "out of range");
  return number;
}

// Accepts integers as well as floats, so an exponent may be written 2 or 2.0.
double Real(const json& value, const std::string& where) {
  if (!value.is_number()) Fail(where, "expected a number");
  return value.get<double>();
}

double Real(const json& value, const std::string& where, double low, double high) {
  const double number = Real(value, where);
  // Written as a negated "inside" test so that a NaN, which fails every comparison, is refused
  // too.
  if (!(number >= low && number <= high)) Fail(where, "out of range");
  return number;
}

// Takes 0 and 1 besides false and true; 1.0, 2 and "true" in quotes are refused.
bool Flag(const json& value, const std::string& where) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer() && (value.get<int64_t>() == 0 || value.get<int64_t>() == 1))
    return value.get<int64_t>() == 1;
  Fail(where, "expected true or false");
}

// A mode value keeps the JSON number's kind: an integer or a float.
ModeValue Value(const json& value, const std::string& where) {
  // So 60 becomes an integer value and 60.0 a float one. The bounds are those of int64_t itself,
  // which leaves only larger unsigned numbers to refuse.
  if (value.is_number_integer()) {
    return ModeValue::Integer(Integer(value, where, std::numeric_limits<int64_t>::min(),
                                      std::numeric_limits<int64_t>::max()));
  }
  if (value.is_number_float()) return ModeValue::Float(value.get<double>());
  Fail(where, "expected a number");
}

// All the keys are optional: one left out leaves its field as ModeDescription sets it up. The key
// is not filled here, as it depends on the place in the list, which ParseScreen knows.
ModeDescription Mode(const json& object, const std::string& where) {
  CheckKeys(object, where, {"Mode", "Width", "Height", "RefreshRate", "BitsPerPixel", "IOFlags"});
  ModeDescription mode;
  const std::pair<const char*, ModeValue*> fields[] = {
      {"Mode", &mode.mode},     {"Width", &mode.width},
      {"Height", &mode.height}, {"RefreshRate", &mode.refreshRate},
      {"BitsPerPixel", &mode.bitsPerPixel}};
  // The contains() test is needed: the object is const, and looking up a missing key with [] on a
  // const JSON object is undefined. The other optional keys of this file are guarded the same way.
  for (const auto& [key, field] : fields)
    if (object.contains(key)) *field = Value(object[key], Join(where, key));
  // The configuration gives the flags as the platform's IOFlags number.
  if (object.contains("IOFlags")) {
    // Going through a double accepts 2 and 2.0 alike. The clamp below keeps the conversion back to
    // int64_t defined: 9.2e18 lies just under the largest int64_t, about 9.223e18.
    const double flags = Value(object["IOFlags"], Join(where, "IOFlags")).AsDouble();
    if (std::isfinite(flags))
      mode.flags = platform::ModeFlagsOfIOFlags(static_cast<int64_t>(std::clamp(flags, -9.2e18, 9.2e18)));
  }
  return mode;
}

// Whether two modes look the same to a client (the key aside).
bool SameMode(ModeDescription a, const ModeDescription& b) {
  // `a` is a copy, so giving it the other's key takes the key out of the comparison without
  // touching the caller's mode.
  a.key = b.key;
  return a == b;
}

// Entries are narrowed to float with no check of their range, and an empty array gives an empty
// channel. A fault names the entry, as in "screens[0].gamma.red[3]".
std::vector<float> Channel(const json& values, const std::string& where) {
  if (!values.is_array()) Fail(where, "expected an array of numbers");
  std::vector<float> channel;
  for (size_t i = 0; i < values.size(); ++i)
    channel.push_back(static_cast<float>(Real(values[i], where + "[" + std::to_string(i) + "]")));
  return channel;
}

// Takes one of two forms, never a mix: three explicit channels, or a curve computed from count and
// exponent. An empty object gives the straight ramp of 256 entries.
GammaRamp Gamma(const json& object, const std::string& where) {
  CheckKeys(object, where, {"count", "exponent", "red", "green", "blue"});
  GammaRamp ramp;
  // One channel is enough to choose the explicit form, so that giving "red" alone is reported as a
  // missing "green" rather than read as a computed ramp.
  const bool explicitRamp = object.contains("red") || object.contains("green") || object.contains("blue");
  if (explicitRamp) {
    if (object.contains("count") || object.contains("exponent"))
      Fail(where, "give either count and exponent or red, green and blue");
    for (const char* key : {"red", "green", "blue"})
      if (!object.contains(key)) Fail(where, std::string("missing ") + key);
    ramp.red = Channel(object["red"], Join(where, "red"));
    ramp.green = Channel(object["green"], Join(where, "green"));
    ramp.blue = Channel(object["blue"], Join(where, "blue"));
    // The channels must be equally long because a ramp has a single count: StateText walks all
    // three with one index.
    if (ramp.green.size() != ramp.red.size() || ramp.blue.size() != ramp.red.size())
      Fail(where, "red, green and blue differ in length");
    return ramp;
  }
  const int64_t count = object.contains("count") ? Integer(object["count"], Join(where, "count"), 0, 65536) : 256;
  const double exponent = object.contains("exponent") ? Real(object["exponent"], Join(where, "exponent")) : 1.0;
  // At least 1, so that a ramp of one entry divides 0 by 1 instead of 0 by 0. With count 3 and
  // exponent 2 the entries are 0, 0.25 and 1; with count 0 the loop does not run and the ramp is
  // empty.
  const double last = static_cast<double>(std::max<int64_t>(count - 1, 1));
  for (int64_t k = 0; k < count; ++k) {
    const float entry = static_cast<float>(std::pow(static_cast<double>(k) / last, exponent));
    ramp.red.push_back(entry);
    ramp.green.push_back(entry);
    ramp.blue.push_back(entry);
  }
  return ramp;
}

// A fault left out keeps the value Faults starts with. The codes may be any 32-bit number,
// negative ones included; the bounds passed to Integer make the narrowing cast exact.
Faults ReadFaults(const json& object, const std::string& where) {
  CheckKeys(object, where, {"lookup", "no_modes", "no_current", "capture", "switch", "gamma_get", "gamma_set"});
  Faults faults;
  constexpr int64_t kLow = std::numeric_limits<int32_t>::min(), kHigh = std::numeric_limits<int32_t>::max();
  const std::pair<const char*, int32_t*> codes[] = {{"lookup", &faults.lookup},
                                                    {"capture", &faults.capture},
                                                    {"switch", &faults.switchMode},
                                                    {"gamma_get", &faults.gammaGet},
                                                    {"gamma_set", &faults.gammaSet}};
  for (const auto& [key, field] : codes)
    if (object.contains(key)) *field = static_cast<int32_t>(Integer(object[key], Join(where, key), kLow, kHigh));
  if (object.contains("no_modes")) faults.noModes = Flag(object["no_modes"], Join(where, "no_modes"));
  if (object.contains("no_current")) faults.noCurrent = Flag(object["no_current"], Join(where, "no_current"));
  return faults;
}

}  // namespace

// `others` are the screens that already exist and serve to find a free identifier and refuse a
// used one; `position` gives the default identifier. The "main" mark is stored as written, so
// SettleMain has to run once the screen is in its list.
Screen ParseScreen(const json& object, size_t position, const std::vector<Screen>& others, const std::string& where) {
  CheckKeys(object, where,
            {"id", "name", "origin", "main", "active", "modes", "current", "gamma", "vblank_lines",
             "vblank_jitter_us", "vblank_drift_ppm", "captured", "faults"});
  Screen screen;
  if (object.contains("name")) {
    if (!object["name"].is_string() || object["name"].get<std::string>().empty())
      Fail(Join(where, "name"), "expected a name (a text that is not empty)");
    screen.name = object["name"].get<std::string>();
  }
  const bool given = object.contains("id");
  if (given) {
    screen.id = static_cast<uint32_t>(Integer(object["id"], Join(where, "id"), 1, std::numeric_limits<uint32_t>::max()));
  } else {
    // Positions count from 0, so screens without "id" are numbered 1, 2, 3 in order.
    screen.id = static_cast<uint32_t>(position + 1);
    if (std::any_of(others.begin(), others.end(), [&](const Screen& s) { return s.id == screen.id; })) {
      // A screen attached after removals: the next free identifier. Past the
      // largest one there is none; the check below then refuses the screen.
      uint64_t next = 0;
      // One past the largest identifier in use, not the first gap: with 1 and 3 taken, a screen at
      // position 2 finds its default 3 used and gets 4. The sum is made in 64 bits so that it
      // cannot wrap round to 0.
      for (const Screen& other : others) next = std::max<uint64_t>(next, uint64_t{other.id} + 1);
      if (next <= std::numeric_limits<uint32_t>::max()) screen.id = static_cast<uint32_t>(next);
    }
  }
  // Checked once the default is given: two screens of one identifier would
  // make one device record stand for both, and the device walk run in a
  // circle between them.
  for (size_t k = 0; k < others.size(); ++k) {
    if (others[k].id != screen.id) continue;
    Fail(Join(where, "id"), "identifier " + std::to_string(screen.id) + (given ? "" : " (the default)") +
                                " is used twice, also by screens[" + std::to_string(k) + "]");
  }
  if (object.contains("origin")) {
    const json& origin = object["origin"];
    const std::string at = Join(where, "origin");
    if (!origin.is_array() || origin.size() != 2) Fail(at, "expected [x, y]");
    // Each coordinate has to fit 16 signed bits, -32768 to 32767; negative origins put a screen
    // left of or above the point 0, 0.
    constexpr int64_t kLow = std::numeric_limits<int16_t>::min(), kHigh = std::numeric_limits<int16_t>::max();
    screen.x = static_cast<int32_t>(Integer(origin[0], at + "[0]", kLow, kHigh));
    screen.y = static_cast<int32_t>(Integer(origin[1], at + "[1]", kLow, kHigh));
  }
  if (object.contains("main")) screen.main = Flag(object["main"], Join(where, "main"));
  if (object.contains("active")) screen.active = Flag(object["active"], Join(where, "active"));
  if (object.contains("modes")) {
    const json& modes = object["modes"];
    const std::string at = Join(where, "modes");
    if (!modes.is_array()) Fail(at, "expected an array of modes");
    for (size_t i = 0; i < modes.size(); ++i) {
      screen.modes.push_back(Mode(modes[i], at + "[" + std::to_string(i) + "]"));
      // The key is the mode's index in the list, as in the built-in screens. It is set before
      // "current" is read, because the current mode is copied from this list with its key.
      screen.modes.back().key = i;
    }
  }
  // "current" may be a whole mode, a mode number or null. The list of modes must be complete by
  // now, since the first two are looked up in it.
  if (object.contains("current") && !object["current"].is_null()) {
    const json& current = object["current"];
    const std::string at = Join(where, "current");
    if (current.is_object()) {
      // A whole mode: the listed one when it is one of the list.
      screen.current = Mode(current, at);
      // Taking over the listed mode brings its key along; the first match wins when the list holds
      // the same mode twice. A mode that matches none is kept as given, so a screen can run in a
      // mode it does not list.
      for (const ModeDescription& mode : screen.modes)
        if (SameMode(screen.current, mode)) {
          screen.current = mode;
          break;
        }
    } else {
      const ModeValue number = Value(current, at);
      // Numbers are compared as doubles, so 11 finds a mode numbered 11.0. Modes without a number
      // are passed over, and of several with the same number the first is taken.
      auto listed = std::find_if(screen.modes.begin(), screen.modes.end(),
                                 [&](const ModeDescription& mode) {
                                   return mode.mode.present() && mode.mode.AsDouble() == number.AsDouble();
                                 });
      if (listed == screen.modes.end()) Fail(at, "no listed mode has the number " + current.dump());
      screen.current = *listed;
    }
    screen.hasCurrent = true;
  } else if (!object.contains("current") && !screen.modes.empty()) {
    // Without "current", the screen runs in its first mode; null means none.
    screen.current = screen.modes.front();
    screen.hasCurrent = true;
  }
  // A screen without "gamma" goes through the same code with an empty object and so gets the
  // default ramp.
  screen.gamma = Gamma(object.contains("gamma") ? object["gamma"] : json::object(), Join(where, "gamma"));
  if (object.contains("vblank_lines"))
    screen.vblankLines = Integer(object["vblank_lines"], Join(where, "vblank_lines"), 0, 1 << 20);
  // Jitter up to a tenth of a second, drift up to a tenth of the rate.
  if (object.contains("vblank_jitter_us"))
    screen.vblankJitterUs = Real(object["vblank_jitter_us"], Join(where, "vblank_jitter_us"), 0.0, 1e5);
  if (object.contains("vblank_drift_ppm"))
    screen.vblankDriftPpm = Real(object["vblank_drift_ppm"], Join(where, "vblank_drift_ppm"), -1e5, 1e5);
  if (object.contains("captured")) screen.captured = Flag(object["captured"], Join(where, "captured"));
  if (object.contains("faults")) screen.faults = ReadFaults(object["faults"], Join(where, "faults"));
  return screen;
}

void SettleMain(std::vector<Screen>& screens) {
  // Exactly one main screen: the first one marked, else the first one.
  bool found = false;
  for (Screen& screen : screens) {
    // A mark survives only while none was found before it: false, true, true becomes false, true,
    // false.
    screen.main = screen.main && !found;
    found = found || screen.main;
  }
  if (!found && !screens.empty()) screens.front().main = true;
}

// Both keys are optional; a document without "screens" gives a configuration with no screens,
// which SettleMain accepts.
Config ParseConfig(const json& document) {
  CheckKeys(document, "", {"screens", "alloc_fail_after"});
  Config config;
  if (document.contains("screens")) {
    const json& screens = document["screens"];
    if (!screens.is_array()) Fail("screens", "expected an array of screens");
    for (size_t i = 0; i < screens.size(); ++i)
      config.screens.push_back(ParseScreen(screens[i], i, config.screens, "screens[" + std::to_string(i) + "]"));
  }
  // Has to wait for the whole list: whether the first screen becomes main by default depends on
  // the marks of all those after it.
  SettleMain(config.screens);
  if (document.contains("alloc_fail_after")) {
    config.allocFailAfter = static_cast<int32_t>(
        Integer(document["alloc_fail_after"], "alloc_fail_after", -1, std::numeric_limits<int32_t>::max()));
  }
  return config;
}

namespace {

// A JSON token as the parser names it, in plain words.
std::string PlainToken(std::string token) {
  while (!token.empty() && token.back() == ' ') token.pop_back();
  // The names on the left are the JSON library's own wording and must match it exactly; a token
  // that is not known here comes back unchanged.
  if (token == "end of input") return "the end of the file";
  if (token == "string literal") return "a text in quotes";
  if (token == "number literal") return "a number";
  if (token == "value" || token == "'[', '{', or a literal") return "a value";
  if (token == "literal") return "a value";
  if (token == "object key") return "a key in quotes";
  if (token == "'['" || token == "'{'" || token == "']'" || token == "'}'" || token == "':'" || token == "','")
    return token;
  return token;
}

// The parser's report without its library tags, in plain words, with the
// place: "line 3, column 5: a ',' or '}' was expected, found a text in
// quotes".
std::string PlainJsonError(const nlohmann::json::exception& error) {
  std::string text = error.what();
  if (text.rfind("[json.exception.", 0) == 0) {
    const size_t end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  std::string place;
  const std::string at = "parse error at ";
  if (text.rfind(at, 0) == 0) {
    const size_t colon = text.find(": ");
    if (colon != std::string::npos) {
      place = text.substr(at.size(), colon - at.size());
      text.erase(0, colon + 2);
    }
  } else if (text.rfind("parse error: ", 0) == 0) {
    text.erase(0, 13);
  }
  const std::string syntax = "syntax error while parsing ";
  if (text.rfind(syntax, 0) == 0) {
    const size_t dash = text.find(" - ");
    if (dash != std::string::npos) text.erase(0, dash + 3);
  }
  // "unexpected X; expected Y" -> "Y was expected, found X"
  const size_t unexpected = text.find("unexpected ");
  const size_t expected = text.find("; expected ");
  if (unexpected == 0 && expected != std::string::npos) {
    const std::string found = PlainToken(text.substr(11, expected - 11));
    const std::string wanted = PlainToken(text.substr(expected + 11));
    text = wanted + " was expected, found " + found;
  } else if (unexpected == 0) {
    text = "found " + PlainToken(text.substr(11)) + " where it does not belong";
  } else {
    // "invalid literal; last read: 'tru'" and the like.
    if (text.rfind("invalid literal", 0) == 0) text.replace(0, 15, "a word that is no JSON value (true, false, null)");
    // The library appends the piece it stopped at; "; last read: 'tru'" becomes " (read: 'tru')".
    const size_t last = text.find("; last read: ");
    if (last != std::string::npos) text = text.substr(0, last) + " (read: " + text.substr(last + 13) + ")";
  }
  return place.empty() ? text : place + ": " + text;
}

}  // namespace

Config ParseConfigText(const std::string& text) {
  // Only the parsing is inside the try block. Faults found by ParseConfig leave as they are, with
  // their place, and are not labelled as invalid JSON.
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    // Syntax errors and numbers too large for a double (1e400) alike.
    throw std::runtime_error("not valid JSON: " + PlainJsonError(error));
  }
  return ParseConfig(document);
}

// Reports failure through `ok` and `problem` instead of throwing for a bad configuration; both
// pointers must be valid. On failure `problem` holds a text that starts with the path, and the
// result is an empty configuration the caller should not use.
Config ReadConfigFile(const std::string& path, bool* ok, std::string* problem) {
  *ok = false;
  problem->clear();
  struct stat info;
  std::ifstream file;
  // Folders are tested for first because on Linux opening one for reading can succeed and only the
  // reading fails, which would hide the real reason.
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *problem = path + ": cannot read the file (it is a folder)";
  } else {
    file.open(path, std::ios::binary);
    if (!file) *problem = path + ": cannot read the file (" + std::strerror(errno) + ")";
  }
  if (problem->empty()) {
    // An empty file is no read error here: it yields an empty text, which the parser then refuses
    // with a place.
    std::stringstream buffer;
    buffer << file.rdbuf();
    if (file.bad()) {
      *problem = path + ": cannot read the file (" + std::strerror(errno) + ")";
    } else {
      try {
        Config config = ParseConfigText(buffer.str());
        *ok = true;
        return config;
      } catch (const std::exception& error) {
        *problem = path + ": " + error.what();
      }
    }
  }
  return Config{};
}

}  // namespace qjv::sim
