// qjv screens, qjv gamma and qjv --version on the command line.
#include "tools/Cli.h"

#include <iostream>
#include <string>
#include <vector>

#include "platform/Backends.h"

namespace qjv::tools {

const char* Version() { return QJV_VERSION; }

// CLI11 ends a parse by exception: the callback prints the version, then CLI::Success unwinds the
// parse. The caller has to catch it as a CLI::ParseError, and app.exit() turns it into exit code
// 0.
void AddVersionFlag(CLI::App& app) {
  app.add_flag_callback(
      "--version",
      [] {
        std::cout << "qjv " << Version() << "\n";
        throw CLI::Success();
      },
      "Print qjv's version and exit");
}

// The option keeps a reference to `target` and writes to it during the parse, so the string must
// outlive `app`'s parsing. When the option is not given, `target` keeps what it held.
CLI::Option* AddDisplaysOption(CLI::App* command, std::string& target) {
  std::vector<std::string> names;
  std::string help = "The screens to use:";
  for (const qjv::platform::BackendInfo& backend : qjv::platform::Backends()) {
    help += (names.empty() ? " " : ", ") + backend.name + " (" + backend.description + ")";
    names.push_back(backend.name);
  }
  // The automatic choice is appended after the loop, so that names.front() below is still the
  // first backend, the one the help text gives as the default.
  names.push_back(qjv::platform::kAutoBackend);
  help += std::string(", or ") + qjv::platform::kAutoBackend + " (the one the session offers); default " +
          names.front();
  return command->add_option("--displays", target, help)->check(CLI::IsMember(names));
}

// The options are bound to the fields of screens_ and gamma_, so this object must stay at the same
// address until the parse is over.
ToolCommands::ToolCommands(CLI::App& app, bool screens, bool gamma) {
  if (screens) {
    screensCmd_ = app.add_subcommand("screens", "List the screens and their resolutions as BASIC numbers them");
    screensCmd_->add_flag("-v,--verbose", screens_.verbose, "Add timings and a gamma summary");
    screensCmd_->add_flag("--json", screens_.json, "Print the listing as JSON (schema qjv.screens, version 1)");
    screensCmd_->add_option("--plot", screens_.plot, "Draw the layout of the screens into an SVG file");
    screensCmd_->add_option("--as-sim-config", screens_.simConfig,
                            "Write the screens as a simulated-screens configuration (QJV_SIM_CONFIG) into a file");
    AddDisplaysOption(screensCmd_, screens_.displays);
  }
  if (gamma) {
    gammaCmd_ = app.add_subcommand("gamma", "Show a screen's gamma table");
    gammaCmd_->add_option("--screen", gamma_.screen, "The screen number, as GetDisplayQJV takes it (default 0)");
    gammaCmd_->add_flag("--json", gamma_.json, "Print the table as JSON (schema qjv.gamma, version 1)");
    gammaCmd_->add_option("--plot", gamma_.plot, "Draw the red, green and blue curves into an SVG file");
    AddDisplaysOption(gammaCmd_, gamma_.displays);
  }
}

bool ToolCommands::Chosen() const {
  return (screensCmd_ != nullptr && screensCmd_->parsed()) || (gammaCmd_ != nullptr && gammaCmd_->parsed());
}

// Call this only when Chosen() is true: anything other than a parsed `screens` runs the gamma
// command.
int ToolCommands::Run(std::ostream& out, std::ostream& err) const {
  if (screensCmd_ != nullptr && screensCmd_->parsed()) return ScreensCommand(screens_, out, err);
  return GammaCommand(gamma_, out, err);
}

}  // namespace qjv::tools
