// The plug-in's front door: the exported entry, start-up, the screen count
// and the display cache, and the global methods that answer from them.
#include <stdint.h>
#include <stdlib.h>

#include "host/HostServices.h"
#include "host/PluginShell.h"
#include "rl/ScreenDevices.h"

bool RezLibFound = true;
int16_t displayCount = 0;
REALobject* displays = nullptr;

REALmethodDefinition defDisplayCount = {reinterpret_cast<REALproc>(&DisplayCount), nullptr,
                                        "DisplayCountQJV as Integer", 0};
REALmethodDefinition defGetDisplay = {reinterpret_cast<REALproc>(&GetDisplay), nullptr,
                                      "GetDisplayQJV(num As Integer) As DisplayQJV", 0};
REALmethodDefinition defisRezLibFound = {reinterpret_cast<REALproc>(&isRezLibFound), nullptr,
                                         "ResolutionLibraryPresentQJV as boolean", 0};
REALmethodDefinition defUpdateDisplays = {reinterpret_cast<REALproc>(&UpdateDisplays), nullptr,
                                          "UpdateDisplayCountQJV", 0};

// Called once by the host after it has loaded the bundle.
extern "C" void REALPluginMain(REALResolver resolver) {
  gResolver = resolver;
  if (auto registerVersion = reinterpret_cast<RegisterPluginVersionProc>(CallResolver("RegisterPluginVersion")))
    registerVersion(kCurrentREALControlVersion);
  PluginEntry();
}

// Counts the screens first, so the cache exists before any class can be
// used, then registers the classes and the global methods.
void PluginEntry() {
  UpdateDisplays();
  MyREALRegisterClass(&DisplayClass);
  MyREALRegisterClass(&ResolutionClass);
  REALRegisterMethod(&defDisplayCount);
  REALRegisterMethod(&defGetDisplay);
  REALRegisterMethod(&defisRezLibFound);
  REALRegisterMethod(&defUpdateDisplays);
}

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
