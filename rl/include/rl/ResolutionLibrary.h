// The display access library: screen references, mode lists, mode and depth
// switching, gamma tables and vertical retrace timing.
#pragma once

#include "rl/RLDisplay.h"
#include "rl/RLRetrace.h"
#include "rl/RLTypes.h"
