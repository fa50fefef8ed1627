// Fault injection for the Memory Manager.
#pragma once

#include <cstdint>

namespace qjv::platform {

// Makes NewPtr fail after n more successful calls; -1: never fail.
void SetAllocFailAfter(int32_t n);

// Has `hook` run once, just before the first NewPtr counts: a backend whose
// configuration sets the countdown reads that configuration there, so the
// Memory Manager needs to know nothing of backends.
void SetBeforeFirstAllocation(void (*hook)());

}  // namespace qjv::platform
