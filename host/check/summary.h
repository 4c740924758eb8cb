// The end of a `sonolith check` run: the counts of each status, the closing
// table (text) or summary object (JSON), the notes on worker deaths and on
// entries skipped, and the exit status.
#pragma once

#include <cstddef>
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
  std::string baseline;         // the baseline file, or ""
  bool baselineWritten = false;  // --update-baseline wrote it
};

// The closing table and the notes after it.
void PrintSummaryText(const Tally& t, const RunEnd& end);
// The end of the JSON document: the files' array closes, then "missing",
// "skipped" and "summary".
void PrintSummaryJson(const Tally& t, const RunEnd& end);

// The exit status of a finished run, the worst first: the environment's
// (no descriptors or memory), a crash, a disagreement, a path not there.
int ExitStatus(const Tally& t, bool unexplainedDeaths, bool missingPaths);

}  // namespace sonolith_host
