// The baseline of `sonolith check`: the files of a library that are known to
// fail the check for good reasons (damaged or exotic files), each recorded
// with a SHA-256 of its bytes, its status and the reason. A run with a
// baseline fails only on a file whose bytes or status changed since it was
// recorded, or that is not recorded; a recorded file that now passes is named
// as fixed, one found under another path with the same bytes as moved, and
// an entry whose file is gone as stale. The file is JSON:
//   {"sonolithCheckBaseline": 2,
//    "files": [{"path": "...", "sha256": "...", "status": "differ", "reason": "..."}, ...]}
// where a path is the file's real path relative to the baseline's folder (a
// file outside that folder keeps its absolute real path), so that every
// spelling of the same folder finds the same entries. Version 1 held the
// paths as they were typed; they are resolved from the current folder.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "status.h"

namespace sonolith_host {

struct BaselineRecord {
  std::string path;    // the file's real path, absolute
  std::string sha256;  // hex
  std::string status;  // as the report words it: "differ", "disputed", ...
  std::string reason;
};

// What the baseline makes of a file of the run.
enum class BaselineMark {
  None,      // passes, and not recorded
  Accepted,  // recorded with the same bytes and status: fails nothing
  Fixed,     // recorded, and passes now
  Changed,   // recorded, but its bytes or its status changed: its status counts
  Moved,     // recorded under another path with the same bytes and status: fails nothing
  New,       // fails, and is not recorded: its status counts
};

struct BaselineJudgement {
  BaselineMark mark = BaselineMark::None;
  const BaselineRecord* recorded = nullptr;
  std::string text;  // the mark in words, for the report; "" for None
};

struct BaselineChange;

class Baseline {
 public:
  // Reads path; a baseline that is not there is empty when missingIsEmpty.
  // Throws ToolError for one that cannot be read, does not parse, has a
  // version this tool does not know or a record it cannot use (named).
  static Baseline Load(const std::string& path, bool missingIsEmpty);
  // realPath: the file's (RealPath). fails: whether status fails the run.
  // A failing file not recorded under its path takes the entry of a file
  // with the same bytes whose own file is not this run's, once.
  BaselineJudgement Judge(const std::string& realPath, const std::string& sha256,
                          FileStatus status, bool fails);
  // The entries under roots (real paths) that no reported file answers,
  // that no moved file took and whose files are not there.
  std::vector<const BaselineRecord*> Stale(const std::vector<std::string>& roots,
                                           const std::set<std::string>& reported) const;
  // Entries that Judge matched to a file under another path: old path -> new.
  const std::map<std::string, std::string>& moved() const { return moved_; }

 private:
  friend struct BaselineWriter;
  friend void ApplyBaselineChange(const std::string& path, const BaselineChange& change);
  std::map<std::string, BaselineRecord> records_;  // by real path
  std::map<std::string, std::string> moved_;
  std::string folder_;  // the real path of the baseline's folder
};

// What a run changes in its baseline.
struct BaselineChange {
  bool prune = false;  // only remove entries (fixed or stale); else update
  std::vector<std::string> roots;      // the run's paths, real
  std::set<std::string> reported;      // every file the run reported, real
  std::vector<BaselineRecord> records;  // update: the entries of the files that fail the run
  std::set<std::string> keep;  // reported files whose entries stay as they are
  std::map<std::string, std::string> moved;  // entries to move: old real path -> new
};

// Replaces the baseline at path with change applied to what it holds now:
// the entries of the reported files and the stale ones under the roots are
// replaced or dropped, all others stay. Holds a lock on the baseline's
// folder while it reads, merges and replaces, so that runs at once keep one
// another's entries; the new file is written beside it and renamed over it.
// Throws ToolError when it cannot.
void ApplyBaselineChange(const std::string& path, const BaselineChange& change);

const char* BaselineMarkWord(BaselineMark mark);

// The file's real path (symbolic links, "." and ".." resolved), or, for a
// path that is not there, its absolute form with "." and ".." resolved.
std::string RealPath(const std::string& path);
// True when path is root or lies under it (both real).
bool IsUnder(const std::string& path, const std::string& root);

// The SHA-256 of the file's bytes in hex, or "" when it cannot be read.
std::string FileSha256(const std::string& path);

}  // namespace sonolith_host
