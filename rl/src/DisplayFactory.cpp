// The factory of screen references: the one place that chooses the class
// behind RLDisplay.
#include "rl/RLDisplay.h"

RLDisplay* MakeNewRLDisplay(const Rect* bounds) { return MakeNewCocoaDisplay(bounds); }
