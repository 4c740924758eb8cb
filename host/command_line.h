// The command line of the reference host, parsed with CLI11 from the
// command table (command.h): the tool's options, one subcommand per entry,
// the help of the tool and of each command.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command.h"

namespace sonolith_host {

struct CommandLine {
  ToolOptions tool;
  CommandRun run;  // the command asked for; empty with help or --version
  bool version = false;
  std::optional<std::string> help;    // the text to print, when help was asked for
  std::vector<std::string> warnings;  // about the command line, for standard error
};

// Parses argv; throws UsageError for anything the commands cannot run with.
CommandLine ParseCommandLine(int argc, char** argv);

}  // namespace sonolith_host
