// The plug-in shell: start-up, the screen count and the display cache.
// The entry (PluginMain.cpp) sits above the display classes and registers
// them; the rest (PluginShell.cpp) sits below them.
#pragma once

#include <stdint.h>

#include "host/REALplugin.h"

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver resolver);

void PluginEntry();
void MyREALRegisterClass(REALclassDefinition* definition);
void UpdateDisplays();
int32_t DisplayCount();
bool isRezLibFound();
void* AllocateClearMemory(int64_t size);
void FreeMemory(void* block);

// True from load on and nothing here clears it; kept because every wrapper
// of the two classes checks it first and ResolutionLibraryPresentQJV
// reports it, which BASIC programs ask before they use the classes.
extern bool RezLibFound;
extern int16_t displayCount;
extern REALobject* displays;
