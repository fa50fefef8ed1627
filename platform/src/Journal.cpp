// The journal's text form, its folder and its files.
#include "Journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

namespace qjv::platform::journal {
namespace {

using nlohmann::json;

// Journals are a few kilobytes (a 1024-entry ramp is 24 KiB of text); a file
// larger than this is not one of ours.
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;
// Bounds on what a journal may describe, so a damaged one cannot make the
// reader allocate without limit.
constexpr size_t kMaxScreens = 256;
// Counts the entries of one channel, so the longest text Unhex accepts for a channel is 65536 × 8
// = 524288 digits. Unhex checks this before it reserves memory.
constexpr size_t kMaxRampSize = 65536;
constexpr size_t kMaxBlobSize = 4 * 1024 * 1024;
// FileName appends this and List requires it. Store's temporary names end in ".tmp" instead, so a
// half-written file is not taken for a journal.
constexpr const char* kSuffix = ".journal";
constexpr int kMaxDepth = 8;

// A channel as one hexadecimal string of the floats' bit patterns, eight
// digits each: exact for every value, NaN included.
std::string Hex(const std::vector<float>& channel) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(channel.size() * 8);
  // The highest four bits come first, whatever the byte order of the machine: 1.0f has the bits
  // 0x3f800000 and becomes "3f800000".
  for (float value : channel) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 28; shift >= 0; shift -= 4) out += digits[(bits >> shift) & 0xf];
  }
  return out;
}

