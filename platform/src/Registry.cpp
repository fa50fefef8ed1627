// The registry's questions: which backends and tools this build has.
#include "Registry.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "DisplayServer.h"
#include "platform/Backends.h"

namespace qjv::platform {

namespace {

// What "auto" stands for in this process, and why; asked once.
struct SessionChoice {
  const DisplayServerBootstrap* bootstrap = nullptr;
  std::string why;
};

// Walks the candidates in order and takes the first whose backend is compiled in and whose probe
// answers true. With both WAYLAND_DISPLAY and DISPLAY set, wayland is asked before x11, so x11 is
// reached only when the wayland probe fails or that backend is not built.
SessionChoice AskTheSession() {
  // The session's own server, most specific first: GNOME's Wayland session
  // also sets WAYLAND_DISPLAY, and XWayland sets DISPLAY.
  struct Candidate {
    const char* name;
    const char* variable;  // what the reason names, with its value
    const char* reason;
  };
  const Candidate candidates[] = {
      {"gnome", nullptr, "the session bus has GNOME's display configuration"},
      {"wayland", "WAYLAND_DISPLAY", "names a compositor that offers wlroots output management"},
      {"x11", "DISPLAY", "names an X server"},
  };
  for (const Candidate& candidate : candidates) {
    const DisplayServerBootstrap* bootstrap = nullptr;
    for (size_t i = 0; i < kBackendCount; ++i)
      if (std::strcmp(kBackends[i]->name, candidate.name) == 0) bootstrap = kBackends[i];
    // A candidate drops out when this build lacks it, when it has no probe, or when its probe says
    // no. The null tests must come first, since the last one calls through the pointer.
    if (bootstrap == nullptr || bootstrap->probe == nullptr || !bootstrap->probe()) continue;
    std::string why = std::string("--displays auto chose ") + candidate.name + ": ";
    if (candidate.variable != nullptr) {
      const char* value = std::getenv(candidate.variable);
      why += std::string(candidate.variable) + "=" + (value != nullptr ? value : "") + " ";
    }
    return {bootstrap, why + candidate.reason};
  }
  // The fallback reads entry 0 without looking at kBackendCount, so the generated table must hold
  // at least one backend. This is what keeps the answer from being null.
  return {kBackends[0], std::string("--displays auto chose ") + kBackends[0]->name +
                            ": the session runs no display server of this build (no GNOME, no wlroots Wayland "
                            "compositor, no DISPLAY)"};
}

}  // namespace

const DisplayServerBootstrap* PickBackendForSession(std::string* why) {
  // A function-local static: the first caller runs the probes, threads arriving meanwhile wait,
  // and later calls reuse the result even if the environment has changed since.
  static const SessionChoice choice = AskTheSession();
  if (why != nullptr) *why = choice.why;
  return choice.bootstrap;
}

const DisplayServerBootstrap* PickBackendForSession() { return PickBackendForSession(nullptr); }

// The name must not be null, as it goes straight to strcmp. "auto" is tested before the table and
// may run the session's probes.
const DisplayServerBootstrap* FindBackend(const char* name) {
  if (std::strcmp(name, kAutoBackend) == 0) return PickBackendForSession();
  for (size_t i = 0; i < kBackendCount; ++i)
    if (std::strcmp(kBackends[i]->name, name) == 0) return kBackends[i];
  return nullptr;
}

std::vector<BackendInfo> Backends() {
  std::vector<BackendInfo> backends;
  // The two generated tables are parallel: index i must mean the same backend in both.
  for (size_t i = 0; i < kBackendCount; ++i) backends.push_back({kBackends[i]->name, kBackendDescriptions[i]});
  return backends;
}

// An empty result means there is no problem. An unset and an empty QJV_DISPLAYS count alike, and
// "auto" is accepted before FindBackend is reached, so this check never sets off the probes.
std::string DisplaysChoiceProblem() {
  const char* name = std::getenv("QJV_DISPLAYS");
  // "auto" is always a choice: what it stands for is asked when the backend
  // is chosen.
  if (name == nullptr || *name == '\0' || std::strcmp(name, kAutoBackend) == 0 || FindBackend(name) != nullptr)
    return "";
  std::string problem = std::string("QJV_DISPLAYS=") + name + " names no display server compiled in (";
  // Two backends a and b give "(a, b, or auto)".
  for (size_t i = 0; i < kBackendCount; ++i) problem += (i ? ", " : "") + std::string(kBackends[i]->name);
  return problem + ", or " + kAutoBackend + ")";
}

std::vector<OfflineToolInfo> OfflineTools() {
  std::vector<OfflineToolInfo> tools;
  for (size_t i = 0; i < kBackendCount; ++i)
    for (size_t k = 0; k < kBackends[i]->toolCount; ++k)
      tools.push_back({kBackends[i]->tools[k].name, kBackends[i]->tools[k].description, kBackends[i]->name});
  return tools;
}

namespace {

// Always returns false, so that a caller can report and fail in one return statement.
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

// A named tool is judged by its own check alone, without regard to QJV_DISPLAYS. A name that no
// backend offers passes here; RunOfflineTool answers it with -1.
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
  // FindBackend cannot give null here: DisplaysChoiceProblem has already turned away unknown
  // names, and an unset or empty variable takes the default's name.
  const DisplayServerBootstrap* bootstrap = FindBackend(named != nullptr && *named != '\0' ? named : kBackends[0]->name);
  Backend trial;
  const bool connected = bootstrap->connect(&trial);
  // Both are needed: a connect that returns true but leaves a problem in the table still counts as
  // a failure.
  if (connected && trial.problem.empty()) return true;
  return Stop(what, errors, bootstrap->name, trial.problem.empty() ? "it could not be reached" : trial.problem,
              trial.hint);
}

// Returns the tool's own status, or -1 when no backend has a tool of that name, which stays
// distinct from the 0 and 1 a tool reports.
int RunOfflineTool(const std::string& name, std::ostream& out, std::ostream& errors) {
  for (size_t i = 0; i < kBackendCount; ++i)
    for (size_t k = 0; k < kBackends[i]->toolCount; ++k)
      if (name == kBackends[i]->tools[k].name) return kBackends[i]->tools[k].run(out, errors);
  return -1;
}

}  // namespace qjv::platform
