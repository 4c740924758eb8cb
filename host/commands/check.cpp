// `sonolith check PATH...`: every AIFF/AIFF-C file under the paths, as the
// plug-in decodes it in each reader configuration, against the peers.
#include "check.h"

#include <string>

#include "command.h"
#include "status.h"

namespace sonolith_host {

namespace {

// A file's statuses in words, from the status table.
std::string StatusesText() {
  std::string text = "A file's status:\n";
  for (const StatusRow& row : kStatuses) {
    std::string word = row.word;
    word.resize(13, ' ');
    text += "  " + word + row.meaning + (row.fails ? "; fails the run" : "") + "\n";
  }
  return text + "\n";
}

void AddCheck(CLI::App& command, CheckOptions& o) {
  std::vector<std::string> names;
  for (const ReaderConfiguration& c : kReaderConfigurations) names.emplace_back(c.name);
  command.add_flag("--json", o.json, "machine-readable output");
  command.add_option("PATH", o.paths, "files and folders to check")->type_name("");
  command
      .add_option_function<std::vector<std::string>>(
          "--readers",
          [&o](const std::vector<std::string>& chosen) {
            for (const std::string& name : chosen) {
              Configuration id;
              if (FindConfiguration(name, id)) o.readers.push_back(id);
            }
          },
          "the reader configurations to check, from default (no key set: the legacy reader "
          "first), file-model (Sonolith.DisableLegacyAIFFParser) and decoder (both keys: the "
          "platform decoder); default: all three")
      ->type_name("LIST")
      ->delimiter(',')
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::IsMember(names).description(""));
  command.add_option("--jobs", o.jobs, "files checked at once (default: the processors, at most 8)")
      ->type_name("N")
      ->check(Within(1, 256));
  command.add_option("--workers", o.workers, "worker processes sharing them (default 2)")
      ->type_name("N")
      ->check(Within(1, 64));
  command
      .add_option("--timeout", o.timeout,
                  "seconds one file may take before it is named as timed out and its worker "
                  "stopped (default 600; 0: no limit)")
      ->type_name("S")
      ->check(Within(0, 1000000));
  command.add_flag("-q,--quiet", o.quiet, "report only the files that fail the run");
  command.add_flag("-v,--verbose", o.verbose,
                   "list the entries under the folders that were skipped, and why");
  CLI::Option* baseline =
      command
          .add_option("--baseline", o.baseline,
                      "the files known to fail, and why: only a file whose bytes or status "
                      "changed since, or that is not in it, fails the run")
          ->type_name("FILE");
  command
      .add_flag("--update-baseline", o.updateBaseline,
                "write the baseline from this run: every file that fails it")
      ->needs(baseline);
  command.footer(StatusesText() +
                 "A configuration that turns a file away as its scope says it must is reported "
                 "as \"not served by file-model\" and fails nothing. With --baseline, a file "
                 "recorded there with the same bytes and status fails nothing, and one that "
                 "passes now is named as fixed.\n\nFiles are checked in worker processes, each "
                 "with one plug-in instance and several threads; a file that kills its worker "
                 "is reported as crashed and the run goes on. A summary table ends the run.");
}

int RunCheckCommand(const ToolOptions& tool, const CheckOptions& o) {
  const std::string tryHelp = TryHelp("check");
  if (o.paths.empty()) throw UsageError("check needs at least one file or folder" + tryHelp);
  if (tool.monoStreams)
    throw UsageError("check compares whole files; --mono-streams does not apply" + tryHelp);
  // Each worker process starts its own instance of the loaded plug-in.
  return RunCheck(*LoadPlugin(tool), o);
}

}  // namespace

extern const Command kCheckCommand{
    "check",
    "Compare every AIFF/AIFF-C file under the paths (folders are searched recursively) as the "
    "plug-in decodes it in each reader configuration with libsndfile and FFmpeg. The verdict "
    "follows the default configuration.",
    Declare<CheckOptions, AddCheck, RunCheckCommand>};

}  // namespace sonolith_host
