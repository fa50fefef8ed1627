// The core's reset for tests (TestReset.h).
#include "TestReset.h"

#include "DisplayServer.h"
#include "LifetimeCore.h"

namespace qjv::platform {

void ResetCoreForTests() {
  ResetServerStart();
  lifetime::Forget();
}

}  // namespace qjv::platform
