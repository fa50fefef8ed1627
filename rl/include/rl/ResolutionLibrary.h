// The display access library: screen references, mode lists, mode and depth
// switching, gamma tables and vertical retrace timing.
#pragma once

#include "rl/RLDisplay.h"
#include "rl/RLRetrace.h"
#include "rl/RLTypes.h"

// What a program changes on the screens (modes, gamma tables, captures, a
// hidden cursor) lasts as long as the program: when it ends, by returning
// from main, by exit() or after an uncaught exception has unwound, every
// screen it changed is put back as it was. KeepScreenChanges(true) keeps the
// modes and gamma tables instead, for a program meant to change the screens
// for its user (captures are still let go and the cursor shown).
void KeepScreenChanges(bool keep);
// The gamma table the screen of `ref` is to show if the program ends with
// its changes kept while it still holds a fade of that screen (cut short by
// a second interrupt): the table letting go of the fade would install. Null
// forgets it, as does a null reference.
void SetGammaAtKeptEnd(RLDisplay* ref, const RLGammaTable* table);
