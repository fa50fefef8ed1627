// The host's own state and helpers shared by its source files.
#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/host/PluginHost.h"
#include "runtime/lang/Names.h"

namespace qjv {

struct PluginHost::State {
  std::vector<std::unique_ptr<ClassInfo>> classes;
  // Classes named in a declaration before they were registered. Their
  // ClassInfo moves into `classes` when they register, so the TypeRefs
  // that point at it stay valid.
  std::vector<std::unique_ptr<ClassInfo>> pending;
  std::map<const ClassInfo*, std::string> pendingFirstUse;  // a declaration naming it
  std::vector<MethodSig> globals;
  int32_t version = 0;
  // Registrations that were refused; Load reports those of its plug-in.
  std::vector<std::string> problems;
  // A registration that failed outright (out of memory) and so left out
  // what it was registering; set without allocating. Load refuses the
  // plug-in then: a member quietly missing would refuse a correct program.
  bool registrationLost = false;
  std::vector<void*> libraries;  // dlopen handles, kept for the process
  std::function<void()> yieldHook;
  size_t live = 0;
  int callDepth = 0;
  std::exception_ptr yieldError;  // thrown by the hook inside a Call

  void RegisterClass(REALclassDefinition* definition);
  void RegisterMethod(REALmethodDefinition* definition);
  const ClassInfo* LookupForRegistration(const std::string& name, const std::string& declaration);
  ClassInfo* FindRegistered(const std::string& name) const;
};

// The host's state, for the host's own source files.
class HostAccess {
 public:
  static PluginHost::State& Of(PluginHost& host) { return *host.state_; }
};

}  // namespace qjv
