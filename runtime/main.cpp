// qjv: runs BASIC programs against the display plug-in.
//
//   qjv run [--plugin PATH] [--displays NAME] [--keep-changes] FILE.bas [ARGS...]
//   qjv check [--plugin PATH] FILE.bas
//   qjv describe [--plugin PATH]
//   qjv screens [--verbose] [--json] [--plot FILE.svg]
//   qjv gamma [--screen N] [--json] [--plot FILE.svg]
//   qjv restore
//   qjv TOOL            a display server's tool (reset-gamma with X11)
//   qjv --version
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/Backends.h"
#include "platform/Lifetime.h"
#include "platform/Tools.h"
#include "runtime/basic/Runner.h"
#include "runtime/host/Interrupts.h"
#include "tools/Cli.h"

namespace {

// The bundle the build made: <bindir>/../QJVDisplay.bundle.
std::string DefaultPlugin() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "QJVDisplay.bundle";
  // Two folders up from the program's own path, which the kernel gives
  // absolute and free of links: plain text work.
  std::string folder(buf, static_cast<size_t>(n));
  for (int up = 0; up < 2; ++up) {
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) {
      folder.clear();
      break;
    }
    folder.erase(slash == 0 ? 1 : slash);
  }
  if (folder.empty()) return "QJVDisplay.bundle";
  return folder + (folder.back() == '/' ? "" : "/") + "QJVDisplay.bundle";
}

// The names of a command's options ("--plugin", "-h"), for suggestions.
std::vector<std::string> OptionNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// Whether the option takes a value as the next word ("--plugin PATH").
bool TakesValue(const CLI::App& command, const std::string& word) {
  if (word.rfind("--", 0) != 0 || word.find('=') != std::string::npos) return false;
  for (const CLI::Option* option : command.get_options())
    for (const std::string& name : option->get_lnames())
      if ("--" + name == word) return option->get_items_expected_min() > 0;
  return false;
}

// The first of `words` that names no option of `command`, with the
// option it most likely meant; false when every word is known.
bool UnknownOption(const CLI::App& command, const std::vector<std::string>& words, std::string* word,
                   std::string* meant) {
  const std::vector<std::string> names = OptionNames(command);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") return false;
    // An option's value ("--screen -1") and negative numbers are no options.
    if (TakesValue(command, w)) {
      ++i;
      continue;
    }
    if (w.size() < 2 || w[0] != '-' || std::isdigit(static_cast<unsigned char>(w[1]))) continue;
    const std::string name = w.substr(0, w.find('='));
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    *word = name;
    *meant = qjv::platform::ClosestName(name, names);
    return true;
  }
  return false;
}

// `qjv run [OPTIONS] FILE ARGS...`: the words up to the program's file are
// qjv's; the file and every word after it are the program's, as with any
// interpreter ("qjv run f.bas --displays x11" gives "--displays x11" to
// Args). "--" before the file ends qjv's options (a file whose name starts
// with "-"); a "--" just after the file is dropped, so the older form
// "qjv run f.bas -- -x" still gives "-x" alone.
struct RunWords {
  std::vector<std::string> own;      // qjv's options
  std::string file;                  // empty when none was given
  std::vector<std::string> program;  // the program's arguments
  bool separated = false;            // a "--" said where the program's words start
};

RunWords SplitRunWords(const CLI::App& command, const std::vector<std::string>& words) {
  RunWords split;
  size_t i = 0;
  for (; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      split.separated = true;
      ++i;
      if (i < words.size()) split.file = words[i++];
      break;
    }
    if (word.size() > 1 && word[0] == '-') {
      split.own.push_back(word);
      if (TakesValue(command, word) && i + 1 < words.size()) split.own.push_back(words[++i]);
      continue;
    }
    split.file = word;
    ++i;
    if (i < words.size() && words[i] == "--") {
      split.separated = true;
      ++i;
    }
    break;
  }
  split.program.assign(words.begin() + static_cast<std::ptrdiff_t>(std::min(i, words.size())), words.end());
  return split;
}

// A program argument that looks like one of qjv's own options was most
// likely meant for qjv: say where it went and where qjv's options go.
void HintAboutProgramArguments(const CLI::App& command, const RunWords& split, std::ostream& err) {
  if (split.separated) return;
  const std::vector<std::string> names = OptionNames(command);
  for (const std::string& word : split.program) {
    if (word.rfind("--", 0) != 0 || word == "--" || word == "--help") continue;
    const std::string name = word.substr(0, word.find('='));
    const std::string meant = std::find(names.begin(), names.end(), name) != names.end()
                                  ? name
                                  : qjv::platform::ClosestName(name, names);
    if (meant.empty()) continue;
    err << "qjv run: note: " << word << " comes after the program's file, so the program gets it (Args); "
        << "qjv's own " << meant << " goes before the file: qjv run " << meant << " ... " << split.file << "\n";
    return;
  }
}

