// The core's reset for tests (TestReset.h).
#include "TestReset.h"

#include "DisplayCore.h"
#include "LifetimeCore.h"

namespace qjv::platform {

void ResetCoreForTests() {
  core::ResetCursor();
  lifetime::Forget();
}

}  // namespace qjv::platform
