// The display-server seam: one table of operations that a backend fills.
// A backend reports what its server has and does what it is told; the
// display core (DisplayCore.h) fills in what a backend leaves out, keeps the
// bookkeeping that every backend would otherwise repeat (capture, the cursor
// count, gamma resampling, the beam from reported blanks and the beam model),
// and the CoreGraphics layer turns
// statuses and mode flags into the platform's error codes and IOFlags bits.
//
// Threads: the operations may be called from any thread (the retrace task
// reads the current mode and the beam while the host's thread switches), so a
// backend guards its own state. Callers never hold a backend's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qjv::platform {

namespace journal {
struct Journal;
struct Layout;
struct Report;
}  // namespace journal

// What an operation did.
enum class Status : uint8_t {
  kOk,
  kUnknownDisplay,  // no such display (or no longer)
  kOutOfRange,      // an argument outside what the display offers (a mode, a size)
  kNotAvailable,    // the display or the backend does not offer this
  kRefused,         // the server refused the request
  kLostConnection,  // the server has gone
};

// A status, and for a refusal that a test asks for (the simulated screens'
// faults) the exact platform error to report; 0 reports the status's own.
struct Result {
  Status status = Status::kOk;
  int32_t error = 0;

  constexpr Result() = default;
  constexpr Result(Status s) : status(s) {}  // NOLINT: a bare status is a result
  // A simulated fault: 0 is success, anything else a refusal with that error.
  static constexpr Result Fault(int32_t error) {
    Result result(error == 0 ? Status::kOk : Status::kRefused);
    result.error = error;
    return result;
  }
  constexpr bool ok() const { return status == Status::kOk; }
  bool operator==(const Result&) const = default;
};

// One number of a mode description, as the server gives it: missing, an
// integer, or a floating value (59.94 Hz stays 59.94).
struct ModeValue {
  enum Kind : uint8_t { kMissing, kInteger, kFloat };
  Kind kind = kMissing;
  int64_t integer = 0;
  double real = 0.0;

  static ModeValue Integer(int64_t value) { return {kInteger, value, 0.0}; }
  static ModeValue Float(double value) { return {kFloat, 0, value}; }
  bool present() const { return kind != kMissing; }
  // The value as a double (0 when missing).
  double AsDouble() const { return kind == kFloat ? real : static_cast<double>(integer); }
  bool operator==(const ModeValue&) const = default;
};

// What a mode is, beyond its size and rate.
struct ModeFlags {
  bool safe = false;        // the display is known to show it
  bool interlaced = false;
  bool stretched = false;   // drawn stretched to the panel: never used
  bool panning = false;     // larger than the panel: needs panning
  bool operator==(const ModeFlags&) const = default;
};

// The backend's own name for a mode (a RandR mode id, the simulated list's
// index); a switch passes it back. kNoModeKey: a mode that cannot be
// switched to (a current mode that is not listed).
using ModeKey = uint64_t;
inline constexpr ModeKey kNoModeKey = ~ModeKey{0};

// A display mode as a plain description; `mode`, `width`, `height`,
// `refreshRate` and `bitsPerPixel` become the keys "Mode", "Width", "Height",
// "RefreshRate" and "BitsPerPixel" of the mode dictionary when present, and
// `flags` its "IOFlags".
struct ModeDescription {
  ModeKey key = kNoModeKey;
  ModeValue mode;
  ModeValue width;
  ModeValue height;
  ModeValue refreshRate;
  ModeValue bitsPerPixel;
  ModeFlags flags;
  // Lines of a whole frame, the visible ones and the vertical blank; 0 when
  // the backend does not know (the core then takes the height).
  uint32_t totalLines = 0;
  // What tools show of the mode beyond the dictionary: the server's own
  // name for it ("1280x720_59.94") and its timing, where the server says.
  std::string serverName;
  double pixelClock = 0.0;  // hertz; 0 when unknown
  uint32_t hSyncStart = 0, hSyncEnd = 0, hTotal = 0;  // pixels; 0 when unknown
  uint32_t vSyncStart = 0, vSyncEnd = 0;              // lines; 0 when unknown
  std::string syncPolarity;  // "+HSync -VSync"; empty when unknown
  bool doubleScan = false;
  bool operator==(const ModeDescription&) const = default;
};