// The reverse of Hex: "3f800000" gives 1.0f again. Only lower-case digits are accepted, since Hex
// writes no others, and an empty text gives an empty channel. Both length checks come before the
// allocation and before text[at + k] is read, so the inner loop stays within the text.
std::vector<float> Unhex(const std::string& text, const std::string& where) {
  if (text.size() % 8 != 0) throw std::runtime_error(where + ": not a whole number of entries");
  if (text.size() / 8 > kMaxRampSize) throw std::runtime_error(where + ": too many entries");
  std::vector<float> channel;
  channel.reserve(text.size() / 8);
  for (size_t at = 0; at < text.size(); at += 8) {
    uint32_t bits = 0;
    for (size_t k = 0; k < 8; ++k) {
      const char c = text[at + k];
      uint32_t digit;
      if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
      else throw std::runtime_error(where + ": not a hexadecimal digit");
      bits = bits << 4 | digit;
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    channel.push_back(value);
  }
  return channel;
}

// Strict readers: each names the place of the fault.
const json& Member(const json& object, const char* key, const std::string& where) {
  // The reference returned points into the parsed document, so it is good only while that document
  // lives. A value that is not an object has no members to find and ends in the same "is missing"
  // error.
  auto found = object.find(key);
  if (found == object.end()) throw std::runtime_error(where + ": \"" + key + "\" is missing");
  return *found;
}

// Refuses keys that are not listed but does not notice absent ones; Member does that as each value
// is read. The two together make the set of keys exact.
void OnlyKeys(const json& object, std::initializer_list<const char*> keys, const std::string& where) {
  if (!object.is_object()) throw std::runtime_error(where + ": expected an object");
  for (const auto& item : object.items()) {
    if (std::none_of(keys.begin(), keys.end(), [&](const char* key) { return item.key() == key; }))
      throw std::runtime_error(where + ": unknown key \"" + item.key() + "\"");
  }
}

// The JSON parser marks a whole number without a minus sign as unsigned, so -1 and 1.5 are both
// refused here rather than converted.
uint64_t Unsigned(const json& value, const std::string& where) {
  if (!value.is_number_unsigned()) throw std::runtime_error(where + ": expected a whole number from 0");
  return value.get<uint64_t>();
}

// Both ends of the range are allowed. A number above INT64_MAX is first held at INT64_MAX, as a
// plain conversion could turn it negative: 2^63 would become the lowest int64_t and be judged
// against the wrong end of the range.
int64_t Signed(const json& value, const std::string& where, int64_t low, int64_t high) {
  if (!value.is_number_integer()) throw std::runtime_error(where + ": expected a whole number");
  const int64_t number = value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX
                             ? INT64_MAX
                             : value.get<int64_t>();
  if (number < low || number > high) throw std::runtime_error(where + ": out of range");
  return number;
}

bool Boolean(const json& value, const std::string& where) {
  if (!value.is_boolean()) throw std::runtime_error(where + ": expected true or false");
  return value.get<bool>();
}

std::string String(const json& value, const std::string& where) {
  if (!value.is_string()) throw std::runtime_error(where + ": expected a string");
  return value.get<std::string>();
}

// The limit itself is allowed: with kMaxScreens, 256 entries pass and 257 are refused.
const json& Array(const json& value, const std::string& where, size_t limit) {
  if (!value.is_array()) throw std::runtime_error(where + ": expected an array");
  if (value.size() > limit) throw std::runtime_error(where + ": too many entries");
  return value;
}

// Empties a parsed tree from its leaves up, so that its destructor finds
// nothing nested and allocates nothing: a JSON value's destructor moves
// nested values onto a vector it allocates, and an allocation that fails in
// a destructor ends the process.
void Dismantle(json& value) noexcept {
  // Children are emptied before their container is cleared, so clear() destroys only scalars and
  // empty containers. The function calls itself once per level of nesting, and the depth check in
  // Parse keeps that small.
  if (value.is_array()) {
    auto& items = value.get_ref<json::array_t&>();
    for (json& item : items) Dismantle(item);
    items.clear();
  } else if (value.is_object()) {
    auto& members = value.get_ref<json::object_t&>();
    for (auto& member : members) Dismantle(member.second);
    members.clear();
  }
}

Ramp ReadRamp(const json& value, const std::string& where) {
  OnlyKeys(value, {"red", "green", "blue"}, where);
  Ramp ramp;
  ramp.red = Unhex(String(Member(value, "red", where), where + ".red"), where + ".red");
  ramp.green = Unhex(String(Member(value, "green", where), where + ".green"), where + ".green");
  ramp.blue = Unhex(String(Member(value, "blue", where), where + ".blue"), where + ".blue");
  // Comparing both others with red is enough to make the three equal. Three empty channels pass,
  // as a ramp of no entries.
  if (ramp.green.size() != ramp.red.size() || ramp.blue.size() != ramp.red.size())
    throw std::runtime_error(where + ": the channels differ in length");
  return ramp;
}

// Gives the first line without its newline, or an empty string when the file cannot be read.
// Running compares the boot id as a whole string, so a newline left on it would matter.
std::string ReadText(const char* path) {
  std::ifstream file(path);
  std::string text;
  std::getline(file, text);
  return text;
}

// Field 22 of /proc/PID/stat: the start time in clock ticks since boot. The
// command name (field 2) may hold spaces and parentheses, so the fields are
// counted from the last ')'.
bool StartTime(int64_t pid, uint64_t* startTime, bool* zombie = nullptr) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  if (!file) return false;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // The first word after the last ')' is field 3, the state, so the count starts there and `field`
  // holds field 22 when the loop ends. For "7 (a) b) S 1 ..." the search from the right finds the
  // second ')' and the first word read is "S".
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return false;
    // A process that has ended but not been waited for yet is gone.
    if (index == 3 && zombie != nullptr) *zombie = field == "Z" || field == "X";
  }
  char* end = nullptr;
  // strtoull reports an overflow only through errno, so it must be 0 beforehand. The checks after
  // the call also refuse a field without digits or with something behind them.
  errno = 0;
  *startTime = std::strtoull(field.c_str(), &end, 10);
  return errno == 0 && end != field.c_str() && *end == '\0';
}

// Start times are counted from boot, so a pid and a start time can both come up again after a
// restart; the boot id tells the two processes apart.
std::string BootId() { return ReadText("/proc/sys/kernel/random/boot_id"); }

// A server identity as a file-name part: letters, digits, '.', '-' kept,
// everything else '_'. The journal itself holds the exact identity.
std::string Safe(const std::string& text) {
  // Different identities may give the same part: "a:0" and "a/0" both become "a_0". With '/'
  // replaced, the result cannot name another folder.
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    out += plain ? c : '_';
  }
  // An empty identity still gives a part, and the cut at 64 characters keeps the file name, made
  // of two such parts and a pid, within the usual limits of file systems.
  return out.empty() ? "_" : out.substr(0, 64);
}

// openat is declared with variable arguments, so its address does not fit a pointer to a function
// of four fixed arguments; this wrapper does.
int SystemOpenAt(int folder, const char* name, int flags, mode_t mode) { return ::openat(folder, name, flags, mode); }

