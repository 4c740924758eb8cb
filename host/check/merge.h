// `sonolith merge`: the JSON reports of check runs (the shards of one tree,
// or runs over different folders) joined into what one run over all of them
// would report: the files that fail it, the summary and the exit status,
// with the baseline judging and updating as that one run would.
#pragma once

#include <string>
#include <vector>

namespace sonolith_host {

struct MergeOptions {
  std::vector<std::string> reports;  // check --json reports
  std::string baseline;
  bool updateBaseline = false;
  bool pruneBaseline = false;
  bool json = false;
  bool quiet = false;  // text: the failing files alone are listed either way
  std::string junit;
};

// Returns the exit status; throws ToolError for a report that cannot be
// read or is not a check report.
int RunMerge(const MergeOptions& options);

}  // namespace sonolith_host