// One display in the server's device list.
struct DisplayEntry {
  uint32_t id = 0;      // stable for the process; never 0
  bool active = true;   // false: left out of the active-only device walk
  bool main = false;    // the main screen (at most one)
};

// A rectangle in global screen coordinates: origin and size in pixels.
struct DisplayBounds {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const DisplayBounds&) const = default;
};

// A gamma ramp: `count` entries per channel (the vectors' common size, 0 for
// no usable entries), each a fraction of full scale.
struct GammaRamp {
  std::vector<float> red;
  std::vector<float> green;
  std::vector<float> blue;
  uint32_t count() const { return static_cast<uint32_t>(red.size()); }
  void resize(uint32_t n) {
    red.resize(n);
    green.resize(n);
    blue.resize(n);
  }
  bool operator==(const GammaRamp&) const = default;
};

// A vertical blank as a server reports it: the display's frame counter for
// that frame and when its blank began, in nanoseconds of CLOCK_MONOTONIC
// (the clock of NowNanoseconds, Clock.h). The counter must count every
// frame, also those the server did not report (a gap is fine), so that the
// core can tell how many periods lie between two reports.
struct BlankReport {
  uint64_t frame = 0;
  uint64_t timeNs = 0;
  bool operator==(const BlankReport&) const = default;
};

// The core's count of the process's cursor hides and shows.
struct CursorCounts {
  uint64_t hides = 0;
  uint64_t shows = 0;
  int64_t hidden = 0;  // hides not matched by a show
  bool operator==(const CursorCounts&) const = default;
};

// What a backend hands over of a display's blanks at one call of readBlanks.
struct BlankReports {
  // The reports that came in since the last call, oldest first. A report
  // of a frame already handed over, or of an older one, is fine: the core
  // takes only newer frames (and a counter far behind the newest as a new
  // count).
  std::vector<BlankReport> reports;
  // Set when the earlier reports no longer describe the display (it now
  // lies on another CRTC or output, its counter and clock are not the old
  // ones, a mode switch changed its timing): the core forgets them before
  // it takes `reports`. (A fit also starts again by itself once several
  // reports in a row lie far from it.)
  bool restarted = false;
  // Set by the core before the call (the backend leaves it alone): hand
  // over what came, but send no request for further blanks in this call;
  // the next call without it sends them. A thread waiting for the retrace
  // reads each report the moment it comes; requests sent then are sent in
  // step with the server's reports, and a server that reports a blank by a
  // timer set when it was asked for (the X dummy driver's, on whole
  // milliseconds) then reports every blank early, or late, by the same
  // amount. The core's pump sends them at moments spread over a few
  // milliseconds instead.
  bool takeOnly = false;
  // Set by a backend whose call with `takeOnly` left requests unsent: the
  // core calls again without it within a few milliseconds.
  bool requestsLeft = false;
};

// The table of operations. Each takes the backend's `context` first. An
// operation taking a display identifier answers an unknown one with its empty
// answer (false, 0, an empty list) or Status::kUnknownDisplay.
//
// Required: listDisplays, generation, bounds, currentMode. Every other
// operation may be left null, and the core then does without it (see each).
struct Backend {
  // The backend's name ("sim", "x11", "none").
  const char* name = "none";
  // Handed to every operation.
  void* context = nullptr;
  // False when the server could not be reached: no displays, and every
  // rectangle lookup fails with a lost connection.
  bool connected = false;

  // Lists the displays in device-list order.
  void (*listDisplays)(void* context, std::vector<DisplayEntry>* displays) = nullptr;
  // A number that changes whenever anything a reader may cache changes: the
  // display list, a display's modes, its current mode or bounds, a fault.
  // The core refreshes what it keeps (device records, mode arrays) when it
  // changes.
  uint64_t (*generation)(void* context) = nullptr;
  // The display's rectangle; false for an unknown display.
  bool (*bounds)(void* context, uint32_t display, DisplayBounds* bounds) = nullptr;
  // The current mode; false when there is none.
  bool (*currentMode)(void* context, uint32_t display, ModeDescription* mode) = nullptr;

