// `sonolith formats`: the file types the plug-in registers.
#include "command.h"
#include "report.h"

namespace sonolith_host {

namespace {

struct FormatsOptions {
  bool json = false;
};

void AddFormats(CLI::App& command, FormatsOptions& o) {
  command.add_flag("--json", o.json, "machine-readable output");
}

// The session is a local, so it lasts through RunFormats and is released on return or on an
// exception. A failure to start leaves from here before anything is listed.
int RunFormatsCommand(const ToolOptions& tool, const FormatsOptions& o) {
  std::unique_ptr<Session> session = StartSession(tool);
  return RunFormats(*session, o.json);
}

}  // namespace

extern const Command kFormatsCommand{"formats", "List the file types the plug-in registers.",
                                     Declare<FormatsOptions, AddFormats, RunFormatsCommand>};

}  // namespace sonolith_host