const FileLayer kSystem = {SystemOpenAt, ::write, ::fsync, ::renameat, ::unlinkat};
// Only the pointer is kept, not a copy of the table, so a table given to SetFileLayer must live
// for as long as it is installed.
std::atomic<const FileLayer*> layer{&kSystem};

const FileLayer& Files() { return *layer.load(); }

// A write may take only part of the text: of 100 bytes, 60 may go first, and the next call starts
// at byte 60. An interrupted call is repeated. A result of 0 counts as failure, as repeating it
// might go on without end. On a failed call errno is left for Store to report.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = Files().write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string Mode(mode_t mode) {
  // The mask leaves at most four octal digits, which fit the buffer with their ending zero: a
  // folder's 040750 is shown as "0750".
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

// The message starts in mid-sentence because List puts "the journal ... was" in front of it.
// `found` keeps the version as a number for a caller that wants more than the text.
OtherVersion::OtherVersion(int64_t version)
    : std::runtime_error("written in format " + std::to_string(version) + ", and this qjv reads format " +
                         std::to_string(kFormatVersion)),
      found(version) {}

// Each key is written even when it has no value, as null, because Parse refuses a missing key as
// well as an unknown one. A field added here therefore has to be added to Parse's key list and
// reading too.
std::string Serialize(const Journal& journal) {
  // Written as text, not built as a JSON tree: the tree's destructor
  // allocates (it moves nested values onto a vector of its own), and an
  // allocation that fails in a destructor ends the process. Compact, with
  // the keys in sorted order, as a JSON library writes them.
  std::string out;
  // The library does the quoting and escaping. It throws on text that is not valid UTF-8, so the
  // names, identities and the blob's data must be UTF-8 for a journal to be written. The temporary
  // value is a plain string with nothing nested in it.
  auto text = [&out](const std::string& value) { out += json(value).dump(); };
  auto number = [&out](auto value) { out += std::to_string(value); };
  auto flag = [&out](bool value) { out += value ? "true" : "false"; };
  out += "{\"backend\":";
  text(journal.backend);
  out += ",\"boot_id\":";
  text(journal.writer.bootId);
  out += ",\"first_change\":";
  number(journal.firstChange);
  out += ",\"heir\":";
  if (journal.heir) {
    out += "{\"boot_id\":";
    text(journal.heir->bootId);
    out += ",\"pid\":";
    number(journal.heir->pid);
    out += ",\"start_time\":";
    number(journal.heir->startTime);
    out += "}";
  } else {
    out += "null";
  }
  out += ",\"instance\":";
  text(journal.instance);
  out += ",\"layout\":";
  if (journal.layout) {
    out += "{\"blob\":{\"data\":";
    text(journal.layout->blob.data);
    out += ",\"version\":";
    number(journal.layout->blob.version);
    out += "},\"displays\":[";
    bool first = true;
    for (const Placement& display : journal.layout->displays) {
      // The comma goes before every entry but the first, so an empty list gives "[]" and no comma
      // is left at the end.
      out += first ? "{\"key\":" : ",{\"key\":";
      first = false;
      number(display.key);
      out += ",\"mode\":";
      number(display.mode);
      out += ",\"name\":";
      text(display.name);
      out += ",\"on\":";
      flag(display.on);
      out += ",\"transform\":";
      number(display.transform);
      out += ",\"x\":";
      number(display.x);
      out += ",\"y\":";
      number(display.y);
      out += "}";
    }
    out += "]}";
  } else {
    out += "null";
  }
  out += ",\"pid\":";
  number(journal.writer.pid);
  out += ",\"qjv_journal\":";
  number(kFormatVersion);
  out += ",\"screens\":[";
  bool first = true;
  for (const Screen& screen : journal.screens) {
    out += first ? "{\"gamma_changed\":" : ",{\"gamma_changed\":";
    first = false;
    flag(screen.gammaChanged);
    out += ",\"key\":";
    number(screen.key);
    out += ",\"mode\":";
    // Null and 0 are different things here: 0 is a mode key like any other, and null says that no
    // mode was recorded. Parse turns null back into hasMode being false.
    if (screen.hasMode) number(screen.mode);
    else out += "null";
    out += ",\"mode_changed\":";
    flag(screen.modeChanged);
    out += ",\"name\":";
    text(screen.name);
    out += ",\"ramp\":";
    if (screen.hasRamp) {
      // Hex gives only digits and the letters a to f, which need no escaping, so the channels are
      // quoted directly instead of going through the JSON library.
      out += "{\"blue\":\"" + Hex(screen.ramp.blue) + "\",\"green\":\"" + Hex(screen.ramp.green) +
             "\",\"red\":\"" + Hex(screen.ramp.red) + "\"}";
    } else {
      out += "null";
    }
    out += "}";
  }
  out += "],\"server\":";
  text(journal.server);
  out += ",\"start_time\":";
  number(journal.writer.startTime);
  out += "}\n";
  return out;
}

