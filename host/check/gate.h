// What a check run, or a merge of runs' reports, makes of its files'
// outcomes: which statuses fail it, what the baseline says of each file,
// the tally, the files that fail it, and the baseline written at the end.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "baseline.h"
#include "json.h"
#include "summary.h"

namespace sonolith_host {

struct GateSetup {
  std::string baseline;  // the baseline file, or ""
  bool updateBaseline = false;
  bool pruneBaseline = false;
  unsigned failOn = 0;             // statuses that fail the run besides the default ones (StatusBit)
  std::vector<std::string> roots;  // the run's paths, real
};

constexpr unsigned StatusBit(FileStatus s) { return 1u << static_cast<unsigned>(s); }

// One file's outcome, as the gate needs it.
struct FileOutcome {
  std::string path;      // as the run printed it
  std::string realPath;  // RealPath of it
  FileStatus status = FileStatus::Agree;
  std::string reason;
  std::string sha256;  // "" when not hashed
};

struct GateVerdict {
  BaselineJudgement judged;
  bool fails = false;  // the file fails the run
};

class Gate {
 public:
  // Reads the baseline, if any (ToolError when it cannot be used).
  explicit Gate(GateSetup setup);

  bool FailsTheRun(FileStatus s) const;
  // Judges and tallies one file.
  GateVerdict Add(const FileOutcome& outcome);
  // Once every file is in: the stale entries are named, and the baseline
  // is written when the run asks and was not stopped.
  void Finish(bool stopped);
  // The exit status of a finished run, the worst first: the environment's
  // (no descriptors or memory), a crash, a file failing the run, a path not
  // there.
  int ExitStatus(bool unexplainedDeaths, bool missingPaths) const;

  Tally& tally() { return tally_; }
  const Tally& tally() const { return tally_; }
  const GateSetup& setup() const { return setup_; }
  bool hasBaseline() const { return baseline_.has_value(); }

 private:
  GateSetup setup_;
  std::optional<Baseline> baseline_;
  Tally tally_;
  BaselineChange change_;
};

// What the baseline said of a file, for its JSON record; null for nothing.
Json BaselineJudgementJson(const BaselineJudgement& j);

// The statuses named in words ("no-peer,not-served"), as StatusBit bits;
// nothing when one names no status or names agree.
std::optional<unsigned> FailOnBits(const std::vector<std::string>& words);

}  // namespace sonolith_host
