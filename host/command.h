// The tool's commands as data: one entry per command, with its name, its
// description and the function that declares its own options on its CLI11
// subcommand and returns what runs it. The command line (command_line.h)
// builds the options, the help and the dispatch from the entries alone.
#pragma once

#include <charconv>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli.h"

namespace sonolith_host {

// The tool's own options, which every command takes, before or after its name.
struct ToolOptions {
  std::string pluginPath;  // "": the plug-in beside the tool (Plugin::DefaultPath)
  std::vector<std::pair<std::string, std::string>> settings;  // --set, in order
  bool monoStreams = false;
  // The plug-in to load.
  std::string PluginPath() const;
};

// The plug-in, loaded but not started; a ToolError when it cannot be loaded.
std::unique_ptr<Plugin> LoadPlugin(const ToolOptions& tool);
// The plug-in, loaded and started; a ToolError when it cannot be loaded, a
// Refusal when it refuses to start.
std::unique_ptr<Session> StartSession(const ToolOptions& tool);

// Runs a command with the options parsed for it; returns the exit status.
// May throw UsageError (exit status 1) before it has done anything.
using CommandRun = std::function<int(const ToolOptions&)>;

struct Command {
  const char* name;
  const char* description;  // its line in the tool's help, and the head of its own
  // Adds the command's options to its subcommand, bound to an options
  // struct of its own, and returns what runs the command with them.
  CommandRun (*declare)(CLI::App& command);
};

// Every command, one entry each, in the order the help lists them.
extern const Command* const kCommands[];
extern const size_t kCommandCount;

// The declare function of a command whose options are O, added to its
// subcommand by Add and run by Run.
template <typename O, void (*Add)(CLI::App&, O&), int (*Run)(const ToolOptions&, const O&)>
CommandRun Declare(CLI::App& command) {
  auto options = std::make_shared<O>();
  Add(command, *options);
  return [options](const ToolOptions& tool) { return Run(tool, *options); };
}

// A check for a whole-number option: the word is a number of T from min to
// max, all of it, with no sign where min is 0 (so that a number past the
// type's range is refused, not wrapped or cut).
template <typename T>
CLI::Validator Within(T min, T max) {
  return CLI::Validator(
      [min, max](std::string& word) -> std::string {
        T value{};
        const char* end = word.data() + word.size();
        const auto [at, error] = std::from_chars(word.data(), end, value);
        if (error == std::errc() && at == end && value >= min && value <= max) return "";
        return "'" + word + "' is not a whole number from " + std::to_string(min) + " to " +
               std::to_string(max);
      },
      "");
}

// "\nTry 'sonolith COMMAND --help'", for the end of a usage error.
std::string TryHelp(const std::string& command);

}  // namespace sonolith_host