Journal Parse(const std::string& text) {
  json document;
  // Emptied before it is destroyed, on every way out (see Dismantle).
  struct Emptied {
    // `emptied` is declared after `document` and so is destroyed before it, also when one of the
    // checks below throws. Moving the declaration above the document would undo this.
    json& tree;
    ~Emptied() { Dismantle(tree); }
  } emptied{document};
  try {
    // A journal nests four deep; anything deeper is refused as it is read,
    // which keeps Dismantle's recursion short.
    document = json::parse(text, [](int depth, json::parse_event_t, json&) {
      // This exception is not one of the library's own, so it passes the catch below and keeps its
      // wording. Returning true keeps the value just read.
      if (depth > kMaxDepth) throw std::runtime_error("nested too deeply");
      return true;
    });
  } catch (const json::exception& error) {
    throw std::runtime_error(std::string("not valid JSON (") + error.what() + ")");
  }
  const std::string top = "journal";
  // The version first: a journal of another format is named as such, not
  // refused for the keys it has.
  if (!document.is_object()) throw std::runtime_error(top + ": expected an object");
  const int64_t version = Signed(Member(document, "qjv_journal", top), top + ".qjv_journal", 0, INT32_MAX);
  if (version != kFormatVersion) throw OtherVersion(version);
  OnlyKeys(document,
           {"qjv_journal", "pid", "start_time", "boot_id", "backend", "server", "instance", "first_change", "heir",
            "screens", "layout"},
           top);
  Journal journal;
  // A pid must be positive: kill() takes 0 and negative numbers as process groups, and Running may
  // hand this number to it.
  journal.writer.pid = Signed(Member(document, "pid", top), "pid", 1, INT32_MAX);
  journal.writer.startTime = Unsigned(Member(document, "start_time", top), "start_time");
  journal.writer.bootId = String(Member(document, "boot_id", top), "boot_id");
  journal.backend = String(Member(document, "backend", top), "backend");
  journal.server = String(Member(document, "server", top), "server");
  journal.instance = String(Member(document, "instance", top), "instance");
  journal.firstChange = Unsigned(Member(document, "first_change", top), "first_change");
  if (journal.backend.empty()) throw std::runtime_error("backend: empty");
  // The key must be there, but null is an ordinary value for it: the journal then names no heir
  // and `heir` stays unset.
  const json& heir = Member(document, "heir", top);
  if (!heir.is_null()) {
    OnlyKeys(heir, {"pid", "start_time", "boot_id"}, "heir");
    Writer writer;
    writer.pid = Signed(Member(heir, "pid", "heir"), "heir.pid", 1, INT32_MAX);
    writer.startTime = Unsigned(Member(heir, "start_time", "heir"), "heir.start_time");
    writer.bootId = String(Member(heir, "boot_id", "heir"), "heir.boot_id");
    journal.heir = writer;
  }
  const json& screens = Array(Member(document, "screens", top), "screens", kMaxScreens);
  for (size_t i = 0; i < screens.size(); ++i) {
    // The index goes into every message about this screen, so a fault in the second screen's ramp
    // reads "screens[1].ramp.red: ...".
    const std::string where = "screens[" + std::to_string(i) + "]";
    const json& object = screens[i];
    OnlyKeys(object, {"key", "name", "mode", "ramp", "mode_changed", "gamma_changed"}, where);
    Screen screen;
    screen.key = Unsigned(Member(object, "key", where), where + ".key");
    screen.name = String(Member(object, "name", where), where + ".name");
    const json& mode = Member(object, "mode", where);
    if (!mode.is_null()) {
      screen.hasMode = true;
      screen.mode = Unsigned(mode, where + ".mode");
    }
    const json& ramp = Member(object, "ramp", where);
    if (!ramp.is_null()) {
      screen.hasRamp = true;
      screen.ramp = ReadRamp(ramp, where + ".ramp");
    }
    screen.modeChanged = Boolean(Member(object, "mode_changed", where), where + ".mode_changed");
    screen.gammaChanged = Boolean(Member(object, "gamma_changed", where), where + ".gamma_changed");
    journal.screens.push_back(std::move(screen));
  }
  const json& layout = Member(document, "layout", top);
  if (!layout.is_null()) {
    OnlyKeys(layout, {"displays", "blob"}, "layout");
    Layout read;
    const json& displays = Array(Member(layout, "displays", "layout"), "layout.displays", kMaxScreens);
    for (size_t i = 0; i < displays.size(); ++i) {
      const std::string where = "layout.displays[" + std::to_string(i) + "]";
      const json& object = displays[i];
      OnlyKeys(object, {"key", "name", "on", "mode", "x", "y", "transform"}, where);
      Placement display;
      display.key = Unsigned(Member(object, "key", where), where + ".key");
      display.name = String(Member(object, "name", where), where + ".name");
      display.on = Boolean(Member(object, "on", where), where + ".on");
      display.mode = Unsigned(Member(object, "mode", where), where + ".mode");
      // The range check comes before the narrowing, so the cast cannot change the value; the same
      // holds for y, transform and the blob's version.
      display.x = static_cast<int32_t>(Signed(Member(object, "x", where), where + ".x", INT32_MIN, INT32_MAX));
      display.y = static_cast<int32_t>(Signed(Member(object, "y", where), where + ".y", INT32_MIN, INT32_MAX));
      display.transform =
          static_cast<uint32_t>(Signed(Member(object, "transform", where), where + ".transform", 0, kTransformLast));
      read.displays.push_back(std::move(display));
    }
    const json& blob = Member(layout, "blob", "layout");
    OnlyKeys(blob, {"version", "data"}, "layout.blob");
    read.blob.version =
        static_cast<uint32_t>(Signed(Member(blob, "version", "layout.blob"), "layout.blob.version", 0, UINT32_MAX));
    read.blob.data = String(Member(blob, "data", "layout.blob"), "layout.blob.data");
    // Measured on the decoded string, where an escape such as \n counts as one byte and not as the
    // two characters it takes in the file.
    if (read.blob.data.size() > kMaxBlobSize) throw std::runtime_error("layout.blob.data: too large");
    journal.layout = std::move(read);
  }
  return journal;
}