// The subcommand a command line can only mean: its first word, when that
// names a subcommand and no later word names one. Empty for any other
// command line ("qjv --help", a misspelt name).
std::string OnlySubcommand(int argc, char** argv, const std::vector<std::string>& names) {
  auto named = [&](const char* word) { return std::find(names.begin(), names.end(), word) != names.end(); };
  if (argc < 2 || !named(argv[1])) return "";
  for (int i = 2; i < argc; ++i)
    if (named(argv[i])) return "";
  return argv[1];
}

// `qjv run FILE [ARGS...]` with none of qjv's own options, the commonest
// command line, read without CLI11 (setting it up is a good part of an
// empty program's start-up): what SplitRunWords and the parse would make of
// it. False for any other line, which the full parse then reads. A program
// word that looks like one of qjv's options goes the full way too, for its
// hint.
bool PlainRunLine(int argc, char** argv, RunWords* split) {
  if (argc < 3 || std::strcmp(argv[1], "run") != 0) return false;
  const char* file = argv[2];
  if (file[0] == '\0' || (file[0] == '-' && file[1] != '\0')) return false;
  int i = 3;
  if (i < argc && std::strcmp(argv[i], "--") == 0) {
    split->separated = true;
    ++i;
  }
  split->file = file;
  split->program.assign(argv + i, argv + argc);
  if (!split->separated)
    for (const std::string& word : split->program)
      if (word.rfind("--", 0) == 0) return false;
  return true;
}

// The run, once the command line has been read.
int Run(qjv::basic::RunOptions& run, bool keepChanges) {
  qjv::platform::KeepProgramChanges(keepChanges);
  // Each line the program prints reaches a pipe or a file as it is
  // printed, as on a terminal.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  int status = qjv::basic::RunProgram(run, std::cout, std::cerr);
  // A display server that went away while the program ran (the platform
  // has said so): the program's screen work did not all happen.
  if (qjv::platform::DisplayServerLost()) {
    std::cerr << "qjv: the program ran on without its display server: what it did on the screens after the "
                 "connection was lost did not happen\n";
    if (status == qjv::basic::kExitOk) status = qjv::basic::kExitRuntimeError;
  }
  return status;
}

}  // namespace

