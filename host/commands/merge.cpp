// `sonolith merge REPORT...`: the JSON reports of check runs joined into
// what one run over all their files would report.
#include "command.h"
#include "merge.h"

namespace sonolith_host {

namespace {

// The baseline flags follow the rules of check: updating and pruning each need --baseline, and
// they exclude each other. CLI11 enforces this during the parse, so RunMerge is not reached with a
// forbidden combination.
void AddMerge(CLI::App& command, MergeOptions& o) {
  command.add_option("REPORT", o.reports, "the reports of check --json runs")->type_name("");
  command.add_flag("--json", o.json, "machine-readable output: one report of every file");
  CLI::Option* baseline =
      command.add_option("--baseline", o.baseline, "judge the files by this baseline, as check does")
          ->type_name("FILE");
  CLI::Option* update = command
                            .add_flag("--update-baseline", o.updateBaseline,
                                      "write the baseline as one run over all the reports would")
                            ->needs(baseline);
  command
      .add_flag("--prune-baseline", o.pruneBaseline,
                "remove the baseline's fixed and stale entries, as one run would")
      ->needs(baseline)
      ->excludes(update);
  command.add_option("--junit", o.junit, "write a JUnit XML report to FILE")->type_name("FILE");
  command.footer(
      "The reports are those of check --json runs: the shards of one tree (check --shard K/N), "
      "or runs over different folders. Each file is counted once. The statuses that fail the "
      "run are those of the runs (their --fail-on). The files that fail the run are listed, "
      "then the summary; the exit status is the one a single run over all of them gives.");
}

// The tool's options are left unnamed because nothing here loads or starts the plug-in: reports
// can be joined on a machine that does not have it. --plugin and --mono-streams are still accepted
// and change nothing, while --set entries are checked by ParseCommandLine as for the other
// commands.
int RunMergeCommand(const ToolOptions&, const MergeOptions& o) {
  if (o.reports.empty()) throw UsageError("merge needs at least one report" + TryHelp("merge"));
  return RunMerge(o);
}

}  // namespace

// Declare ties the three names together: it makes one MergeOptions, lets AddMerge bind to it and
// passes it to RunMergeCommand.
extern const Command kMergeCommand{
    "merge",
    "Join the JSON reports of check runs (shards, or runs over different folders) into the "
    "summary, the failing files and the exit status of one run over all of them.",
    Declare<MergeOptions, AddMerge, RunMergeCommand>};

}  // namespace sonolith_host