// A pid alone may be given to a later process, so the start time and the boot id are recorded with
// it. Running compares the same three values.
Writer Self() {
  Writer writer;
  writer.pid = static_cast<int64_t>(::getpid());
  StartTime(writer.pid, &writer.startTime);
  writer.bootId = BootId();
  return writer;
}

// True only when the very process that is described still runs. With a readable /proc, a pid now
// used by a process with another start time gives false, as does a process that has ended but not
// been waited for.
bool Running(const Writer& writer) {
  if (writer.pid <= 0 || writer.pid > INT32_MAX) return false;
  uint64_t startTime = 0;
  bool zombie = false;
  if (!StartTime(writer.pid, &startTime, &zombie)) {
    // No /proc entry: gone, unless there is no /proc to ask, when the
    // process is asked directly.
    if (::access("/proc/self/stat", R_OK) == 0) return false;
    // Signal 0 delivers nothing and only asks whether the process exists. EPERM means that it
    // exists but belongs to someone else. Without /proc there is no start time to compare, so the
    // pid alone decides here.
    return ::kill(static_cast<pid_t>(writer.pid), 0) == 0 || errno == EPERM;
  }
  // Another boot, or the same pid number given to a later process.
  if (!writer.bootId.empty() && writer.bootId != BootId()) return false;
  return startTime == writer.startTime && !zombie;
}

// Null puts the system's own calls back. Store and Remove go through this table; the checks in
// Folder's constructor and the reading in List call the system directly.
void SetFileLayer(const FileLayer* files) { layer.store(files != nullptr ? files : &kSystem); }

