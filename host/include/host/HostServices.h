// The host's services, found by name through the resolver on first use and
// kept; while a name is not found a call does nothing and returns 0 or null,
// and the name is looked up again at the next call.
#pragma once

#include <stdint.h>

#include "host/REALplugin.h"

extern REALResolver gResolver;

// A plain call of gResolver; null when there is no resolver.
void* CallResolver(const char* name);

void REALRegisterClass(REALclassDefinition* definition);
void REALRegisterMethod(REALmethodDefinition* definition);
REALobject REALnewInstance(const char* className);
void REALLockObject(REALobject object);
void REALUnlockObject(REALobject object);
void REALYieldToRB();
REALmemoryBlock REALNewMemoryBlock(int32_t size);
void* REALMemoryBlockGetPtr(REALmemoryBlock block);
int32_t REALMemoryBlockGetSize(REALmemoryBlock block);  // "memoryBlockGetSize"; 0 without the service
// Whether the host serves "memoryBlockGetSize" (a host with only the
// standard service names does not, and a block's size cannot be learned).
bool HasMemoryBlockGetSize();

// Built on the services above.
void* REALGetClassData(REALobject instance, REALclassDefinition* definition);
REALmemoryBlock REALBuildMemoryblock(const void* bytes, int32_t length);
void REALUnlockMemoryBlock(REALmemoryBlock block);
void DeleteMemoryBlock(REALmemoryBlock block);

// Forgets every looked-up entry point (for tests that swap resolvers).
void ResetHostServicesForTesting();