  // The result of a rectangle lookup meeting this display: ok, or the status
  // the whole lookup then fails with. Null: always ok.
  Result (*lookupStatus)(void* context, uint32_t display) = nullptr;
  // The display's modes in the server's order; false when it offers none
  // (no list at all, as opposed to an empty one). Null: the current mode is
  // the only one.
  bool (*modes)(void* context, uint32_t display, std::vector<ModeDescription>* modes) = nullptr;
  // Switches to the listed mode with this key. Null: switching is not
  // available.
  Result (*switchMode)(void* context, uint32_t display, ModeKey key) = nullptr;

  // Capture for this process. All three or none; none: the core keeps the
  // captures of this process itself.
  bool (*isCaptured)(void* context, uint32_t display) = nullptr;
  Result (*capture)(void* context, uint32_t display) = nullptr;
  Result (*release)(void* context, uint32_t display) = nullptr;

  // Entries per channel of the display's own gamma ramp (0: none usable).
  // Null: 256.
  uint32_t (*gammaSize)(void* context, uint32_t display) = nullptr;
  // Reads the ramp at its own size. Null: the core answers with the last
  // ramp it installed, else the identity.
  Result (*getGamma)(void* context, uint32_t display, GammaRamp* ramp) = nullptr;
  // Installs a ramp of gammaSize entries (the core resamples to that size).
  // Null: gamma is not available.
  Result (*setGamma)(void* context, uint32_t display, const GammaRamp& ramp) = nullptr;

  // The scan line being drawn now, 0 at the top, at or beyond the height
  // during the vertical blank, for a server that can say. Status::
  // kNotAvailable (or a null operation): the core finds the beam from the
  // blanks of readBlanks, else models it from the current mode's timing.
  Result (*beamPosition)(void* context, uint32_t display, uint32_t* line) = nullptr;

  // The vertical blanks the server reported for the display (X11: Present's
  // MSC notifications; Wayland: presentation feedback; DRM: vblank events).
  // Appends to `out` what came in since the last call and goes on asking the
  // server for the next blanks, so that they keep coming while the core
  // calls. Everything else is the core's: it fits period and phase over the
  // reports (BlankEstimator.h), uses the fit only once enough reports agree
  // and while the newest is less than half a second old, turns it into the
  // beam line through the current mode's lines, and falls back to the clock
  // model (BeamModel.h) otherwise, or always when QJV_BEAM=model.
  //
  // Status::kOk: the display's blanks are reported (also when none came in
  // since the last call). Status::kNotAvailable: the server reports no
  // blanks for it (no extension, no feedback): the beam is the model's.
  // Status::kUnknownDisplay or kLostConnection: the beam reads 0. Null: no
  // blanks are reported; the beam is the model's.
  //
  // Called by the core's blank pump, a thread of its own, never twice at
  // once and never on the path of a beam read: at once when a display's
  // beam is first read, then shortly after the blank that brings its first
  // few reports is due, then once a frame, and as more reports are in,
  // every few frames up to twelve apart (again every 2 ms while a due
  // report has not come), while the beam is read at all; every 250 ms for
  // a display that answered kNotAvailable. A thread waiting for the retrace
  // may also call it, a few microseconds apart, while it waits for the
  // report of its blank, with `out->takeOnly` set; where that left
  // requests unsent (`out->requestsLeft`), the pump calls again within a
  // few milliseconds. The core holds
  // no lock of the backend's. It must not wait for the server: hand over
  // what has arrived. A backend whose reports arrive on a thread or event
  // loop of its own queues them (bounded: a few seconds' worth) until this
  // call.
  Result (*readBlanks)(void* context, uint32_t display, BlankReports* out) = nullptr;

  // Hides (true) or shows (false) the cursor. The core keeps the count of
  // hides and shows and calls this only when the cursor goes from shown to
  // hidden or back. Null: the cursor is not the backend's.
  void (*setCursorHidden)(void* context, bool hidden) = nullptr;

