// The run of a program file, with its signals and its exit status.
#include "runtime/basic/Runner.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "runtime/basic/Checker.h"
#include "runtime/basic/Interpreter.h"
#include "runtime/basic/Parser.h"
#include "Preflight.h"
#include "runtime/host/PluginHost.h"

namespace qjv::basic {

namespace {

// The first SIGINT or SIGTERM that arrived; 0 while none has.
volatile std::sig_atomic_t gSignal = 0;
// True while the program's own code runs: only then does a signal stop it.
// During the final release a signal is only remembered, so a restoring
// fade always finishes.
bool gRunning = false;

extern "C" void OnSignal(int signal) {
  if (gSignal == 0) gSignal = signal;
}

void InstallSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}

void ReportSource(std::ostream& err, const std::string& file, const SourceError& e) {
  err << file << ":" << e.at.line << ":" << e.at.col << ": " << e.what() << "\n";
}

bool LoadPlugin(const std::string& plugin, std::ostream& err) {
  try {
    PluginHost::Instance().Load(plugin);
    return true;
  } catch (const std::exception& e) {
    err << "qjv: cannot load the plug-in " << plugin << ": " << e.what() << "\n";
    return false;
  }
}

}  // namespace

int RunProgram(const RunOptions& options, std::ostream& out, std::ostream& err) {
  std::string text, problem;
  const std::string file = options.file == "-" ? kStdinName : options.file;
  if (!ReadProgram(options.file, std::cin, text, problem)) {
    err << "qjv: cannot read " << file << ": " << problem << "\n";
    return kExitSourceError;
  }
  Program program;
  try {
    program = Parse(text);
  } catch (const SourceError& e) {
    ReportSource(err, file, e);
    return kExitSourceError;
  }

  // Signals are caught from here on, so that no way out skips the release.
  InstallSignals();
  if (!options.displays.empty()) setenv("QJV_DISPLAYS", options.displays.c_str(), 1);
  if (!ScreensAsConfigured(file, err)) return kExitSourceError;
  WarnAboutFrameworks(err);
  if (!LoadPlugin(options.plugin, err)) return kExitRuntimeError;

  try {
    Check(program, HostCatalog());
  } catch (const SourceError& e) {
    ReportSource(err, file, e);
    return kExitSourceError;
  }

  int status = kExitOk;
  {
    Interpreter interpreter(program, out, &gSignal);
    // Plug-in code yields while it works (a timed fade): a signal then
    // stops the program as soon as the plug-in's call returns.
    PluginHost::Instance().SetYieldHook([] {
      if (gRunning && gSignal) throw Interrupted{static_cast<int>(gSignal), {}};
    });
    gRunning = true;
    try {
      interpreter.Run();
    } catch (const RuntimeError& e) {
      out.flush();
      err << file << ":" << e.at.line << ": " << e.what() << "\n";
      status = kExitRuntimeError;
    } catch (const Interrupted& i) {
      out.flush();
      err << file << ":" << i.at.line << ": interrupted by " << SignalName(i.signal) << "\n";
      status = 128 + i.signal;
    } catch (const std::exception& e) {
      out.flush();
      err << file << ": " << e.what() << "\n";
      status = kExitRuntimeError;
    }
    gRunning = false;
    interpreter.ReleaseAll();
    PluginHost::Instance().SetYieldHook(nullptr);
  }
  out.flush();
  // A signal that came while the references were being released still
  // says how the process ends.
  if (status == kExitOk && gSignal) status = 128 + gSignal;
  return status;
}

int DescribePlugin(const std::string& plugin, std::ostream& out, std::ostream& err) {
  if (!LoadPlugin(plugin, err)) return kExitRuntimeError;
  qjv::DescribePlugin(out);
  return kExitOk;
}

}  // namespace qjv::basic
