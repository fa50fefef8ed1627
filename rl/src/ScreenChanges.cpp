// Whether a program's screen changes outlive it: the platform's choice,
// offered to the library's clients.
#include "platform/Lifetime.h"
#include "rl/ResolutionLibrary.h"

void KeepScreenChanges(bool keep) { qjv::platform::KeepProgramChanges(keep); }
