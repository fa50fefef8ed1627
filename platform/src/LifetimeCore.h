// What the process has changed on its screens, for putting it back when the
// process ends. Every change passes through core::NoteChange, which enters
// a Gate here first: the first change of a display records how it was (and
// writes the journal); a change whose original cannot be recorded, and a
// change while the screens are being put back, are refused.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <vector>

#include "Backend.h"

namespace qjv::platform::lifetime {

// What a program is about to change.
enum class Change : uint8_t { kMode, kGamma, kCapture, kRelease, kCursor };

// Held for the duration of one change. The restore waits for the changes in
// progress and refuses the ones after it.
class Gate {
 public:
  Gate(uint32_t display, Change change);
  // One change of several displays at once (every output of a mirror set):
  // each is recorded, under one hold of the gate.
  Gate(const std::vector<uint32_t>& displays, Change change);
  bool ok() const { return ok_; }
  // Not to be made, and not an error: while the program ends, a put-back of
  // its own (a fade back as its objects go) over a display that another
  // client has changed since.
  bool skipped() const { return skipped_; }

 private:
  // Records (or refuses, or skips) the change of one display.
  void Admit(uint32_t display, Change change);

  std::shared_lock<std::shared_mutex> lock_;
  bool ok_ = true;
  bool skipped_ = false;
};

// A capture of this process taken or let go (reported after the call).
void Captured(uint32_t display, bool captured);

// What a change that went through left on the display (reported after the
// call): the mode switched to, the ramp installed at the display's own
// size. At the end a display goes back only while it is still so.
void LeftMode(uint32_t display, uint64_t key);
void LeftRamp(uint32_t display, const GammaRamp& ramp);

// True on the thread that is putting the screens back, while it does: its
// own calls pass the gate (the backend hears of it through its restoring
// operation).
bool Restoring();

// The backend has been chosen (and connected): the end of the process has
// something to put back.
void NoteChosen();

// A backend module has just been loaded. Its client libraries end (their
// destructor functions run) before this library's, so the end of the
// process puts the screens back from an exit handler registered now, while
// they still work, rather than from this library's destructor function.
void EndBeforeModulesUnload();

// For tests: called on the restoring thread when the restore finds a change
// in progress and is about to wait for it to end (null: nothing is called).
void SetRestoreWaitsHook(void (*hook)());

// Forgets what was recorded (a test that loads another configuration of
// simulated screens starts from a clean slate).
void Forget();

}  // namespace qjv::platform::lifetime
