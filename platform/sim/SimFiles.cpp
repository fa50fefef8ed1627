// The simulated screens' trace and state files.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Diagnostics.h"
#include "SimScreens.h"

namespace qjv::sim {
namespace {

// Set on the thread that puts a program's changes back, while it does.
thread_local bool restoring = false;

using nlohmann::ordered_json;
using platform::DisplayBounds;

// JSON text with a space after each colon and comma, as the trace and state
// files are written.
void Write(const ordered_json& value, std::string& out) {
  // dump() alone writes either no spaces or one item per line, so objects and arrays are walked
  // here and only scalars are left to it. Members keep the order in which they were added.
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& item : value.items()) {
      if (!first) out += ", ";
      first = false;
      // The key goes through dump() for its quotes and escapes.
      out += ordered_json(item.key()).dump();
      out += ": ";
      Write(item.value(), out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ", ";
      Write(value[i], out);
    }
    out += ']';
  } else {
    out += value.dump();
  }
}

std::string Text(const ordered_json& value) {
  std::string out;
  Write(value, out);
  return out;
}

}  // namespace

// Widening 0.1f directly would be written as 0.10000000149011612. Its shortest decimal text,
// "0.1", read back as a double is written as 0.1. JSON has no infinity or NaN, so those become
// null.
ordered_json Entry(float value) {
  if (!std::isfinite(value)) return nullptr;
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::strtod(std::string(buffer, result.ptr).c_str(), nullptr);
}

// Keeps the kind of number: integer 11 is written 11, float 11 is written 11.0. A value of neither
// kind gives null.
ordered_json ModeNumber(const platform::ModeValue& value) {
  switch (value.kind) {
    case platform::ModeValue::kInteger: return value.integer;
    case platform::ModeValue::kFloat: return value.real;
    default: return nullptr;
  }
}

// `line` must be an object with at least one member, because the restore mark is inserted before
// its closing brace with a leading comma. Does nothing when no trace file is open.
void WriteTrace(State& state, const ordered_json& line) {
  if (state.trace == nullptr) return;
  std::string text = Text(line);
  // The calls that put a program's changes back at its end are marked.
  if (restoring) text.insert(text.size() - 1, ", \"restore\": true");
  text += "\n";
  std::fwrite(text.data(), 1, text.size(), state.trace);
  // Flushed after each line, so the trace is complete up to the last call even if the program
  // dies.
  std::fflush(state.trace);
}

// Affects only lines traced by the calling thread, and stays in force until that thread turns it
// off.
void SetRestoring(bool on) { restoring = on; }

// Takes no lock itself; WriteStateFile calls it with the state's lock held.
std::string StateText(State& state, const platform::CursorCounts& cursor) {
  ordered_json screens = ordered_json::array();
  for (const Screen& screen : state.screens) {
    const DisplayBounds bounds = BoundsOf(screen);
    ordered_json red = ordered_json::array(), green = ordered_json::array(), blue = ordered_json::array();
    for (uint32_t k = 0; k < screen.gamma.count(); ++k) {
      red.push_back(Entry(screen.gamma.red[k]));
      green.push_back(Entry(screen.gamma.green[k]));
      blue.push_back(Entry(screen.gamma.blue[k]));
    }
    // In such a braced list, the JSON library makes an object when every element is a pair that
    // starts with a text, otherwise an array: "counters" becomes an object, "bounds" an array of
    // four numbers.
    screens.push_back(ordered_json{
        {"id", screen.id},
        {"current", screen.hasCurrent ? ModeNumber(screen.current.mode) : ordered_json(nullptr)},
        {"bounds", {bounds.x, bounds.y, bounds.width, bounds.height}},
        {"captured", screen.captured},
        {"counters",
         {{"captures", screen.counters.captures},
          {"releases", screen.counters.releases},
          {"switches", screen.counters.switches},
          {"gamma_sets", screen.counters.gammaSets}}},
        {"gamma", {{"red", red}, {"green", green}, {"blue", blue}}}});
  }
  ordered_json document{
      {"screens", screens},
      {"cursor", {{"hides", cursor.hides}, {"shows", cursor.shows}, {"hidden", cursor.hidden}}}};
  return Text(document);
}

void OpenFiles(State& state) {
  const char* trace = std::getenv("QJV_SIM_TRACE");
  if (trace != nullptr && *trace != '\0') {
    // "w" empties an earlier trace; "e" closes the file in programs started by exec.
    state.trace = std::fopen(trace, "we");
    if (state.trace == nullptr)
      platform::Report(std::string("simulated screens: cannot write the trace file ") + trace + " (" +
                       std::strerror(errno) + ")");
  }
  const char* out = std::getenv("QJV_SIM_STATE_OUT");
  if (out != nullptr) state.stateOut = out;
}

void WriteStateFile(const platform::CursorCounts& cursor) {
  // Read again here: if the variable is unset or empty by now, nothing is written. Otherwise the
  // path remembered by OpenFiles takes precedence over the present value.
  const char* out = std::getenv("QJV_SIM_STATE_OUT");
  if (out == nullptr || *out == '\0') return;
  State& state = TheState();
  // Held until the file is written, so the text shows one consistent moment of all the screens.
  std::lock_guard<std::mutex> guard(state.lock);
  const std::string path = state.stateOut.empty() ? std::string(out) : state.stateOut;
  std::FILE* file = std::fopen(path.c_str(), "we");
  if (file == nullptr) {
    platform::Report("simulated screens: cannot write the state file " + path + " (" + std::strerror(errno) + ")");
    return;
  }
  const std::string text = StateText(state, cursor) + "\n";
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

}  // namespace qjv::sim
