// The files `sonolith check` is given: the paths named on the command line,
// and under each folder every regular file with an AIFF extension or an
// AIFF/AIFF-C header, with what was not taken and why. Symbolic links are
// followed, to folders too; each file is taken once however it is reached
// (its device and inode), and a link that leads back to a folder it is in is
// named and not followed.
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
  std::vector<int64_t> sizes;     // bytes of each file, for the progress bar
  std::vector<Entry> missing;     // paths given that are not there, or not files or folders
  std::vector<Entry> unreadable;  // folders and files that cannot be read, with the system's reason
  std::vector<Entry> withoutAiff;  // paths given with no AIFF or AIFF-C file under them
  std::vector<Entry> skipped;      // entries inside the folders that are not checked, and why
  std::vector<Entry> loops;        // those of them that are links back to a folder they are in
  // Paths that fail the run: missing, unreadable or without AIFF.
  bool anyProblem() const { return !missing.empty() || !unreadable.empty() || !withoutAiff.empty(); }
};

// The files named, and those found under each folder in name order.
Collected CollectFiles(const std::vector<std::string>& paths);

}  // namespace sonolith_host