  // The display's name as people know it (an X11 output name); false, or a
  // null operation, when the server gives it none.
  bool (*displayName)(void* context, uint32_t display, std::string* name) = nullptr;

  // What putting a program's changes back needs (Lifetime.cpp, Journal.h).
  // Before a program's first change to a display the core records, in
  // memory and in a journal file, what the display was: per display the
  // `screenKey`, the current mode's key and the ramp (getGamma); before its
  // first mode switch also the whole layout (`readLayout`). At the end of
  // the program it puts back what the program changed, through `restore`
  // when the backend has one, else through switchMode and setGamma; after a
  // kill, `qjv restore` or the next program hands the journal to the
  // bootstrap's restoreJournal (Registry.h) on a connection of its own.
  //
  // The server's identity in a journal (X11: ":20"), which `qjv restore`
  // reconnects to. Null or empty: the screens end with the process, and no
  // journal is kept.
  const char* identity = nullptr;
  // Names this run of the server for a journal, marking the server first if
  // need be (X11: a property on the root window, set at the first change and
  // kept as long as the server runs), so that a journal is never applied to
  // a server started since under the same identity. The backend's restore
  // refuses a journal of another run (and the journal is kept). False when
  // the server cannot be marked: the change then does not go ahead. Null:
  // runs are not told apart.
  bool (*instance)(void* context, std::string* instance) = nullptr;
  // The display's lasting key, the same on any connection to the server
  // (X11: its CRTC; a Wayland output: a number the backend gives its name).
  // Null or false: the display identifier.
  bool (*screenKey)(void* context, uint32_t display, uint64_t* key) = nullptr;
  // The whole layout now, written into the journal before the first mode
  // switch: one journal::Placement per display the server has, off ones
  // included (key as screenKey gives it, on, mode key, origin, transform in
  // the wl_output numbering), and in `layout->blob` whatever else the
  // backend needs to put it back, as text of its own with a version of its
  // own (X11: the screen size, each CRTC's outputs, each mode's timing so a
  // mode is found again by timing where ids differ). The core stores the
  // blob as it is and never reads it; the backend's restore must refuse a
  // blob it cannot read (another version, damaged) with a line and change
  // nothing, so the journal is kept. False when any part cannot be read:
  // the change then does not go ahead. Null: no layout is kept; modes are
  // put back one display at a time.
  bool (*readLayout)(void* context, journal::Layout* layout) = nullptr;
  // Puts a journal's layout and ramps back itself (X11: on a connection of
  // its own, reaching CRTCs that are off): only the displays whose
  // modeChanged or gammaChanged is set, one line per display in `report`.
  // Null: the core does it through switchMode and setGamma. True when
  // everything went back.
  bool (*restore)(void* context, const journal::Journal& journal, journal::Report* report) = nullptr;
  // Told on the thread that puts a program's changes back when the core
  // begins (true) and ends (false) doing so: the calls between, on that
  // thread, are the restore's own (the simulated screens mark them in their
  // trace). Null: not told.
  void (*restoring)(void* context, bool restoring) = nullptr;
  // Writes what the end of the process leaves behind (the simulated
  // screens' state file), given the core's cursor count as the process
  // leaves it. Called once the program's changes have been put back; it
  // may be called again (at the program's end and at the process's).
  // Null: nothing.
  void (*finish)(void* context, const CursorCounts& cursor) = nullptr;

  // How many more Memory Manager allocations succeed before every one
  // fails (NewPtr answers memFullErr), as the server's configuration asks:
  // the simulated screens' fault injection; -1: none. The core asks once the
  // backend has connected (it connects before the first allocation counts)
  // and after a test control loads a new configuration. Null: no fault.
  int32_t (*allocationFault)(void* context) = nullptr;

  // Why connect failed, set by a connect that returns false: what is wrong,
  // as a sentence without the backend's name ("no X display is named:
  // DISPLAY is not set"), and what to do about it ("set DISPLAY, e.g.
  // DISPLAY=:0, or start an X server"). Empty when it connected.
  std::string problem;
  std::string hint;
};

}  // namespace qjv::platform