// A relative path in either variable is passed over, as it would depend on the working folder.
// HOME=/home/u gives /home/u/.local/state/qjv; a HOME of "/" counts as none. An empty result means
// there is no fallback.
std::string FallbackFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/qjv";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/' && home[1] != '\0') return std::string(home) + "/.local/state/qjv";
  return "";
}

// The default folder comes first and is present in every result. The fallback is added only when
// it exists as a path and differs, so the same folder is not visited twice when both variables
// name one place.
std::vector<std::string> Folders() {
  std::vector<std::string> folders{DefaultFolder()};
  const std::string fallback = FallbackFolder();
  if (!fallback.empty() && fallback != folders.front()) folders.push_back(fallback);
  return folders;
}

// Makes the folders above the last part of the path, outermost first: for /a/b/c it makes /a and
// /a/b and leaves c to Folder's constructor. The search starts at 1 to step over the leading
// slash. A folder that exists already is no failure.
bool MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The user id in the /tmp name gives each user a folder of their own, since /tmp is shared.
// Folder's constructor still checks whose it is.
std::string DefaultFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/qjv";
  return "/tmp/qjv-" + std::to_string(static_cast<unsigned long>(::getuid()));
}

// fd_ is set only at the very end, once each check has passed; any earlier way out leaves the
// reason in problem_. Store, Remove and List test fd_ first, so a refused folder is neither
// written nor read.
Folder::Folder(std::string path, uid_t owner, bool create) : path_(std::move(path)), owner_(owner) {
  if (create && ::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) {
    problem_ = "cannot create the journal folder " + path_ + " (" + std::strerror(errno) + ")";
    return;
  }
  struct stat info;
  // lstat looks at the name itself and does not follow a link, which lets the next check see one.
  // Only ENOENT sets missing_, so a folder that is absent can be told from one that cannot be
  // examined.
  if (::lstat(path_.c_str(), &info) != 0) {
    missing_ = errno == ENOENT;
    problem_ = missing_ ? "there is no journal folder " + path_
                               : "cannot examine the journal folder " + path_ + " (" + std::strerror(errno) + ")";
    return;
  }
  if (S_ISLNK(info.st_mode)) {
    problem_ = "the journal folder " + path_ + " is a symbolic link; not used";
    return;
  }
  // O_NOFOLLOW makes this fail if a link has taken the name since lstat looked.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    problem_ = errno == ELOOP || errno == ENOTDIR
                   ? "the journal folder " + path_ + " is not a folder; not used"
                   : "cannot open the journal folder " + path_ + " (" + std::strerror(errno) + ")";
    return;
  }
  // The checks that count are made on what was opened, not on the name.
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
    problem_ = "the journal folder " + path_ + " is not a folder; not used";
  } else if (info.st_uid != owner_) {
    problem_ = "the journal folder " + path_ + " belongs to another user (uid " +
               std::to_string(static_cast<unsigned long>(info.st_uid)) + "); not used";
  } else if ((info.st_mode & 077) != 0) {
    // Any right for the group or others is refused, reading included: 0700 & 077 is 0, while 0750
    // & 077 is 050.
    problem_ = "the journal folder " + path_ + " is open to other users (mode " + Mode(info.st_mode) + "); not used";
  }
  if (!problem_.empty()) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

// The name depends only on backend, server and pid, so a process that stores again replaces its
// own journal. Pid 42 on server ":0" of a backend "b" gives "b-_0-42.journal".
std::string Folder::FileName(const std::string& backend, const std::string& server, int64_t pid) {
  return Safe(backend) + "-" + Safe(server) + "-" + std::to_string(pid) + kSuffix;
}

