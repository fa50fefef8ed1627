// The registry's questions: which backends and tools this build has.
#include "Registry.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "DisplayServer.h"
#include "platform/Backends.h"

namespace qjv::platform {

const DisplayServerBootstrap* PickBackendForSession() {
  // Each backend that can tell from the session whether its server is there
  // is asked here, most specific first; until one can, "auto" is the default.
  return kBackends[0];
}

const DisplayServerBootstrap* FindBackend(const char* name) {
  if (std::strcmp(name, kAutoBackend) == 0) return PickBackendForSession();
  for (size_t i = 0; i < kBackendCount; ++i)
    if (std::strcmp(kBackends[i]->name, name) == 0) return kBackends[i];
  return nullptr;
}

std::vector<BackendInfo> Backends() {
  std::vector<BackendInfo> backends;
  for (size_t i = 0; i < kBackendCount; ++i) backends.push_back({kBackends[i]->name, kBackendDescriptions[i]});
  return backends;
}

std::string DisplaysChoiceProblem() {
  const char* name = std::getenv("QJV_DISPLAYS");
  if (name == nullptr || *name == '\0' || FindBackend(name) != nullptr) return "";
  std::string problem = std::string("QJV_DISPLAYS=") + name + " names no display server compiled in (";
  for (size_t i = 0; i < kBackendCount; ++i) problem += (i ? ", " : "") + std::string(kBackends[i]->name);
  return problem + ")";
}

std::vector<OfflineToolInfo> OfflineTools() {
  std::vector<OfflineToolInfo> tools;
  for (size_t i = 0; i < kBackendCount; ++i)
    for (size_t k = 0; k < kBackends[i]->toolCount; ++k)
      tools.push_back({kBackends[i]->tools[k].name, kBackends[i]->tools[k].description, kBackends[i]->name});
  return tools;
}

namespace {

bool Stop(const std::string& what, std::ostream& errors, const std::string& server, const std::string& problem,
          const std::string& hint) {
  errors << what << ": display server \"" << server << "\" cannot be used: " << problem << "\n";
  if (!hint.empty()) errors << "qjv: to fix it: " << hint << "\n";
  return false;
}

std::string Choices() {
  std::string names;
  for (size_t i = 0; i < kBackendCount; ++i) names += std::string(kBackends[i]->name) + ", ";
  return names + kAutoBackend;
}

}  // namespace

bool CheckDisplayServer(const std::string& what, std::ostream& errors, const std::string& tool, bool connectProcess) {
  if (!tool.empty()) {
    for (size_t i = 0; i < kBackendCount; ++i)
      for (size_t k = 0; k < kBackends[i]->toolCount; ++k) {
        const BackendTool& found = kBackends[i]->tools[k];
        if (tool != found.name || found.check == nullptr) continue;
        std::string problem, hint;
        if (!found.check(&problem, &hint)) return Stop(what, errors, kBackends[i]->name, problem, hint);
      }
    return true;
  }
  const std::string choice = DisplaysChoiceProblem();
  if (!choice.empty()) {
    errors << what << ": " << choice << "\n";
    errors << "qjv: to fix it: set QJV_DISPLAYS to one of " << Choices() << ", or unset it\n";
    return false;
  }
  if (connectProcess) {
    const ConnectOutcome outcome = ConnectQuietly();
    return outcome.problem.empty() || Stop(what, errors, outcome.backend, outcome.problem, outcome.hint);
  }
  // Tried on a table of its own: the process's choice is left to later.
  const char* named = std::getenv("QJV_DISPLAYS");
  const DisplayServerBootstrap* bootstrap = FindBackend(named != nullptr && *named != '\0' ? named : kBackends[0]->name);
  Backend trial;
  const bool connected = bootstrap->connect(&trial);
  if (connected && trial.problem.empty()) return true;
  return Stop(what, errors, bootstrap->name, trial.problem.empty() ? "it could not be reached" : trial.problem,
              trial.hint);
}

int RunOfflineTool(const std::string& name, std::ostream& out, std::ostream& errors) {
  for (size_t i = 0; i < kBackendCount; ++i)
    for (size_t k = 0; k < kBackends[i]->toolCount; ++k)
      if (name == kBackends[i]->tools[k].name) return kBackends[i]->tools[k].run(out, errors);
  return -1;
}

}  // namespace qjv::platform
