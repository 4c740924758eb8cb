/*
 * Turns argv into a CommandLine holding help text, a version request or one command ready to run,
 * and gives the commands their ways to load or start the plug-in. A Parser lives for one parse:
 * CLI11 writes the parsed values through references into it, into the CommandLine and into each
 * command's own options. The tool's options have to be added before the commands, whose help
 * quotes them. After the parse, help is answered first, then the --set entries are checked, then
 * the version and the command are looked at. Wrong usage leaves as a UsageError.
 */
#include "command_line.h"

#include <cstdio>

#include "cli.h"
#include "reader_configurations.h"

namespace sonolith_host {

std::string ToolOptions::PluginPath() const {
  return pluginPath.empty() ? Plugin::DefaultPath() : pluginPath;
}

// Only a std::runtime_error becomes a ToolError, here and in StartSession; an exception of another
// type reaches the caller as it was thrown.
std::unique_ptr<Plugin> LoadPlugin(const ToolOptions& tool) {
  try {
    return std::make_unique<Plugin>(tool.PluginPath());
  } catch (const std::runtime_error& e) {
    throw ToolError(e.what());
  }
}

std::unique_ptr<Session> StartSession(const ToolOptions& tool) {
  try {
    return std::make_unique<Session>(tool.PluginPath());
  } catch (const std::runtime_error& e) {
    throw ToolError(e.what());
  }
}

std::string TryHelp(const std::string& command) {
  return "\nTry 'sonolith " + command + " --help'";
}

namespace {

// The tool's exit statuses, for the end of its help.
constexpr std::pair<int, const char*> kExitStatuses[] = {
    {kExitOk, "success (check: every file passed)"},
    {kExitUsage, "usage error"},
    {kExitRefused, "the plug-in refused a request (the result code and its name are on standard "
                   "error)"},
    {kExitFailure, "any other failure: the plug-in cannot be loaded, the output cannot be "
                   "written, a path is not there or cannot be read, a report or baseline cannot "
                   "be read"},
    {kExitDisagreement, "check: a file fails the run (differs, is disputed or refused, or has a "
                        "status named by --fail-on) and the baseline does not accept it"},
    {kExitCrashed, "check: a file crashed or timed out, or a worker died for no one file"},
    {kExitOutOfResources, "out of file descriptors, threads or memory"},
    {kExitSignalBase, "ended by signal N (SIGINT, SIGTERM), after a summary of what finished"},
};

// The debug database keys the plug-in reads, all of them true or false.
constexpr const char* kKnownKeys[] = {kDisableLegacyKey, kDisableFileModelKey};

// Splits at the first '=', so the value may hold more of them: "A=b=c" is key "A" with value
// "b=c". An unknown key brings a warning and is still set, whatever its value; a known key must
// have exactly "true" or "false", so "TRUE" or an empty value is refused. Entries are appended as
// they come, repeated keys included.
void AddSetting(CommandLine& line, const std::string& entry) {
  const size_t eq = entry.find('=');
  if (eq == std::string::npos || eq == 0)
    throw UsageError("--set wants KEY=VALUE, not '" + entry + "'");
  std::string key = entry.substr(0, eq), value = entry.substr(eq + 1);
  bool known = false;
  for (const char* k : kKnownKeys) known = known || key == k;
  if (!known) {
    line.warnings.push_back("--set " + key + ": the plug-in reads no such key (it reads " +
                            std::string(kDisableLegacyKey) + " and " + kDisableFileModelKey +
                            "); set all the same");
  } else if (value != "true" && value != "false") {
    throw UsageError("--set " + key + " wants true or false, not '" + value + "'");
  }
  line.tool.settings.emplace_back(std::move(key), std::move(value));
}

std::string ExitStatusText() {
  std::string text = "Exit status:\n";
  for (const auto& [status, meaning] : kExitStatuses) {
    std::string code = std::to_string(status) + (status == kExitSignalBase ? "+N" : "");
    // Pads the code to a column of 8 characters, so a one-digit code gets seven spaces; a longer
    // one would be cut.
    code.resize(8, ' ');
    text += "  " + code + meaning + "\n";
  }
  return text;
}

// The parser and what CLI11 fills beside the command line.
struct Parser {
  // CLI11 keeps the addresses of these members and of fields in line, so a Parser must stay where
  // it was built and line must outlive it.
  explicit Parser(CommandLine& l) : line(l) {}
  CommandLine& line;
  CLI::App app{"The reference host: loads the importer plug-in and imports files through it "
               "exactly as the host application does.",
               "sonolith"};
  std::vector<const CLI::Option*> toolOptions;
  // The --set words as typed; AddSetting checks them only after the parse, so a bad one does not
  // stop a request for help.
  std::vector<std::string> settings;
  bool help = false;
  std::string helpTopic;
  CLI::App* helpCommand = nullptr;
  std::vector<std::pair<CLI::App*, CommandRun>> commands;
};

void AddToolOptions(Parser& p) {
  CLI::App& app = p.app;
  app.set_help_flag();  // --help is answered below, for the tool or for the command
  app.fallthrough();    // the tool's options may follow the command too
  // These settings have to come before AddCommands, because CLI11 copies them into a subcommand
  // when it is created. This one stops a flag from being given a contrary value: "--json=false" is
  // a usage error.
  app.option_defaults()->disable_flag_override();
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");
  app.add_flag("-h,--help", p.help, "show this text");
  app.add_flag("--version", p.line.version, "the tool's and the plug-in's versions");
  p.toolOptions.push_back(
      app.add_option("--plugin", p.line.tool.pluginPath,
                     "the plug-in to load (default: libsonolith.so beside this program, or "
                     "../lib/sonolith/libsonolith.so from it in an installed tree)")
          ->type_name("PATH"));
  // Each --set takes one word, so in "--set KEY=true info" the command is not swallowed as a
  // second entry.
  p.toolOptions.push_back(
      app.add_option("--set", p.settings,
                     "set a debug database entry before any file is opened, e.g. --set "
                     "Sonolith.DisableLegacyAIFFParser=true (the plug-in's keys take true or "
                     "false)")
          ->type_name("KEY=VALUE")
          ->allow_extra_args(false));
  p.toolOptions.push_back(app.add_flag(
      "--mono-streams", p.line.tool.monoStreams,
      "ask for files of more than two channels as one single-channel stream per channel (as "
      "KAV_MULTIPLE_SEQUENCES=true does); not for check"));
  app.footer(ExitStatusText());
}

void AddCommands(Parser& p) {
  CLI::Formatter formatter;
  // A command's help shows only its own options, so the tool's are rendered once here and put in
  // each command's footer.
  const std::string toolOptions =
      formatter.make_group("The tool's options, before or after the command", false,
                           p.toolOptions);
  for (size_t k = 0; k < kCommandCount; ++k) {
    const Command& command = *kCommands[k];
    CLI::App* sub = p.app.add_subcommand(command.name, command.description);
    sub->group("Commands");
    sub->set_help_flag("-h,--help", "show the options of this command");
    CommandRun run = command.declare(*sub);
    // Read after declare, which may have set a footer, and before the next call replaces it; the
    // command's own text then follows the tool's options.
    const std::string own = sub->get_footer();
    sub->footer(toolOptions + (own.empty() ? "" : "\n" + own));
    p.commands.emplace_back(sub, std::move(run));
  }
}

// The tool's help, whichever command was parsed.
std::string ToolHelp(const Parser& p) {
  // App::help would hand over to a parsed subcommand and print that one's help, so the formatter
  // is called directly on the top-level app.
  return p.app.get_formatter()->make_help(&p.app, "sonolith", CLI::AppFormatMode::Normal);
}

// `help [COMMAND]`: the tool's text, or one command's options.
void AddHelp(Parser& p) {
  p.helpCommand = p.app.add_subcommand("help", "show the help of the tool or of one command");
  p.helpCommand->group("Commands");
  p.helpCommand->set_help_flag("-h,--help", "show the options of this command");
  p.helpCommand->add_option("COMMAND", p.helpTopic, "the command")->type_name("");
}

// The text `help` asks for, once the words are parsed.
std::string HelpText(Parser& p) {
  // "help decode": the parser takes the topic for the command itself.
  for (CLI::App* sub : p.app.get_subcommands()) {
    // In "help decode" both commands count as parsed, and the topic becomes "decode". A word that
    // names no command stays in helpTopic and is refused at the end.
    if (sub != p.helpCommand && p.helpTopic.empty()) p.helpTopic = sub->get_name();
  }
  if (p.helpTopic.empty()) return ToolHelp(p);
  for (const auto& [sub, run] : p.commands) {
    if (sub->get_name() == p.helpTopic) return sub->help("sonolith");
  }
  throw UsageError("no command '" + p.helpTopic + "'");
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  // The options behind line.run outlive the Parser, because the function that Declare returns
  // shares ownership of them.
  CommandLine line;
  Parser p(line);
  AddToolOptions(p);
  AddCommands(p);
  AddHelp(p);
  try {
    // CallForHelp is a kind of ParseError, so its handler has to come first; otherwise a command's
    // --help would end as a usage error.
    p.app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // A command's --help.
    for (CLI::App* sub : p.app.get_subcommands()) line.help = sub->help("sonolith");
    if (!line.help) line.help = ToolHelp(p);
    return line;
  } catch (const CLI::ParseError& e) {
    std::string where;
    // Points to the help of the last command parsed: a bad option after "decode" ends in "Try
    // 'sonolith decode --help'", one with no command in "Try 'sonolith --help'".
    for (CLI::App* sub : p.app.get_subcommands()) where = sub->get_name() + " ";
    throw UsageError(std::string(e.what()) + "\nTry 'sonolith " + where + "--help'");
  }
  if (p.help) {
    line.help = ToolHelp(p);
    return line;
  }
  if (p.helpCommand->parsed()) {
    line.help = HelpText(p);
    return line;
  }
  // Comes before the version test, so a malformed --set is refused with --version too.
  for (const std::string& entry : p.settings) AddSetting(line, entry);
  if (line.version) return line;
  std::string chosen;
  for (auto& [sub, run] : p.commands) {
    if (!sub->parsed()) continue;
    // The loop follows the command table, not argv: "info formats" is refused as "not formats and
    // info".
    if (line.run)
      throw UsageError("one command at a time, not " + chosen + " and " + sub->get_name());
    chosen = sub->get_name();
    line.run = std::move(run);
  }
  if (!line.run) throw UsageError("no command given\nTry 'sonolith --help'");
  return line;
}

}  // namespace sonolith_host
