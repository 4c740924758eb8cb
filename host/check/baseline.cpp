#include "baseline.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli.h"
#include "ffmpeg/ffmpeg_handles.h"
#include "json.h"
#include "safe_open.h"

namespace sonolith_host {

namespace {

constexpr const char* kFormatKey = "sonolithCheckBaseline";

std::string Text(const Json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a record: its exact bytes where the text could not hold them
// (pathBytes, in hex), else its text.
std::string RecordPath(const Json& record) {
  const std::string hex = Text(record, "pathBytes");
  std::string bytes;
  for (size_t k = 0; k + 1 < hex.size(); k += 2) {
    const int high = HexDigit(hex[k]), low = HexDigit(hex[k + 1]);
    if (high < 0 || low < 0) return Text(record, "path");
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes.empty() || hex.size() % 2 ? Text(record, "path") : bytes;
}

}  // namespace

Baseline Baseline::Load(const std::string& path, bool missingIsEmpty) {
  Baseline baseline;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    if (missingIsEmpty && error == ENOENT) return baseline;
    throw ToolError("baseline " + Printable(path) + ": " + std::strerror(error));
  }
  std::stringstream text;
  text << in.rdbuf();
  const Json document = Json::parse(text.str(), nullptr, false);
  if (document.is_discarded() || !document.is_object() || !document.contains(kFormatKey) ||
      !document.contains("files") || !document["files"].is_array()) {
    throw ToolError("baseline " + Printable(path) + ": not a check baseline (JSON with \"" +
                    kFormatKey + "\" and \"files\")");
  }
  for (const Json& record : document["files"]) {
    if (!record.is_object()) continue;
    BaselineRecord r{RecordPath(record), Text(record, "sha256"), Text(record, "status"),
                     Text(record, "reason")};
    if (!r.path.empty()) baseline.records_[r.path] = std::move(r);
  }
  return baseline;
}

BaselineJudgement Baseline::Judge(const std::string& path, const std::string& sha256,
                                  FileStatus status) const {
  BaselineJudgement j;
  const auto found = records_.find(path);
  if (found == records_.end()) return j;
  j.recorded = &found->second;
  const std::string& was = found->second.status;
  if (!FailsTheRun(status)) {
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

void Baseline::Write(const std::string& path, const std::vector<BaselineRecord>& records) {
  Json files = Json::array();
  for (const BaselineRecord& r : records) {
    Json record;
    SetPath(record, "path", r.path);
    record["sha256"] = r.sha256;
    record["status"] = r.status;
    record["reason"] = r.reason;
    files.push_back(std::move(record));
  }
  const Json document{{kFormatKey, 1}, {"files", std::move(files)}};
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << JsonDump(document, 1) << '\n';
    out.flush();
    if (!out) {
      const int error = errno;
      std::remove(temporary.c_str());
      throw ToolError("baseline " + Printable(path) + ": " + std::strerror(error));
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    std::remove(temporary.c_str());
    throw ToolError("baseline " + Printable(path) + ": " + std::strerror(error));
  }
}

const char* BaselineMarkWord(BaselineMark mark) {
  switch (mark) {
    case BaselineMark::None: return "";
    case BaselineMark::Accepted: return "accepted";
    case BaselineMark::Fixed: return "fixed";
    case BaselineMark::Changed: return "changed";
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
