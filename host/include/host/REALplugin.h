// The records and services shared by a BASIC host and its plug-ins
// (plug-in interface version 9). A plug-in fills these records and hands
// them to the host through the services it finds with the resolver.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct REALobjectStruct* REALobject;
typedef struct REALmemoryBlockStruct* REALmemoryBlock;

// Finds a host service by its NUL-terminated name; null when unknown.
typedef void* (*REALResolver)(const char* name);

enum { kCurrentREALControlVersion = 9 };

// A property entry's getter holding this marker makes the host read the
// value from the instance data at the entry's parameter (a byte offset).
#define REALstandardGetter ((void*)(intptr_t)-1)

typedef void (*REALproc)(void);

struct REALproperty {
  const char* group;
  const char* name;
  const char* type;  // "Integer", "Boolean", "Color", ...
  int32_t flags;
  void* getter;      // REALstandardGetter, a function, or null
  void* setter;      // null: the property is read-only
  intptr_t param;    // for the standard getter: the offset in the instance data
  void* editor;
  int32_t enumCount;
  void* enumEntries;
};

struct REALmethodDefinition {
  REALproc function;
  REALproc setterFunction;  // for a getter/setter pair ("Name as Type")
  const char* declaration;
  uint32_t mFlags;
  uint32_t attributeCount;
  void* attributes;
};

struct REALclassDefinition {
  uint32_t version;  // kCurrentREALControlVersion
  const char* name;
  const char* superName;
  uint32_t dataSize;    // bytes of instance data per instance
  uint32_t dataOffset;  // written by the host at registration: the data's position in an instance
  void (*constructor)(REALobject instance);
  void (*destructor)(REALobject instance);
  struct REALproperty* properties;
  uint32_t propertyCount;
  struct REALmethodDefinition* methods;
  uint32_t methodCount;
  void* events;
  uint32_t eventCount;
  void* eventInstances;
  uint32_t eventInstanceCount;
  const char* interfaces;
  void* bindDescriptions;
  uint32_t bindDescriptionCount;
  void* constants;
  uint32_t constantCount;
  uint32_t mFlags;
  struct REALproperty* sharedProperties;
  uint32_t sharedPropertyCount;
  struct REALmethodDefinition* sharedMethods;
  uint32_t sharedMethodCount;
};

// The services a host serves by name, with their signatures:
//   "RegisterPluginVersion"   void (int32_t version)
//   "PluginRegisterClass"     void (REALclassDefinition*)
//   "PluginRegisterMethod"    void (REALmethodDefinition*)
//   "PluginNewInstance"       REALobject (const char* className)   one reference, the caller's
//   "REALLockObject"          void (REALobject)                     adds a reference
//   "REALUnlockObject"        void (REALobject)                     drops one; at zero the class destructor runs
//   "REALYieldToRB"           void (void)                           runs the host's pending work
//   "newMemoryBlock"          REALmemoryBlock (int32_t size)        one reference, the caller's; or null
//   "memoryBlockGetPtr"       void* (REALmemoryBlock)               the block's bytes, or null
//   "memoryBlockGetSize"      int32_t (REALmemoryBlock)             its size in bytes; 0 for null
typedef void (*RegisterPluginVersionProc)(int32_t version);
typedef void (*PluginRegisterClassProc)(struct REALclassDefinition* definition);
typedef void (*PluginRegisterMethodProc)(struct REALmethodDefinition* definition);
typedef REALobject (*PluginNewInstanceProc)(const char* className);
typedef void (*REALLockObjectProc)(REALobject object);
typedef void (*REALUnlockObjectProc)(REALobject object);
typedef void (*REALYieldToRBProc)(void);
typedef REALmemoryBlock (*NewMemoryBlockProc)(int32_t size);
typedef void* (*MemoryBlockGetPtrProc)(REALmemoryBlock block);
typedef int32_t (*MemoryBlockGetSizeProc)(REALmemoryBlock block);

// The one function a plug-in exports.
typedef void (*REALPluginMainProc)(REALResolver resolver);

#ifdef __cplusplus
}
#endif