bool Folder::Store(const std::string& name, const Journal& journal, std::string* problem) const {
  if (fd_ < 0) {
    *problem = problem_;
    return false;
  }
  const std::string temporary = "." + name + ".tmp";
  // The text is made before any file is touched, so an exception from Serialize leaves the journal
  // already stored as it was.
  const std::string text = Serialize(journal);
  const FileLayer& files = Files();
  // O_EXCL refuses a name that exists, so a temporary file left by an interrupted Store has to go
  // first. Usually there is none, which is why the result is not looked at.
  files.unlinkat(fd_, temporary.c_str(), 0);
  const int fd = files.openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *problem = "cannot write the journal " + path_ + "/" + name + " (" + std::strerror(errno) + ")";
    return false;
  }
  // On the disk before it takes the journal's name: a crash never leaves an
  // empty or partial journal under that name.
  const bool written = WriteAll(fd, text) && files.fsync(fd) == 0;
  // close() may change errno, so the reason for a failed write or fsync is kept here. When the
  // rename fails instead, errno is still its own and is used directly.
  const int saved = errno;
  ::close(fd);
  // The rename replaces an older journal in one step: a reader finds either the old text or the
  // new one. It is not tried after a failed write, so the older journal then stays.
  if (!written || files.renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0) {
    *problem = "cannot write the journal " + path_ + "/" + name + " (" + std::strerror(written ? errno : saved) + ")";
    files.unlinkat(fd_, temporary.c_str(), 0);
    return false;
  }
  // The rename itself reaches the disk with the folder.
  files.fsync(fd_);
  return true;
}

// A journal that is already gone counts as removed, so calling this twice does no harm. `problem`
// may be null when the caller does not want the reason.
bool Folder::Remove(const std::string& name, std::string* problem) const {
  std::string ignored;
  if (problem == nullptr) problem = &ignored;
  if (fd_ < 0) {
    *problem = problem_;
    return false;
  }
  if (Files().unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) {
    *problem = "cannot remove the journal " + path_ + "/" + name + " (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

std::vector<Folder::Entry> Folder::List() const {
  std::vector<Entry> entries;
  if (fd_ < 0) return entries;
  // fdopendir takes over the descriptor and closedir closes it, so the listing gets one of its own
  // and fd_ stays open for the files below.
  const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return entries;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return entries;
  }
  // readdir gives names in no particular order; the set sorts them, so the entries come out by
  // name.
  std::set<std::string> names;
  while (const dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (name.empty() || name[0] == '.') continue;
    if (name.size() <= std::strlen(kSuffix) || name.compare(name.size() - std::strlen(kSuffix), std::string::npos, kSuffix) != 0)
      continue;
    names.insert(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    Entry entry;
    entry.name = name;
    const std::string shown = path_ + "/" + name;
    // O_NONBLOCK keeps the open from waiting when the name is a pipe without a writer; the check
    // for a regular file then turns it away. O_NOFOLLOW makes a link fail with ELOOP.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd < 0) {
      entry.problem = errno == ELOOP ? "the journal " + shown + " is a symbolic link; ignored"
                                     : "cannot read the journal " + shown + " (" + std::strerror(errno) + "); ignored";
    } else if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      entry.problem = "the journal " + shown + " is not a regular file; ignored";
    } else if (info.st_uid != owner_) {
      entry.problem = "the journal " + shown + " belongs to another user (uid " +
                      std::to_string(static_cast<unsigned long>(info.st_uid)) + "); ignored";
    } else if ((info.st_mode & 022) != 0) {
      // Unlike the folder, a journal may be readable by others: 0644 & 022 is 0 and passes, while
      // 0664 & 022 is 020 and is refused.
      entry.problem = "the journal " + shown + " is writable by other users (mode " + Mode(info.st_mode) + "); ignored";
    } else if (info.st_size > kMaxFileSize) {
      entry.problem = "the journal " + shown + " is too large to be a journal; ignored";
    } else {
      std::string text;
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
        // The size was checked before reading, but the file may grow meanwhile, so the limit is
        // applied to what was really read.
        if (text.size() > static_cast<size_t>(kMaxFileSize)) break;
      }
      try {
        // A journal that fails to parse spoils only its own entry: the reason goes into `problem`
        // and the loop goes on. OtherVersion is caught first because the general handler would
        // take it too and lose its separate advice.
        entry.journal = Parse(text);
        entry.ok = true;
      } catch (const OtherVersion& error) {
        entry.problem = "the journal " + shown + " was " + error.what() +
                        "; it is kept as it is: put its screens back by hand (xrandr, qjv reset-gamma) and remove it";
      } catch (const std::exception& error) {
        entry.problem = "the journal " + shown + " does not parse (" + error.what() + "); ignored";
      }
    }
    if (fd >= 0) ::close(fd);
    // An entry is added for refused files as well, so the caller can report them; `journal` has
    // been read only where `ok` is true.
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace qjv::platform::journal
