#include "collect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "safe_open.h"

namespace sonolith_host {

namespace {

namespace fs = std::filesystem;

bool HasAiffExtension(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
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

// True when the file starts as AIFF or AIFF-C; error receives why it could
// not be read, if it could not.
bool HasAiffHeader(const fs::path& path, std::string& error) {
  const OpenedFile file = OpenRegularFile(path.string());
  if (file.fd < 0) {
    error = file.why;
    return false;
  }
  char header[12];
  const bool whole = ReadAll(file.fd, header, sizeof header);
  close(file.fd);
  return whole && std::memcmp(header, "FORM", 4) == 0 &&
         (std::memcmp(header + 8, "AIFF", 4) == 0 || std::memcmp(header + 8, "AIFC", 4) == 0);
}

int64_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

}  // namespace

Collected CollectFiles(const std::vector<std::string>& paths) {
  Collected c;
  for (const std::string& given : paths) {
    std::error_code ec;
    const fs::file_status status = fs::status(given, ec);
    if (ec || !fs::exists(status)) {
      c.missing.push_back({given, "no such file or folder"});
      continue;
    }
    if (fs::is_regular_file(status)) {
      c.files.push_back(given);
      c.sizes.push_back(SizeOf(given));
      continue;
    }
    // A pipe or a device could be read for ever by every reader.
    if (!fs::is_directory(status)) {
      c.missing.push_back({given, "not a regular file or folder"});
      continue;
    }
    std::vector<std::string> found;
    std::vector<Entry> skipped;
    fs::recursive_directory_iterator it(given, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
      c.missing.push_back({given, ec.message()});
      continue;
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
      if (ec) {
        skipped.push_back({given, ec.message()});
        break;
      }
      std::error_code typeError;
      const fs::file_status entry = it->status(typeError);
      if (it->is_directory(typeError)) continue;
      const std::string path = it->path().string();
      if (typeError || !fs::exists(entry)) {
        skipped.push_back({path, it->is_symlink() ? "dangling link" : "cannot be examined"});
        continue;
      }
      if (!fs::is_regular_file(entry)) {
        const char* kind = fs::is_fifo(entry)     ? "FIFO"
                           : fs::is_socket(entry) ? "socket"
                           : fs::is_block_file(entry) || fs::is_character_file(entry)
                               ? "device"
                               : "not a regular file";
        skipped.push_back({path, std::string("not a regular file (") + kind + ")"});
        continue;
      }
      std::string error;
      if (HasAiffExtension(it->path()) || HasAiffHeader(it->path(), error)) {
        found.push_back(path);
      } else if (!error.empty()) {
        skipped.push_back({path, "cannot be read: " + error});
      } else {
        skipped.push_back({path, "no AIFF name or header"});
      }
    }
    std::sort(found.begin(), found.end());
    std::sort(skipped.begin(), skipped.end(),
              [](const Entry& a, const Entry& b) { return a.path < b.path; });
    for (const std::string& f : found) {
      c.files.push_back(f);
      c.sizes.push_back(SizeOf(f));
    }
    c.skipped.insert(c.skipped.end(), skipped.begin(), skipped.end());
  }
  return c;
}

}  // namespace sonolith_host
