// qjv: runs BASIC programs against the display plug-in.
//
//   qjv run FILE.bas [--plugin PATH] [--displays sim|x11] [--] [ARGS...]
//   qjv describe [--plugin PATH]
//   qjv reset-gamma
//   qjv screens [--verbose] [--json] [--plot FILE.svg]
//   qjv gamma [--screen N] [--json] [--plot FILE.svg]
//   qjv --version
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "runtime/basic/Runner.h"
#include "runtime/host/Interrupts.h"
#include "tools/Cli.h"
#if defined(QJV_HAVE_X11)
#include "platform/X11Control.h"
#endif

namespace {

// The bundle the build made: <bindir>/../QJVDisplay.bundle.
std::string DefaultPlugin() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "QJVDisplay.bundle";
  buf[n] = '\0';
  std::filesystem::path exe(buf);
  return (exe.parent_path().parent_path() / "QJVDisplay.bundle").string();
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts and before the plug-in loads: every signal
  // from now on is taken by qjv's signal thread.
  qjv::interrupts::Install();
  CLI::App app{"qjv: runs BASIC programs against the QJVDisplay plug-in"};
  app.require_subcommand(1);

  qjv::basic::RunOptions run;
  run.plugin = DefaultPlugin();
  auto* runCmd = app.add_subcommand("run", "Run a BASIC program");
  runCmd->add_option("file", run.file, "The program (.bas)")->required();
  // What follows the file reaches the program as Args; "--" ends qjv's own options.
  runCmd->add_option("args", run.args, "Arguments for the program (Args); put them after -- if they start with -");
  runCmd->add_option("--plugin", run.plugin, "The plug-in bundle to load")->capture_default_str();
  runCmd->add_option("--displays", run.displays, "The screens to use: sim (simulated) or x11")
      ->check(CLI::IsMember({"sim", "x11"}));

  std::string describePlugin = DefaultPlugin();
  auto* describeCmd = app.add_subcommand("describe", "List the classes and global methods the plug-in registers");
  describeCmd->add_option("--plugin", describePlugin, "The plug-in bundle to load")->capture_default_str();

  qjv::tools::AddVersionFlag(app);
  qjv::tools::ToolCommands tools(app);

  auto* resetCmd = app.add_subcommand("reset-gamma", "Put the identity gamma ramp back on every screen of $DISPLAY (X11)");

  // The first "--" ends qjv's own options: the words after it go to the
  // program as they are (CLI11 would still read them as options once a
  // positional argument came before the "--").
  std::vector<std::string> programArgs;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) != "--") continue;
    programArgs.assign(argv + i + 1, argv + argc);
    argc = i;
    break;
  }
  try {
    app.parse(argc, argv);
    run.args.insert(run.args.end(), programArgs.begin(), programArgs.end());
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : qjv::basic::kExitSourceError;
  }

  if (*runCmd) return qjv::basic::RunProgram(run, std::cout, std::cerr);
  if (*describeCmd) return qjv::basic::DescribePlugin(describePlugin, std::cout, std::cerr);
  if (tools.Chosen()) return tools.Run(std::cout, std::cerr);
  if (*resetCmd) {
#if defined(QJV_HAVE_X11)
    // The identity ramp on every CRTC of $DISPLAY, for screens left faded.
    return qjv::x11::ResetGamma(std::cout, std::cerr) == 0 ? qjv::basic::kExitOk : qjv::basic::kExitRuntimeError;
#else
    std::cerr << "qjv reset-gamma: this build has no X11 support (QJV_X11 is off)\n";
    return qjv::basic::kExitSourceError;
#endif
  }
  return qjv::basic::kExitSourceError;
}
