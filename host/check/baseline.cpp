#include "baseline.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli.h"
#include "ffmpeg/ffmpeg_handles.h"
#include "json.h"
#include "output.h"
#include "safe_open.h"

namespace sonolith_host {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFormatKey = "sonolithCheckBaseline";
// 1: paths as typed; 2: real paths relative to the baseline's folder.
constexpr int kVersion = 2;

std::string Text(const Json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

[[noreturn]] void Unusable(const std::string& path, const std::string& why) {
  throw ToolError("baseline " + Printable(path) + ": " + why);
}

// The real path of the folder that holds the baseline at path.
std::string FolderOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return RealPath(parent.empty() ? "." : parent.string());
}

// An entry's path as the file holds it: relative to the folder when under it.
std::string StoredPath(const std::string& realPath, const std::string& folder) {
  if (realPath == folder) return ".";
  if (IsUnder(realPath, folder)) {
    const size_t skip = folder == "/" ? 1 : folder.size() + 1;
    return realPath.substr(skip);
  }
  return realPath;
}

std::string HeldPath(const std::string& stored, const std::string& folder, int version) {
  if (version == 1) return RealPath(stored);
  if (!stored.empty() && stored[0] == '/') return stored;
  return (fs::path(folder) / stored).lexically_normal().string();
}

bool Gone(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The folder locked for as long as the object lives.
class FolderLock {
 public:
  explicit FolderLock(const std::string& baseline) {
    const fs::path parent = fs::path(baseline).parent_path();
    const std::string folder = parent.empty() ? "." : parent.string();
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) Unusable(baseline, std::string("its folder: ") + std::strerror(errno));
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd_);
      Unusable(baseline, std::string("cannot lock its folder: ") + std::strerror(error));
    }
  }
  ~FolderLock() { close(fd_); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

struct BaselineWriter {
  static void Write(const std::string& path, const Baseline& baseline);
};

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved)) return resolved;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  return (ec ? absolute : canonical).lexically_normal().string();
}

