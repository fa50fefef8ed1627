// The plug-in shell's state: the screen count and the display cache, and the
// global methods that answer from them.
#include <stdint.h>
#include <stdlib.h>

#include "host/HostServices.h"
#include "host/PluginShell.h"
#include "rl/ScreenDevices.h"

bool RezLibFound = true;
int16_t displayCount = 0;
REALobject* displays = nullptr;

// The host is given instance-data sizes in whole multiples of 16 bytes.
void MyREALRegisterClass(REALclassDefinition* definition) {
  definition->dataSize = (definition->dataSize + 15u) & ~15u;
  REALRegisterClass(definition);
}

// Counts the active screens and starts an empty display cache. The old
// cache holds no references, so dropping it releases no instance: display
// objects that BASIC code still holds keep working.
void UpdateDisplays() {
  if (displays != nullptr) {
    FreeMemory(displays);
    displays = nullptr;
    displayCount = 0;
  }
  displayCount = 0;
  RezLibFound = true;

  for (GDHandle device = DMGetFirstScreenDevice(true); device != nullptr;
       device = DMGetNextScreenDevice(device, true))
    displayCount++;

  displays = static_cast<REALobject*>(AllocateClearMemory(static_cast<int64_t>(displayCount) *
                                                          static_cast<int64_t>(sizeof(REALobject))));
  if (displays != nullptr)
    for (int32_t i = 0; i < displayCount; i++) displays[i] = nullptr;
}

int32_t DisplayCount() { return displayCount; }

bool isRezLibFound() { return RezLibFound; }

// A zero-filled block for sizes from 0 to the largest signed 32-bit value;
// null for any other size.
void* AllocateClearMemory(int64_t size) {
  if (size < 0 || size > INT32_MAX) return nullptr;
  return calloc(static_cast<size_t>(size), 1);
}

void FreeMemory(void* block) { free(block); }
