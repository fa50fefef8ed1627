// The run of a program file, with its signals and its exit status.
#include "runtime/basic/Runner.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>

#include "runtime/basic/Checker.h"
#include "runtime/basic/Interpreter.h"
#include "runtime/basic/Parser.h"
#include "Preflight.h"
#include "runtime/host/Interrupts.h"
#include "runtime/host/PluginHost.h"
#include "platform/Lifetime.h"

namespace qjv::basic {

namespace {

// True while the program's own code runs: only then does a signal stop it.
// During the final release a signal is only remembered, so a restoring
// fade always finishes unless a second signal ends the process at once.
bool gRunning = false;

using interrupts::SignalName;

// The report of a program stopped by a signal before or after its code ran.
int Stopped(std::ostream& err, const std::string& file, int signal) {
  err << file << ": interrupted by " << SignalName(signal) << "\n";
  return 128 + signal;
}

void ReportSource(std::ostream& err, const std::string& file, const SourceError& e) {
  err << file << ":" << e.at.line << ":" << e.at.col << ": " << e.what() << "\n";
}

// Under a runtime error's message, the Subs and Functions it left,
// innermost first, each at the line it had reached, then the program's own
// line that called the outermost:
//   f.bas:3: in Sub Inner
//   f.bas:7: in Sub Outer
//   f.bas:10: in the main program
void ReportCalls(std::ostream& err, const std::string& file, const RuntimeError& e) {
  int line = e.at.line;
  for (const RuntimeError::Call& call : e.calls) {
    err << file << ":" << line << ": in " << (call.isFunction ? "Function " : "Sub ") << call.name << "\n";
    line = call.from.line;
  }
  if (!e.calls.empty()) err << file << ":" << line << ": in the main program\n";
}

void ReportTooLarge(std::ostream& err, const std::string& file) {
  err << "qjv: cannot load " << file << ": out of memory (the program is too large)\n";
}

// Runs a step that reads the program before it runs (parsing, checking).
// False when the program cannot go on, after saying why: the source error
// at its line and column, or that the program is too large to load.
template <typename Step>
bool SourceStep(std::ostream& err, const std::string& file, Step step) {
  try {
    step();
    return true;
  } catch (const SourceError& e) {
    ReportSource(err, file, e);
  } catch (const std::bad_alloc&) {
    ReportTooLarge(err, file);
  } catch (const std::length_error&) {
    ReportTooLarge(err, file);
  }
  return false;
}

bool LoadPlugin(const std::string& plugin, std::ostream& err) {
  try {
    interrupts::Hold hold(interrupts::HoldKind::kPluginCall);
    PluginHost::Instance().Load(plugin);
    return true;
  } catch (const std::bad_alloc&) {
    err << "qjv: cannot load the plug-in " << plugin << ": out of memory\n";
    return false;
  } catch (const std::exception& e) {
    err << "qjv: cannot load the plug-in " << plugin << ": " << e.what() << "\n";
    return false;
  }
}

}  // namespace

namespace {

int RunUnguarded(const RunOptions& options, std::ostream& out, std::ostream& err) {
  // From here on a signal asks the program to stop; it no longer ends the
  // process outright (qjv's main has started the signal thread before
  // anything else, so this holds before the plug-in loads).
  const std::string file = options.file == "-" ? kStdinName : options.file;
  interrupts::SetMode(interrupts::Mode::kProgram, file);
  // However the run ends, the process ends after it.
  struct Ending {
    ~Ending() { interrupts::SetMode(interrupts::Mode::kEnding); }
  } ending;
  std::string text, problem;
  if (!ReadProgram(options.file, std::cin, text, problem)) {
    err << "qjv: cannot read " << file << ": " << problem << "\n";
    return kExitSourceError;
  }
  Program program;
  if (!SourceStep(err, file, [&] { program = Parse(text); })) return kExitSourceError;
  std::string().swap(text);
  if (const int signal = interrupts::First()) return Stopped(err, file, signal);

  if (!options.displays.empty()) setenv("QJV_DISPLAYS", options.displays.c_str(), 1);
  if (!ScreensAsConfigured(file, err)) return kExitSourceError;
  WarnAboutFrameworks(err);
  if (!LoadPlugin(options.plugin, err)) return kExitRuntimeError;

  if (!SourceStep(err, file, [&] { Check(program, HostCatalog()); })) return kExitSourceError;
  if (const int signal = interrupts::First()) return Stopped(err, file, signal);

  int status = kExitOk;
  bool outputReported = false;
  {
    Interpreter interpreter(program, out, &interrupts::FirstFlag());
    interpreter.SetArguments(options.args);
    // Plug-in code yields while it works (a timed fade): a signal then
    // stops the program as soon as the plug-in's call returns.
    PluginHost::Instance().SetYieldHook([] {
      if (!gRunning) return;
      if (const int signal = interrupts::First()) throw Interrupted{signal, {}};
    });
    gRunning = true;
    try {
      interpreter.Run();
    } catch (const RuntimeError& e) {
      out.flush();
      err << file << ":" << e.at.line << ": " << e.what() << "\n";
      ReportCalls(err, file, e);
      status = kExitRuntimeError;
    } catch (const Interrupted& i) {
      out.flush();
      err << file << ":" << i.at.line << ": interrupted by " << SignalName(i.signal);
      // A reader that went away is the usual source of SIGPIPE.
      if (i.signal == SIGPIPE && out.bad()) {
        err << ": standard output was closed";
        outputReported = true;
      }
      err << "\n";
      status = 128 + i.signal;
    } catch (const std::bad_alloc&) {
      // Outside any statement (the program's variables being made).
      out.flush();
      err << file << ": OutOfMemoryException\n";
      status = kExitRuntimeError;
    } catch (const std::exception& e) {
      out.flush();
      err << file << ": " << e.what() << "\n";
      status = kExitRuntimeError;
    }
    gRunning = false;
    // What the objects put back as they go leaves alone a screen that
    // another program has changed since.
    platform::NoteProgramEnding();
    {
      interrupts::Hold hold(interrupts::HoldKind::kRelease);
      interpreter.ReleaseAll();
    }
    PluginHost::Instance().SetYieldHook(nullptr);
  }
  out.flush();
  // A signal that came while the references were being released still
  // says how the process ends.
  if (status == kExitOk && interrupts::First()) status = 128 + interrupts::First();
  // Output that could not be written is said once, however many Prints
  // were lost; a run that lost it did not succeed.
  if (out.bad() && !outputReported) {
    err << file << ": cannot write to standard output";
    if (status == 128 + SIGPIPE) err << ": it was closed";
    err << "\n";
    if (status == kExitOk) status = kExitRuntimeError;
  }
  return status;
}

}  // namespace

int RunProgram(const RunOptions& options, std::ostream& out, std::ostream& err) {
  try {
    return RunUnguarded(options, out, err);
  } catch (const std::bad_alloc&) {
    // Outside the program's statements, which report their own: reading
    // and checking it, loading the plug-in, the screens' set-up, the end of
    // the run. The screens are put back as the process ends.
    const char* file = options.file == "-" ? kStdinName : options.file.c_str();
    try {
      out.flush();
      err << "qjv: " << file << ": out of memory; the run stopped\n";
    } catch (...) {
      std::fprintf(stderr, "qjv: %s: out of memory; the run stopped\n", file);
    }
    return kExitRuntimeError;
  }
}

int CheckProgram(const RunOptions& options, std::ostream& out, std::ostream& err) {
  const std::string file = options.file == "-" ? kStdinName : options.file;
  std::string text, problem;
  if (!ReadProgram(options.file, std::cin, text, problem)) {
    err << "qjv: cannot read " << file << ": " << problem << "\n";
    return kExitSourceError;
  }
  Program program;
  if (!SourceStep(err, file, [&] { program = Parse(text); })) return kExitSourceError;
  // The plug-in's start-up counts the screens: the built-in simulated ones
  // answer, whatever QJV_DISPLAYS and QJV_SIM_CONFIG say.
  setenv("QJV_DISPLAYS", "sim", 1);
  unsetenv("QJV_SIM_CONFIG");
  if (!LoadPlugin(options.plugin, err)) return kExitRuntimeError;
  if (!SourceStep(err, file, [&] { Check(program, HostCatalog()); })) return kExitSourceError;
  out.flush();  // nothing is said of a sound program, as by a compiler
  return kExitOk;
}

int DescribePlugin(const std::string& plugin, std::ostream& out, std::ostream& err) {
  if (!LoadPlugin(plugin, err)) return kExitRuntimeError;
  qjv::DescribePlugin(out);
  return kExitOk;
}

}  // namespace qjv::basic
