// The command line of the reference host, parsed with CLI11: global options,
// one subcommand per command, per-command help.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reader_configurations.h"

namespace sonolith_host {

extern const char* const kHelpText;

struct Options {
  std::string command;
  std::vector<std::string> files;
  std::string pluginPath;
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<std::string> warnings;  // about the command line, for standard error
  bool monoStreams = false;
  bool json = false;
  std::string output;
  std::optional<uint32_t> chunk;
  std::optional<int64_t> start;
  std::optional<int64_t> frames;
  std::optional<int> jobs;             // check: threads in all
  std::optional<int> workers;          // check: worker processes
  std::optional<int> timeout;          // check: seconds per file, 0 for none
  std::vector<Configuration> readers;  // check: the reader configurations asked for
  bool quiet = false;                  // check: report only the files that did not agree
  bool verbose = false;                // check: list the entries skipped under the folders
  std::string baseline;                // check: the baseline file
  bool updateBaseline = false;         // check: write the baseline from this run
  bool version = false;
  // Set when the command line asks for help: the text to print.
  std::optional<std::string> help;
};

// Parses argv; throws UsageError for anything the commands cannot run with.
Options ParseOptions(int argc, char** argv);

}  // namespace sonolith_host
