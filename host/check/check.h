// The check command: every AIFF/AIFF-C file under the given paths goes through
// the plug-in in each of its reader configurations and is compared, frame by
// frame, with libsndfile and FFmpeg. Its verdict follows what a host gets in
// the default configuration.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "reader_configurations.h"

namespace sonolith_host {

// Seconds a file may take before its worker is killed and the file is named
// as timed out; --timeout changes it, 0 waits for ever.
constexpr int kDefaultTimeoutSeconds = 600;

struct CheckOptions {
  std::vector<std::string> paths;      // files and folders
  bool json = false;
  std::vector<Configuration> readers;  // the reader configurations asked for; none: all
  std::optional<int> jobs;             // threads in all
  std::optional<int> workers;          // worker processes
  std::optional<int> timeout;          // seconds per file, 0 for none
  bool quiet = false;                  // report only the files that fail the run
  bool verbose = false;                // list the entries skipped under the folders
  std::string baseline;                // the baseline file
  bool updateBaseline = false;         // write the baseline from this run
  bool pruneBaseline = false;          // remove the baseline's fixed and stale entries
  unsigned failOn = 0;                 // statuses that fail the run too (StatusBit)
  std::string junit;                   // the JUnit XML report to write, or ""
  // Only the files of shard first of second (1 <= first <= second).
  std::optional<std::pair<uint64_t, uint64_t>> shard;
};

// The shard of count (1 to count) that the file at realPath falls in: a
// hash of its real path relative to the current folder's, so that every
// machine and every run splits a tree alike.
uint64_t ShardOf(const std::string& realPath, uint64_t count);

// plugin is loaded but not started: each worker process starts its own
// instance. Returns the exit status.
int RunCheck(Plugin& plugin, const CheckOptions& options);

}  // namespace sonolith_host
