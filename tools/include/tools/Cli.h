// The command-line side of qjv's screen tools: `qjv screens`, `qjv gamma`
// and `qjv --version`, added to qjv's CLI11 application.
#pragma once

#include <CLI/CLI.hpp>
#include <ostream>

#include "tools/Commands.h"

namespace qjv::tools {

// qjv's version, the project's.
const char* Version();

// `--version`: prints "qjv VERSION" and ends with status 0.
void AddVersionFlag(CLI::App& app);

// `--displays NAME` on `command`, storing into `target`: the choices and
// their help are the backends the platform library registered, and "auto".
CLI::Option* AddDisplaysOption(CLI::App* command, std::string& target);

class ToolCommands {
 public:
  // Adds `screens` and `gamma` with their options; one left out with false.
  explicit ToolCommands(CLI::App& app, bool screens = true, bool gamma = true);
  // Whether one of the tools was asked for.
  bool Chosen() const;
  int Run(std::ostream& out, std::ostream& err) const;

 private:
  CLI::App* screensCmd_ = nullptr;
  CLI::App* gammaCmd_ = nullptr;
  ScreensOptions screens_;
  GammaOptions gamma_;
};

}  // namespace qjv::tools
