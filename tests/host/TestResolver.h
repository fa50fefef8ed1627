// A small plug-in host for tests: a resolver that serves the host services
// by name and records every lookup and every call, in order.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/REALplugin.h"

namespace hosttest {

// One call of a served service, with what it was handed.
struct Event {
  std::string service;
  const void* pointer = nullptr;   // the definition, object, block or class name
  int64_t value = 0;               // an integer argument
  std::string text;                // class name, method declaration
  uint32_t dataSize = 0;           // for "PluginRegisterClass": the size seen at the call
  int32_t displayCountAtCall = 0;  // the plug-in's screen count when the call came
};

struct Host {
  std::set<std::string> served;       // names the resolver answers
  std::vector<std::string> lookups;   // every name asked for
  std::vector<Event> events;          // every call of a served service
  std::vector<std::unique_ptr<std::vector<unsigned char>>> storage;  // instances and blocks
  bool blockBytesAvailable = true;    // "memoryBlockGetPtr" answers null when false
  bool newBlockFails = false;         // "newMemoryBlock" answers null when true
  uint32_t dataOffset = 16;           // written into each registered class

  std::vector<const Event*> Calls(const std::string& service) const;
  size_t LookupCount(const std::string& name) const;
  std::vector<std::string> ServiceOrder() const;
};

// Every service name the test host can serve.
const std::vector<std::string>& AllServiceNames();

// The one host of the test process.
Host& TheHost();
// Clears the host, serves every name, forgets the plug-in's looked-up entry
// points and installs the resolver.
void ResetHost();
// The resolver handed to REALPluginMain.
void* Resolve(const char* name);

}  // namespace hosttest