namespace {

int Main(int argc, char** argv) {
  // Before any thread starts and before the plug-in loads: every signal
  // from now on is taken by qjv's signal thread.
  qjv::interrupts::Install();
  // A second signal ends the process at once, with the screens put back.
  qjv::interrupts::SetUrgentHook([] { qjv::platform::RestoreProgramChanges(); });

  RunWords plain;
  if (PlainRunLine(argc, argv, &plain)) {
    qjv::basic::RunOptions run;
    run.plugin = DefaultPlugin();
    run.file = plain.file;
    run.args = std::move(plain.program);
    return Run(run, false);
  }

  CLI::App app{"qjv: runs BASIC programs against the QJVDisplay plug-in"};
  app.require_subcommand(1);

  // Setting up a subcommand and its options costs every start-up its share,
  // so when the command line can mean only one subcommand, only that one is
  // set up; any other command line gets them all.
  const std::vector<qjv::platform::OfflineToolInfo> offlineTools = qjv::platform::OfflineTools();
  std::vector<std::string> subcommands = {"run", "check", "describe", "screens", "gamma", "restore"};
  for (const qjv::platform::OfflineToolInfo& tool : offlineTools) subcommands.push_back(tool.name);
  const std::string only = OnlySubcommand(argc, argv, subcommands);
  auto wanted = [&](const std::string& name) { return only.empty() || only == name; };
  auto chosen = [](const CLI::App* cmd) { return cmd != nullptr && cmd->parsed(); };

  qjv::basic::RunOptions run;
  CLI::App* runCmd = nullptr;
  // The file and the words after it are taken out before CLI11 sees the
  // line (SplitRunWords); these two only describe them in the help.
  std::string runFileHelp;
  std::vector<std::string> runArgsHelp;
  bool keepChanges = false;
  if (wanted("run")) {
    run.plugin = DefaultPlugin();
    runCmd = app.add_subcommand("run", "Run a BASIC program");
    runCmd->add_option("file", runFileHelp, "The program (.bas), or - for standard input; required");
    runCmd->add_option("args", runArgsHelp, "Arguments for the program (Args): every word after the file");
    runCmd->add_option("--plugin", run.plugin, "The plug-in bundle to load")->capture_default_str();
    // The display servers this build has, as the platform library lists them.
    qjv::tools::AddDisplaysOption(runCmd, run.displays);
    runCmd->add_flag("--keep-changes", keepChanges, "Leave the modes and gamma the program set when it ends");
  }

  qjv::basic::RunOptions check;
  CLI::App* checkCmd = nullptr;
  if (wanted("check")) {
    check.plugin = DefaultPlugin();
    checkCmd = app.add_subcommand("check", "Parse and check a BASIC program without running it");
    checkCmd->add_option("file", check.file, "The program (.bas), or - for standard input")->required();
    checkCmd->add_option("--plugin", check.plugin, "The plug-in bundle to check against")->capture_default_str();
  }

  std::string describePlugin;
  CLI::App* describeCmd = nullptr;
  if (wanted("describe")) {
    describePlugin = DefaultPlugin();
    describeCmd = app.add_subcommand("describe", "List the classes and global methods the plug-in registers");
    describeCmd->add_option("--plugin", describePlugin, "The plug-in bundle to load")->capture_default_str();
  }

  qjv::tools::AddVersionFlag(app);
  qjv::tools::ToolCommands tools(app, wanted("screens"), wanted("gamma"));
  CLI::App* restoreCmd = nullptr;
  if (wanted("restore"))
    restoreCmd = app.add_subcommand("restore", "Put back the screens a program that was killed left changed");

  // The tools the display servers offer that need no connection (X11's
  // reset-gamma), one subcommand each.
  std::vector<std::pair<CLI::App*, std::string>> toolCmds;
  for (const qjv::platform::OfflineToolInfo& tool : offlineTools)
    if (wanted(tool.name)) toolCmds.emplace_back(app.add_subcommand(tool.name, tool.description), tool.name);

  std::vector<std::string> words(argv + 1, argv + argc);
  // A word in the command's place that names no command: the one it most
  // likely meant ("qjv rn x.bas", "qjv screen").
  if (!words.empty() && !words[0].empty() && words[0][0] != '-') {
    std::vector<std::string> commands;
    for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; }))
      commands.push_back(command->get_name());
    if (std::find(commands.begin(), commands.end(), words[0]) == commands.end()) {
      const std::string meant = qjv::platform::ClosestName(words[0], commands);
      std::cerr << "qjv: unknown command '" << words[0] << "'";
      if (!meant.empty()) std::cerr << "; did you mean '" << meant << "'?";
      std::cerr << "\nThe commands:";
      for (const std::string& command : commands) std::cerr << " " << command;
      std::cerr << "\nRun qjv --help for more information.\n";
      return qjv::basic::kExitSourceError;
    }
  }
  // What `qjv run` is given: qjv's options, then the file and the program's
  // words, which CLI11 never sees.
  RunWords runWords;
  if (!words.empty() && words[0] == "run") {
    runWords = SplitRunWords(*runCmd, {words.begin() + 1, words.end()});
    words.assign({"run"});
    words.insert(words.end(), runWords.own.begin(), runWords.own.end());
  }
  // An option the command does not have: the one it most likely meant.
  if (!words.empty()) {
    const CLI::App* command = &app;
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
      if (sub->get_name() == words[0]) command = sub;
    std::string unknown, meant;
    if (command != &app &&
        UnknownOption(*command, {words.begin() + 1, words.end()}, &unknown, &meant)) {
      std::cerr << "qjv " << command->get_name() << ": unknown option " << unknown;
      if (!meant.empty()) std::cerr << "; did you mean " << meant << "?";
      std::cerr << "\n";
      if (command == runCmd)
        std::cerr << "qjv run: if " << unknown << " is the program's, put it after the file: qjv run FILE.bas "
                  << unknown << "\n";
      std::cerr << "Run qjv " << command->get_name() << " --help for more information.\n";
      return qjv::basic::kExitSourceError;
    }
  }
  try {
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    app.parse(reversed);
    if (chosen(runCmd)) {
      run.file = runWords.file;
      if (run.file.empty()) throw CLI::RequiredError("file");
      run.args = runWords.program;
    }
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : qjv::basic::kExitSourceError;
  }

  if (chosen(runCmd)) {
    HintAboutProgramArguments(*runCmd, runWords, std::cerr);
    return Run(run, keepChanges);
  }
  if (chosen(checkCmd)) return qjv::basic::CheckProgram(check, std::cout, std::cerr);
  if (chosen(restoreCmd)) {
    // The journals name their own servers; the one QJV_DISPLAYS names is
    // only tried, so that choosing it does not put its journal back first.
    if (!qjv::platform::CheckDisplayServer("qjv restore", std::cerr, "", false)) return qjv::basic::kExitSourceError;
    return qjv::platform::RestoreFromJournals(std::cout, std::cerr) == 0 ? qjv::basic::kExitOk
                                                                          : qjv::basic::kExitRuntimeError;
  }
  if (chosen(describeCmd)) return qjv::basic::DescribePlugin(describePlugin, std::cout, std::cerr);
  if (tools.Chosen()) return tools.Run(std::cout, std::cerr);
  for (const auto& [cmd, name] : toolCmds)
    if (chosen(cmd))
      return !qjv::platform::CheckDisplayServer("qjv " + name, std::cerr, name) ? qjv::basic::kExitSourceError
           : qjv::platform::RunOfflineTool(name, std::cout, std::cerr) == 0 ? qjv::basic::kExitOk
                                                                           : qjv::basic::kExitRuntimeError;
  return qjv::basic::kExitSourceError;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    // Anything a command's own reports did not catch: a line, not an abort.
    std::fputs("qjv: out of memory; the command stopped\n", stderr);
    return qjv::basic::kExitRuntimeError;
  }
}
