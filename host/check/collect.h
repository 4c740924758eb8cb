// The files `sonolith check` is given: the paths named on the command line,
// and under each folder every regular file with an AIFF extension or an
// AIFF/AIFF-C header, with what was not taken and why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sonolith_host {

struct Entry {
  std::string path;
  std::string why;
};

struct Collected {
  std::vector<std::string> files;
  std::vector<int64_t> sizes;  // bytes of each file, for the progress bar
  std::vector<Entry> missing;  // paths given that are not there, or not files or folders
  std::vector<Entry> skipped;  // entries inside the folders that are not checked, and why
};

// The files named, and those found under each folder in name order.
Collected CollectFiles(const std::vector<std::string>& paths);

}  // namespace sonolith_host
