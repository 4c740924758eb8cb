// `sonolith info FILE...`: the host's view of each file.
#include "command.h"
#include "report.h"

namespace sonolith_host {

namespace {

struct InfoOptions {
  // Kept in the order given; an empty list passes the parser and is refused in RunInfoCommand.
  std::vector<std::string> files;
  bool json = false;
};

void AddInfo(CLI::App& command, InfoOptions& o) {
  command.add_flag("--json", o.json, "machine-readable output");
  command.add_option("FILE", o.files, "the files to describe")->type_name("");
}

int RunInfoCommand(const ToolOptions& tool, const InfoOptions& o) {
  if (o.files.empty()) throw UsageError("info needs at least one file" + TryHelp("info"));
  // One started plug-in serves the whole list. It is started only after the check above, so a call
  // without files ends as a usage error even where the plug-in would not start.
  std::unique_ptr<Session> session = StartSession(tool);
  return RunInfo(*session, o.files, o.json);
}

}  // namespace

extern const Command kInfoCommand{
    "info",
    "Describe each file: channels, rate, sample type, frames and duration, channel layout, "
    "description, and the reader that answered (with what each reader tried before it: the "
    "reader trail).",
    Declare<InfoOptions, AddInfo, RunInfoCommand>};

}  // namespace sonolith_host
