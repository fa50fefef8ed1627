// Whether a program's screen changes outlive it: the platform's choice,
// offered to the library's clients.
#include "platform/Lifetime.h"
#include "rl/ResolutionLibrary.h"
#include "CocoaDisplay.h"

void KeepScreenChanges(bool keep) { qjv::platform::KeepProgramChanges(keep); }

void SetGammaAtKeptEnd(RLDisplay* ref, const RLGammaTable* table) {
  if (auto* display = dynamic_cast<CocoaDisplay*>(ref)) display->SetGammaAtKeptEnd(table);
}
