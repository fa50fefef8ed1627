// The display core: what the platform's display services know of the
// screens, on top of the backend's table. The CoreGraphics services, the
// screen-device records and the cursor calls reach the backend only through
// these functions, which fill in the operations a backend leaves out and keep
// the policy that belongs to no backend:
//
// - change notification: whenever the backend's generation moves, the
//   screen-device records are brought up to date (Observe);
// - capture bookkeeping for backends without a capture of their own;
// - the cursor's hide count (the backend sees only hidden/shown);
// - gamma at the display's own size through the one resampler, and the
//   native ramp behind a table that was read;
// - the beam from the blanks a backend reports (Blanks.h), else the beam
//   model, for backends that cannot say where the beam is.
//
// Every change a program makes to a screen (mode switch, gamma set, capture,
// release, cursor hide/show) passes through NoteChange first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Backend.h"
#include "LifetimeCore.h"

namespace qjv::platform::core {

bool Connected();

// Reads the backend's generation; when it differs from the last one seen,
// brings the screen-device records up to date first. Every function below
// that reports a fact of the displays calls it, so a change made by anybody
// (this process, another client, a test's control call) shows at the next
// call of any of them.
uint64_t Observe();

// The device list, a mirror set (active displays that show the same
// rectangle) as one entry: its operations reach every member.
void Displays(std::vector<DisplayEntry>* displays);
// Every member of the display's mirror set, the display first; the display
// alone when it names no set.
std::vector<uint32_t> MirrorMembers(uint32_t display);
// The same list as the generation last seen gives it, without observing
// (for the screen-device records, which observing refreshes).
void MirrorSetList(std::vector<DisplayEntry>* displays);
bool Bounds(uint32_t display, DisplayBounds* bounds);
Result LookupStatus(uint32_t display);
// The listed modes; without a list operation, the current mode alone.
bool Modes(uint32_t display, std::vector<ModeDescription>* modes);
bool CurrentMode(uint32_t display, ModeDescription* mode);

bool IsCaptured(uint32_t display);
Result Capture(uint32_t display);
Result Release(uint32_t display);

// Switches to the listed mode with the backend's key; a mirror set switches
// every member to its mode of the same size and rate, or, when one member
// has none such, none of them (kOutOfRange).
Result SwitchMode(uint32_t display, ModeKey key);

// The display's own ramp size (0: no usable entries).
uint32_t GammaSize(uint32_t display);
// Reads the ramp into the three arrays and stores the number filled per
// channel in `count`: a ramp of at most `capacity` entries as it is (0 when
// the display has no entries), a larger one resampled to `capacity`.
Result ReadGamma(uint32_t display, uint32_t capacity, float* red, float* green, float* blue, uint32_t* count);
// Installs a table of `size` entries per channel, resampled to the display's
// own size; a table that is exactly the one last read from the display
// installs the ramp it was read from.
Result WriteGamma(uint32_t display, uint32_t size, const float* red, const float* green, const float* blue);

// The display's name where the backend knows one; empty otherwise.
std::string DisplayName(uint32_t display);

// The beam: the backend's answer, else the line since the last reported
// blank, else the model of the current mode.
uint32_t BeamPosition(uint32_t display);
// Lines per frame of the current mode, visible and blank, as the beam counts
// them; 0 without a current mode, a refresh rate or a height.
uint32_t VerticalTotal(uint32_t display);

// The cursor: counted; the backend hears only of the transitions.
void HideCursor();
void ShowCursor();
using CursorCounts = platform::CursorCounts;
CursorCounts Cursor();
// Forgets the counts (a simulated configuration starts afresh) without
// telling the backend.
void ResetCursor();

// What a program is about to change.
using Change = lifetime::Change;
// Called before every change reaches the backend; `display` is 0 for the
// cursor, which belongs to no display. The first change of a display
// records how it was (Lifetime.cpp). The gate is held until the change is
// done; a change whose gate is not ok() is refused: the process is putting
// its screens back.
[[nodiscard]] lifetime::Gate NoteChange(uint32_t display, Change change);

}  // namespace qjv::platform::core