bool IsUnder(const std::string& path, const std::string& root) {
  if (path == root || root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

Baseline Baseline::Load(const std::string& path, bool missingIsEmpty) {
  Baseline baseline;
  baseline.folder_ = FolderOf(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    if (missingIsEmpty && error == ENOENT) return baseline;
    Unusable(path, std::strerror(error));
  }
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) Unusable(path, std::strerror(errno));
  const Json document = Json::parse(text.str(), nullptr, false);
  if (document.is_discarded() || !document.is_object() || !document.contains(kFormatKey) ||
      !document.contains("files") || !document["files"].is_array()) {
    Unusable(path, std::string("not a check baseline (JSON with \"") + kFormatKey +
                       "\" and \"files\")");
  }
  const Json& version = document[kFormatKey];
  if (!version.is_number_integer() || version.get<int64_t>() < 1 ||
      version.get<int64_t>() > kVersion) {
    Unusable(path, "version " + JsonDump(version) + " is not one this tool reads (1 to " +
                       std::to_string(kVersion) + ")");
  }
  const int v = version.get<int>();
  size_t n = 0;
  for (const Json& record : document["files"]) {
    const std::string where = "record " + std::to_string(++n) + ": ";
    if (!record.is_object()) Unusable(path, where + "not an object");
    const std::string stored = ReadPath(record, "path", "pathBytes");
    if (stored.empty()) Unusable(path, where + "no \"path\" text");
    if (!StatusNamed(Text(record, "status")))
      Unusable(path, where + "\"status\" is not a status: " + JsonDump(record.value("status", Json())));
    for (const char* key : {"sha256", "reason"}) {
      if (record.contains(key) && !record[key].is_string())
        Unusable(path, where + "\"" + key + "\" is not text");
    }
    BaselineRecord r{HeldPath(stored, baseline.folder_, v), Text(record, "sha256"),
                     Text(record, "status"), Text(record, "reason")};
    baseline.records_[r.path] = std::move(r);
  }
  return baseline;
}

BaselineJudgement Baseline::Judge(const std::string& realPath, const std::string& sha256,
                                  FileStatus status, bool fails) {
  BaselineJudgement j;
  auto found = records_.find(realPath);
  if (found == records_.end() && fails && !sha256.empty()) {
    // The same bytes under another path: the file moved (or was renamed).
    for (auto other = records_.begin(); other != records_.end(); ++other) {
      if (other->second.sha256 != sha256 || moved_.count(other->first) || !Gone(other->first))
        continue;
      moved_[other->first] = realPath;
      j.recorded = &other->second;
      if (other->second.status == StatusWord(status)) {
        j.mark = BaselineMark::Moved;
        j.text = "moved: recorded as " + other->second.status + " under " +
                 Printable(other->first) + " with the same bytes";
      } else {
        j.mark = BaselineMark::Changed;
        j.text = "changed: recorded as " + other->second.status + " under " +
                 Printable(other->first) + ", now " + StatusWord(status);
      }
      return j;
    }
  }
  if (found == records_.end()) {
    if (fails) {
      j.mark = BaselineMark::New;
      j.text = "new: not in the baseline";
    }
    return j;
  }
  j.recorded = &found->second;
  const std::string& was = found->second.status;
  if (!fails) {
    j.mark = BaselineMark::Fixed;
    j.text = "fixed: recorded as " + was + " (" + found->second.reason + ")";
  } else if (sha256.empty() || sha256 != found->second.sha256) {
    j.mark = BaselineMark::Changed;
    j.text = "changed: its bytes are not those recorded as " + was;
  } else if (was != StatusWord(status)) {
    j.mark = BaselineMark::Changed;
    j.text = "changed: recorded as " + was + ", now " + StatusWord(status);
  } else {
    j.mark = BaselineMark::Accepted;
    j.text = "accepted: recorded as " + was + " with the same bytes";
  }
  return j;
}

std::vector<const BaselineRecord*> Baseline::Stale(const std::vector<std::string>& roots,
                                                   const std::set<std::string>& reported) const {
  std::vector<const BaselineRecord*> stale;
  for (const auto& [path, record] : records_) {
    bool under = false;
    for (const std::string& root : roots) under = under || IsUnder(path, root);
    if (under && !reported.count(path) && !moved_.count(path) && Gone(path))
      stale.push_back(&record);
  }
  return stale;
}

void BaselineWriter::Write(const std::string& path, const Baseline& baseline) {
  Json files = Json::array();
  for (const auto& [real, r] : baseline.records_) {
    Json record;
    SetPath(record, "path", StoredPath(real, baseline.folder_));
    record["sha256"] = r.sha256;
    record["status"] = r.status;
    record["reason"] = r.reason;
    files.push_back(std::move(record));
  }
  const Json document{{kFormatKey, kVersion}, {"files", std::move(files)}};
  const std::string text = JsonDump(document, 1) + "\n";
  if (const int error = ReplaceFileWith(path, text)) Unusable(path, std::strerror(error));
}

void ApplyBaselineChange(const std::string& path, const BaselineChange& change) {
  FolderLock lock(path);
  Baseline now = Baseline::Load(path, !change.prune);
  now.moved_.clear();
  const std::vector<const BaselineRecord*> stale = now.Stale(change.roots, change.reported);
  std::set<std::string> drop;
  for (const BaselineRecord* r : stale) drop.insert(r->path);
  std::map<std::string, BaselineRecord> records;
  for (auto& [real, record] : now.records_) {
    if (drop.count(real)) continue;
    const auto moved = change.moved.find(real);
    if (moved != change.moved.end() && change.prune) {
      BaselineRecord r = record;
      r.path = moved->second;
      records[r.path] = std::move(r);
      if (Gone(real)) continue;
    }
    if (change.reported.count(real) && !change.keep.count(real)) continue;
    if (moved != change.moved.end() && Gone(real)) continue;
    records.emplace(real, record);
  }
  if (!change.prune) {
    for (const BaselineRecord& r : change.records) records[r.path] = r;
  }
  now.records_ = std::move(records);
  BaselineWriter::Write(path, now);
}

const char* BaselineMarkWord(BaselineMark mark) {
  switch (mark) {
    case BaselineMark::None: return "";
    case BaselineMark::Accepted: return "accepted";
    case BaselineMark::Fixed: return "fixed";
    case BaselineMark::Changed: return "changed";
    case BaselineMark::Moved: return "moved";
    case BaselineMark::New: return "new";
  }
  return "";
}

std::string FileSha256(const std::string& path) {
  const OpenedFile file = OpenRegularFile(path);
  if (file.fd < 0) return "";
  Sonolith::ffmpeg::ShaHandle sha(av_sha_alloc());
  if (!sha || av_sha_init(sha.get(), 256) < 0) {
    close(file.fd);
    return "";
  }
  std::vector<uint8_t> buffer(1 << 16);
  bool whole = true;
  for (;;) {
    const ssize_t n = read(file.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) whole = false;
    if (n <= 0) break;
    av_sha_update(sha.get(), buffer.data(), static_cast<size_t>(n));
  }
  close(file.fd);
  if (!whole) return "";
  uint8_t digest[32];
  av_sha_final(sha.get(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

}  // namespace sonolith_host
