// qjv: runs BASIC programs against the display plug-in.
//
//   qjv run FILE.bas [--plugin PATH] [--displays NAME] [--] [ARGS...]
//   qjv describe [--plugin PATH]
//   qjv screens [--verbose] [--json] [--plot FILE.svg]
//   qjv gamma [--screen N] [--json] [--plot FILE.svg]
//   qjv restore
//   qjv TOOL            a display server's tool (reset-gamma with X11)
//   qjv --version
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/Backends.h"
#include "platform/Lifetime.h"
#include "runtime/basic/Runner.h"
#include "runtime/host/Interrupts.h"
#include "tools/Cli.h"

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
  // A second signal ends the process at once, with the screens put back.
  qjv::interrupts::SetUrgentHook([] { qjv::platform::RestoreProgramChanges(); });
  CLI::App app{"qjv: runs BASIC programs against the QJVDisplay plug-in"};
  app.require_subcommand(1);

  qjv::basic::RunOptions run;
  run.plugin = DefaultPlugin();
  auto* runCmd = app.add_subcommand("run", "Run a BASIC program");
  // Not marked required: "qjv run -- FILE" names the file after the "--"
  // (taken out below, before CLI11 sees it), which CLI11 cannot know.
  runCmd->add_option("file", run.file, "The program (.bas), or - for standard input; required");
  // What follows the file reaches the program as Args; "--" ends qjv's own options.
  runCmd->add_option("args", run.args, "Arguments for the program (Args); put them after -- if they start with -");
  runCmd->add_option("--plugin", run.plugin, "The plug-in bundle to load")->capture_default_str();
  // The display servers this build has, as the platform library lists them.
  qjv::tools::AddDisplaysOption(runCmd, run.displays);
  bool keepChanges = false;
  runCmd->add_flag("--keep-changes", keepChanges, "Leave the modes and gamma the program set when it ends");

  std::string describePlugin = DefaultPlugin();
  auto* describeCmd = app.add_subcommand("describe", "List the classes and global methods the plug-in registers");
  describeCmd->add_option("--plugin", describePlugin, "The plug-in bundle to load")->capture_default_str();

  qjv::tools::AddVersionFlag(app);
  qjv::tools::ToolCommands tools(app);
  auto* restoreCmd = app.add_subcommand("restore", "Put back the screens a program that was killed left changed");

  // The tools the display servers offer that need no connection (X11's
  // reset-gamma), one subcommand each.
  std::vector<std::pair<CLI::App*, std::string>> toolCmds;
  for (const qjv::platform::OfflineToolInfo& tool : qjv::platform::OfflineTools())
    toolCmds.emplace_back(app.add_subcommand(tool.name, tool.description), tool.name);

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
    // "qjv run -- FILE ARGS": the file is the first word after the "--", so
    // that a program whose name starts with a dash can be run too.
    if (*runCmd && run.file.empty() && !programArgs.empty()) {
      run.file = programArgs.front();
      programArgs.erase(programArgs.begin());
    }
    if (*runCmd && run.file.empty()) throw CLI::RequiredError("file");
    run.args.insert(run.args.end(), programArgs.begin(), programArgs.end());
  } catch (const CLI::ExtrasError& e) {
    // An option qjv does not know, after the program's file: most likely
    // meant for the program.
    const int status = app.exit(e);
    if (*runCmd) std::cerr << "qjv run: the program's arguments that start with - go after --, as in: "
                              "qjv run FILE.bas -- -x\n";
    return status == 0 ? 0 : qjv::basic::kExitSourceError;
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : qjv::basic::kExitSourceError;
  }

  if (*runCmd) {
    qjv::platform::KeepProgramChanges(keepChanges);
    return qjv::basic::RunProgram(run, std::cout, std::cerr);
  }
  if (*restoreCmd)
    return qjv::platform::RestoreFromJournals(std::cout, std::cerr) == 0 ? qjv::basic::kExitOk
                                                                          : qjv::basic::kExitRuntimeError;
  if (*describeCmd) return qjv::basic::DescribePlugin(describePlugin, std::cout, std::cerr);
  if (tools.Chosen()) return tools.Run(std::cout, std::cerr);
  for (const auto& [cmd, name] : toolCmds)
    if (*cmd)
      return qjv::platform::RunOfflineTool(name, std::cout, std::cerr) == 0 ? qjv::basic::kExitOk
                                                                           : qjv::basic::kExitRuntimeError;
  return qjv::basic::kExitSourceError;
}
