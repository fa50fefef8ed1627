// qjv screens, qjv gamma and qjv --version on the command line.
#include "tools/Cli.h"

#include <iostream>

namespace qjv::tools {

const char* Version() { return QJV_VERSION; }

// CLI11 runs the callback as part of parsing, and the exception leaves the parse call at once, so
// whoever parses the command line has to catch it; its exit code is 0.
void AddVersionFlag(CLI::App& app) {
  app.add_flag_callback(
      "--version",
      [] {
        std::cout << "qjv " << Version() << "\n";
        throw CLI::Success();
      },
      "Print qjv's version and exit");
}

// The options are bound by reference to fields of screens_ and gamma_, and parsing writes through
// those references later. The object must therefore outlive the parse and stay where it was built.
ToolCommands::ToolCommands(CLI::App& app) {
  // The check applies to a value that was given; without the option the string stays empty, and
  // QJV_DISPLAYS is left alone.
  const auto displays = CLI::IsMember({"sim", "x11"});
  screensCmd_ = app.add_subcommand("screens", "List the screens and their resolutions as BASIC numbers them");
  screensCmd_->add_flag("-v,--verbose", screens_.verbose, "Add timings and a gamma summary");
  screensCmd_->add_flag("--json", screens_.json, "Print the listing as JSON (schema qjv.screens, version 1)");
  screensCmd_->add_option("--plot", screens_.plot, "Draw the layout of the screens into an SVG file");
  screensCmd_->add_option("--displays", screens_.displays, "The screens to use: sim (simulated) or x11")
      ->check(displays);

  gammaCmd_ = app.add_subcommand("gamma", "Show a screen's gamma table");
  gammaCmd_->add_option("--screen", gamma_.screen, "The screen number, as GetDisplayQJV takes it (default 0)");
  gammaCmd_->add_flag("--json", gamma_.json, "Print the table as JSON (schema qjv.gamma, version 1)");
  gammaCmd_->add_option("--plot", gamma_.plot, "Draw the red, green and blue curves into an SVG file");
  gammaCmd_->add_option("--displays", gamma_.displays, "The screens to use: sim (simulated) or x11")->check(displays);
}

bool ToolCommands::Chosen() const { return screensCmd_->parsed() || gammaCmd_->parsed(); }

// Without a parsed subcommand this falls through to the gamma command with its defaults, so
// Chosen() has to be asked first.
int ToolCommands::Run(std::ostream& out, std::ostream& err) const {
  if (screensCmd_->parsed()) return ScreensCommand(screens_, out, err);
  return GammaCommand(gamma_, out, err);
}

}  // namespace qjv::tools
