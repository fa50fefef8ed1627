// The functions the host calls for DisplayQJV and ResolutionQJV instances.
// Integers and colours arrive as 32-bit values, Booleans as one byte.
#pragma once

#include <stdint.h>

#include "host/REALplugin.h"

// DisplayQJV: class constructor and destructor, and its methods.
void WrapDisConstructor(REALobject instance);
void WrapDisDestructor(REALobject instance);
int32_t WrapDisResolutionCountA(REALobject instance, unsigned char safe);
int32_t WrapDisResolutionCountB(REALobject instance, int depth, unsigned char safe);
REALobject WrapDisGetResolution(REALobject instance, int num);
REALobject WrapDisGetCurrentResolution(REALobject instance);
REALobject WrapDisGetBestResolutionA(REALobject instance, int width, int height, int depth, unsigned char safe);
REALobject WrapDisGetBestResolutionB(REALobject instance, int width, int height, unsigned char safe);
REALobject WrapDisGetLargestResolutionA(REALobject instance, int depth, unsigned char safe);
REALobject WrapDisGetLargestResolutionB(REALobject instance, unsigned char safe);
bool WrapDisSwitchTo(REALobject instance, int width, int height, int depth, unsigned char safe);
bool WrapDisHasDepth(REALobject instance, int depth);
bool WrapDisSetDepth(REALobject instance, int depth);
void WrapDisFadeGamma(REALobject instance, int intensity, int col);
void WrapDisFadeGammaTo(REALobject instance, int intensity, int col, int ticks);
REALmemoryBlock WrapGetNativeGamma(REALobject instance);
void WrapSetNativeGamma(REALobject instance, REALmemoryBlock block);
void WrapUpdateData(REALobject instance);

// ResolutionQJV: class constructor and destructor, and Switch.
void WrapResConstructor(REALobject instance);
void WrapResDestructor(REALobject instance);
bool WrapResSwitch(REALobject instance);
