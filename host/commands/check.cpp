// `sonolith check PATH...`: every AIFF/AIFF-C file under the paths, as the
// plug-in decodes it in each reader configuration, against the peers.
#include "check.h"

#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "command.h"
#include "gate.h"
#include "status.h"

namespace sonolith_host {

namespace {

// "K/N" with 1 <= K <= N, whole numbers; nothing for any other word.
std::optional<std::pair<uint64_t, uint64_t>> ParseShard(const std::string& word) {
  // "2/4" has its slash at 1, so k is read from "2" and n from "4". Both reads must end exactly at
  // their limits, which refuses "1/2/3" and "2x/4"; an empty side or a number too large for 64
  // bits gives an error code. from_chars takes no sign or leading space for unsigned numbers. N =
  // 0 needs no test of its own, as K would have to be at least 1 and at most 0.
  const size_t slash = word.find('/');
  if (slash == std::string::npos) return std::nullopt;
  uint64_t k = 0, n = 0;
  const char* begin = word.data();
  const char* end = begin + word.size();
  const auto first = std::from_chars(begin, begin + slash, k);
  const auto second = std::from_chars(begin + slash + 1, end, n);
  if (first.ec != std::errc() || first.ptr != begin + slash || second.ec != std::errc() ||
      second.ptr != end || k < 1 || k > n)
    return std::nullopt;
  return std::make_pair(k, n);
}

// A file's statuses in words, from the status table.
std::string StatusesText() {
  std::string text = "A file's status:\n";
  for (const StatusRow& row : kStatuses) {
    std::string word = row.word;
    // Pads the word to a column of 13 characters; a longer word would be cut, so a new status has
    // to fit.
    word.resize(13, ' ');
    text += "  " + word + row.meaning + (row.fails ? "; fails the run" : "") + "\n";
  }
  return text + "\n";
}

// The callbacks below keep a reference to o. That holds because they run during the parse, while
// the Parser still has the command's run function, which shares ownership of the options.
void AddCheck(CLI::App& command, CheckOptions& o) {
  std::vector<std::string> names;
  for (const ReaderConfiguration& c : kReaderConfigurations) names.emplace_back(c.name);
  command.add_flag("--json", o.json, "machine-readable output");
  // Not marked as required to CLI11; RunCheckCommand refuses an empty list with its own message.
  command.add_option("PATH", o.paths, "files and folders to check")->type_name("");
  command
      .add_option_function<std::vector<std::string>>(
          "--readers",
          [&o](const std::vector<std::string>& chosen) {
            // "default,decoder" is split at the comma and each name checked against the table
            // before this runs. The order given is kept and a repeated name is added again. id is
            // read only when FindConfiguration has found the name.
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
  // The bounds are part of the parse: "0", "257" and "4x" are all refused before a command runs.
  command.add_option("--jobs", o.jobs, "files checked at once (default: the processors, at most 8)")
      ->type_name("N")
      ->check(Within(1, 256));
  command.add_option("--workers", o.workers, "worker processes sharing them (default 2)")
      ->type_name("N")
      ->check(Within(1, 64));
  // Unlike the two counts above, 0 is within the range here, since it stands for no limit.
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
  // Without --baseline there is no file to write, so CLI11 refuses the flag alone as a usage
  // error.
  CLI::Option* update =
      command
          .add_flag("--update-baseline", o.updateBaseline,
                    "write the baseline from this run: the entries of the files under its paths "
                    "become those of the files that fail it; all other entries stay")
          ->needs(baseline);
  // Updating may add entries and pruning may only remove them, so the two flags exclude each
  // other, in whichever order they are given.
  command
      .add_flag("--prune-baseline", o.pruneBaseline,
                "remove from the baseline the entries of files that are fixed or gone (stale); "
                "add nothing")
      ->needs(baseline)
      ->excludes(update);
  // The callback dereferences the result of FailOnBits without a test. It relies on the check
  // below, which CLI11 runs on each word before the callback, so keep the two together.
  command
      .add_option_function<std::vector<std::string>>(
          "--fail-on",
          [&o](const std::vector<std::string>& words) { o.failOn = *FailOnBits(words); },
          "statuses that fail the run too (exit status 4), e.g. no-peer,not-served")
      ->type_name("STATUS[,STATUS...]")
      ->delimiter(',')
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Validator(
          [](std::string& word) -> std::string {
            // Tests one word at a time, so in a list the message names the word that is wrong. An
            // empty string tells CLI11 that the word is accepted.
            return FailOnBits({word}) ? "" : "'" + word + "' is not a status (agree always passes)";
          },
          ""));
  command.add_option("--junit", o.junit, "write a JUnit XML report of the run to FILE")
      ->type_name("FILE");
  // ParseShard runs twice on the word: first in the check, which refuses "3/2", then in the
  // callback, which stores "2/4" as the pair (2, 4). The option is therefore set to a real shard
  // or left untouched.
  command
      .add_option_function<std::string>(
          "--shard", [&o](const std::string& word) { o.shard = ParseShard(word); },
          "check only shard K of N: the files whose path hashes to it, the same split on every "
          "machine (for CI jobs in parallel; sonolith merge joins their --json reports)")
      ->type_name("K/N")
      ->check(CLI::Validator(
          [](std::string& word) -> std::string {
            return ParseShard(word) ? "" : "'" + word + "' is not K/N with 1 <= K <= N";
          },
          ""));
  // The status list is built from kStatuses, so a row added there appears in the help as well.
  // AddCommands puts the tool's options in front of this text.
  command.footer(StatusesText() +
                 "A configuration that turns a file away as its scope says it must is reported "
                 "as \"not served by file-model\" and fails nothing. With --baseline, a file "
                 "recorded there with the same bytes and status fails nothing, and one that "
                 "passes now is named as fixed.\n\nFiles are checked in worker processes, each "
                 "with one plug-in instance and several threads; a file that kills its worker "
                 "is reported as crashed and the run goes on. A summary table ends the run.");
}

// Both usage checks come before the plug-in is loaded, so a wrong command line is reported even
// where the plug-in cannot be loaded. The temporary that LoadPlugin returns owns the plug-in until
// the whole return expression is done, which keeps the reference valid throughout RunCheck.
int RunCheckCommand(const ToolOptions& tool, const CheckOptions& o) {
  const std::string tryHelp = TryHelp("check");
  if (o.paths.empty()) throw UsageError("check needs at least one file or folder" + tryHelp);
  if (tool.monoStreams)
    throw UsageError("check compares whole files; --mono-streams does not apply" + tryHelp);
  // Each worker process starts its own instance of the loaded plug-in.
  return RunCheck(*LoadPlugin(tool), o);
}

}  // namespace

// A const object at namespace scope is local to its file by default; extern lets the table in
// commands.cpp refer to it.
extern const Command kCheckCommand{
    "check",
    "Compare every AIFF/AIFF-C file under the paths (folders are searched recursively) as the "
    "plug-in decodes it in each reader configuration with libsndfile and FFmpeg. The verdict "
    "follows the default configuration.",
    Declare<CheckOptions, AddCheck, RunCheckCommand>};

}  // namespace sonolith_host
