// A small host for the display classes' tests: it serves the host services
// by name, keeps reference-counted instances (zeroed instance data at the
// position it writes into each class definition) and memory blocks, and
// runs the class constructor and destructor functions as a host does.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "host/REALplugin.h"

namespace fakehost {

struct Host {
  std::map<std::string, REALclassDefinition*> classes;  // registered, by name
  std::set<std::string> refused;    // service names the resolver does not answer
  bool noInstances = false;         // "PluginNewInstance" gives null
  int yields = 0;                   // calls of "REALYieldToRB"
  std::function<void()> onYield;    // run at every yield
  std::map<std::string, int> destructed;  // class destructor runs, by class name
};

Host& TheHost();
void* Resolve(const char* name);

// Resets the host (refcounts of live objects are kept) and starts the
// plug-in on it: REALPluginMain with the resolver.
void StartPlugin();

// Live objects: instances of a class, or memory blocks.
int LiveInstances(const std::string& className);
int LiveBlocks();
int Refs(void* object);

// Drops one reference, as the host does when a variable goes away.
void Release(void* object);

// An instance made the way BASIC's New makes one.
REALobject New(const std::string& className);

// The instance data of an instance of its own class.
void* Data(REALobject instance);

// A property read the host's way: the entry's type and offset from the
// class's property table.
int32_t Prop(REALobject instance, const std::string& name);

// The function (or setter) of the method whose declaration is `declaration`.
REALproc Method(const std::string& className, const std::string& declaration, bool setter = false);

template <typename F>
F MethodAs(const std::string& className, const std::string& declaration, bool setter = false) {
  return reinterpret_cast<F>(Method(className, declaration, setter));
}

// A memory block of `size` bytes, one reference (the caller's).
REALmemoryBlock NewBlock(int32_t size);
void* BlockBytes(REALmemoryBlock block);
int32_t BlockSize(REALmemoryBlock block);

}  // namespace fakehost
