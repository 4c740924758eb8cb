// The end of a `sonolith check` run: the counts of each status, the closing
// table (text) or summary object (JSON), the notes on worker deaths and on
// entries skipped, and the exit status.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "check_file.h"
#include "collect.h"
#include "json.h"
#include "pool.h"

namespace sonolith_host {

struct Tally {
  size_t files = 0;
  size_t reported = 0;
  size_t counts[kFileStatusCount] = {};
  // Of those, the files the baseline accepts: they fail nothing.
  size_t accepted[kFileStatusCount] = {};
  size_t fixed = 0;    // recorded in the baseline, passing now
  size_t changed = 0;  // recorded in the baseline, with other bytes or another status now
  size_t moved = 0;    // recorded under another path, with the same bytes and status
  size_t fresh = 0;    // failing, and not recorded in the baseline
  std::vector<std::string> stale;  // entries under the run's paths whose files are gone
  std::vector<std::pair<std::string, FileStatus>> failingFiles;  // failing the run, as printed
  std::string baseline;          // the baseline file, or ""
  bool baselineWritten = false;  // --update-baseline or --prune-baseline wrote it
  size_t count(FileStatus s) const { return counts[static_cast<int>(s)]; }
  // The files of a status that fail the run.
  size_t failing(FileStatus s) const {
    return counts[static_cast<int>(s)] - accepted[static_cast<int>(s)];
  }
};

// What the summary speaks of besides the counts.
struct RunEnd {
  const Collected& collected;
  std::vector<WorkerDeath> unexplained;
  int stopSignal = 0;  // the signal that ended the run, or 0
  bool verbose = false;
  int exitStatus = 0;  // the run's
};

// The closing table and the notes after it.
void PrintSummaryText(const Tally& t, const RunEnd& end);
// The end of the JSON document: the files' array closes, then "missing",
// "skipped" and "summary".
void PrintSummaryJson(const Tally& t, const RunEnd& end);

}  // namespace sonolith_host
