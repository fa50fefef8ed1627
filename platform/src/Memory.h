// Fault injection for the Memory Manager.
#pragma once

#include <cstdint>

namespace qjv::platform {

// Makes NewPtr fail after n more successful calls; -1: never fail.
void SetAllocFailAfter(int32_t n);

}  // namespace qjv::platform
