// The baseline of `sonolith check`: the files of a library that are known to
// fail the check for good reasons (damaged or exotic files), each recorded
// with a SHA-256 of its bytes, its status and the reason. A run with a
// baseline fails only on a file whose bytes or status changed since it was
// recorded, or that is not recorded; a recorded file that now passes is named
// as fixed. The file is JSON:
//   {"sonolithCheckBaseline": 1,
//    "files": [{"path": "...", "sha256": "...", "status": "differ", "reason": "..."}, ...]}
#pragma once

#include <map>
#include <string>
#include <vector>

#include "check_file.h"

namespace sonolith_host {

struct BaselineRecord {
  std::string path;
  std::string sha256;  // hex
  std::string status;  // as the report words it: "differ", "disputed", ...
  std::string reason;
};

// What the baseline makes of a file of the run.
enum class BaselineMark {
  None,      // not recorded: its status counts as it stands
  Accepted,  // recorded with the same bytes and status: fails nothing
  Fixed,     // recorded, and passes now
  Changed,   // recorded, but its bytes or its status changed: its status counts
};

struct BaselineJudgement {
  BaselineMark mark = BaselineMark::None;
  const BaselineRecord* recorded = nullptr;
  std::string text;  // the mark in words, for the report; "" for None
};

class Baseline {
 public:
  // Reads path; a baseline that is not there is empty when missingIsEmpty,
  // else a ToolError, as is one that does not parse.
  static Baseline Load(const std::string& path, bool missingIsEmpty);
  BaselineJudgement Judge(const std::string& path, const std::string& sha256,
                          FileStatus status) const;
  // Writes the records to path, through a file beside it that replaces it
  // whole; a ToolError when it cannot be written.
  static void Write(const std::string& path, const std::vector<BaselineRecord>& records);

 private:
  std::map<std::string, BaselineRecord> records_;
};

const char* BaselineMarkWord(BaselineMark mark);

// The SHA-256 of the file's bytes in hex, or "" when it cannot be read.
std::string FileSha256(const std::string& path);

}  // namespace sonolith_host
