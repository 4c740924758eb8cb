#include "collect.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "safe_open.h"

namespace sonolith_host {

namespace {

using FileId = std::pair<dev_t, ino_t>;

bool HasAiffExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".aif" || ext == ".aiff" || ext == ".aifc";
}

// Reads exactly size bytes; false at the end of input or on an error.
bool ReadAll(int fd, char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool IsAiffHeader(int fd) {
  char header[12];
  return ReadAll(fd, header, sizeof header) && std::memcmp(header, "FORM", 4) == 0 &&
         (std::memcmp(header + 8, "AIFF", 4) == 0 || std::memcmp(header + 8, "AIFC", 4) == 0);
}

const char* KindOf(mode_t mode) {
  return S_ISFIFO(mode)                     ? "FIFO"
         : S_ISSOCK(mode)                   ? "socket"
         : S_ISBLK(mode) || S_ISCHR(mode) ? "device"
                                            : "not a regular file";
}

struct Candidate {
  std::string path;
  FileId id;
  int64_t size;
};

// One path given: what was found under it, before it is sorted and merged.
struct Found {
  std::vector<Candidate> files;
  std::vector<Entry> skipped;
  std::vector<Entry> unreadable;
  bool repeated = false;  // a folder under it was searched already, through another path
};

class Walker {
 public:
  explicit Walker(Collected& c) : c_(c) {}

  void Given(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      const int error = errno;
      if (error == EACCES) {
        c_.unreadable.push_back({path, std::strerror(error)});
      } else {
        c_.missing.push_back(
            {path, error == ENOENT ? "no such file or folder" : std::strerror(error)});
      }
      return;
    }
    Found found;
    if (S_ISREG(st.st_mode)) {
      Open(path, found, /*named=*/true);
    } else if (S_ISDIR(st.st_mode)) {
      Folder(path, st, found);
    } else {
      // A pipe or a device could be read for ever by every reader.
      c_.missing.push_back({path, "not a regular file or folder"});
      return;
    }
    Merge(path, found);
  }

 private:
  // A regular file: taken when it opens and is AIFF by its name, its
  // header, or because it was named.
  void Open(const std::string& path, Found& found, bool named) {
    const OpenedFile file = OpenRegularFile(path);
    if (file.fd < 0) {
      found.unreadable.push_back({path, file.why});
      return;
    }
    struct stat st {};
    const bool known = fstat(file.fd, &st) == 0;
    const bool aiff = named || HasAiffExtension(path) || IsAiffHeader(file.fd);
    close(file.fd);
    if (!known) {
      found.unreadable.push_back({path, std::strerror(errno)});
    } else if (aiff) {
      found.files.push_back({path, FileId{st.st_dev, st.st_ino}, static_cast<int64_t>(st.st_size)});
    } else {
      found.skipped.push_back({path, "no AIFF name or header"});
    }
  }

  void Folder(const std::string& path, const struct stat& st, Found& found) {
    const FileId id{st.st_dev, st.st_ino};
    for (const auto& [ancestor, name] : ancestors_) {
      if (ancestor == id) {
        const Entry loop{path, std::string(std::strerror(ELOOP)) + " (leads back to " + name + ")"};
        found.skipped.push_back(loop);
        c_.loops.push_back(loop);
        return;
      }
    }
    const auto searched = folders_.find(id);
    if (searched != folders_.end()) {
      found.skipped.push_back({path, "the same folder as " + searched->second + ", searched once"});
      found.repeated = true;
      return;
    }
    DIR* dir = opendir(path.c_str());
    if (!dir) {
      found.unreadable.push_back({path, std::strerror(errno)});
      return;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.emplace_back(e->d_name);
    }
    if (errno != 0) found.unreadable.push_back({path, std::strerror(errno)});
    closedir(dir);
    folders_.emplace(id, path);
    std::sort(names.begin(), names.end());
    ancestors_.emplace_back(id, path);
    const std::string prefix = path.back() == '/' ? path : path + "/";
    for (const std::string& name : names) Inside(prefix + name, found);
    ancestors_.pop_back();
  }

  void Inside(const std::string& path, Found& found) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      const int error = errno;
      struct stat link {};
      const bool isLink = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
      if (error == EACCES) {
        found.unreadable.push_back({path, std::strerror(error)});
      } else if (isLink && error == ENOENT) {
        found.skipped.push_back({path, "dangling link"});
      } else {
        found.skipped.push_back({path, std::strerror(error)});
        if (error == ELOOP) c_.loops.push_back(found.skipped.back());
      }
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      Folder(path, st, found);
    } else if (S_ISREG(st.st_mode)) {
      Open(path, found, /*named=*/false);
    } else {
      found.skipped.push_back({path, std::string("not a regular file (") + KindOf(st.st_mode) + ")"});
    }
  }

  // Adds what one path given holds, in name order; a file already taken
  // (through another path) is taken once.
  void Merge(const std::string& given, Found& found) {
    auto byPath = [](const auto& a, const auto& b) { return a.path < b.path; };
    std::sort(found.files.begin(), found.files.end(), byPath);
    std::sort(found.unreadable.begin(), found.unreadable.end(), byPath);
    for (const Candidate& f : found.files) {
      const auto [at, fresh] = files_.emplace(f.id, f.path);
      if (!fresh) {
        found.skipped.push_back({f.path, "the same file as " + at->second + ", checked once"});
        continue;
      }
      c_.files.push_back(f.path);
      c_.sizes.push_back(f.size);
    }
    if (found.files.empty() && found.unreadable.empty() && !found.repeated)
      c_.withoutAiff.push_back({given, "no AIFF or AIFF-C file under it"});
    std::sort(found.skipped.begin(), found.skipped.end(), byPath);
    c_.skipped.insert(c_.skipped.end(), found.skipped.begin(), found.skipped.end());
    c_.unreadable.insert(c_.unreadable.end(), found.unreadable.begin(), found.unreadable.end());
  }

  Collected& c_;
  std::map<FileId, std::string> files_;    // each file taken, and the path it was taken by
  std::map<FileId, std::string> folders_;  // each folder searched, and its path
  std::vector<std::pair<FileId, std::string>> ancestors_;  // the folders being searched, outermost first
};

}  // namespace

Collected CollectFiles(const std::vector<std::string>& paths) {
  Collected c;
  Walker walker(c);
  for (const std::string& given : paths) walker.Given(given);
  return c;
}

}  // namespace sonolith_host
