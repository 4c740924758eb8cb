// The JUnit XML report of `sonolith check` and `sonolith merge`, in the shape
// GitLab, Jenkins and GitHub's test reporters read: <testsuites> holding one
// <testsuite> holding one <testcase> per file, its classname the file's
// folder; a <failure> for each file that fails the run, <skipped> for a file
// that its configuration's scope does not serve.
#pragma once

#include <string>
#include <vector>

#include "status.h"

namespace sonolith_host {

struct JunitCase {
  std::string path;  // as the run printed it
  FileStatus status = FileStatus::Agree;
  std::string reason;
  bool fails = false;
  std::string baseline;  // what the baseline said of it, or ""
};

// Writes the report to path through a file beside it renamed over it;
// throws ToolError when it cannot.
void WriteJunit(const std::string& path, const std::vector<JunitCase>& cases, double seconds);

}  // namespace sonolith_host
