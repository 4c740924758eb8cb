// The pipes between `sonolith check` and its worker processes carry JSON
// lines: one JSON object on each line, built and read with nlohmann/json.
//
// parent -> worker, one line per file: {"file": N}, N the file's index in
//   the list the parent collected before it forked the worker (the worker
//   holds the same list). The end of input: the worker finishes what it
//   holds and exits 0.
// worker -> parent, "event" saying what the line is about:
//   {"event": "started", "file": N}    a thread starts on the file;
//   {"event": "progress", "file": N, "done": F, "total": T}
//                                      frames compared so far, of T;
//   {"event": "result", "file": N, "status": S, "reason": "...",
//    "sha256": "...", "text": "...", "record": {...}}
//                                      the file is done: its FileStatus, why,
//                                      the hash of its bytes (when asked
//                                      for), and its report as text or as a
//                                      JSON record (only the form the run
//                                      prints);
//   {"event": "refused", "code": C}    the plug-in refused to start (C its
//                                      answer): the run ends there;
//   {"event": "unable", "reason": "..."}
//                                      the environment refused the worker a
//                                      thread or memory: the files it holds
//                                      are not checked, and it ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check_file.h"
#include "json.h"

namespace sonolith_host {

// A message from a worker, as read back.
struct WorkerMessage {
  enum class Event { Started, Progress, Result, Refused, Unable };
  Event event = Event::Started;
  uint32_t file = 0;
  int64_t done = 0;  // progress
  int64_t total = 0;
  FileStatus status = FileStatus::Agree;  // result
  std::string text;
  Json record;  // null when the run prints text
  std::string reason;
  std::string sha256;
  int32_t code = 0;    // refused
};

// The lines, each ending in '\n'.
std::string JobLine(uint32_t file);
std::string StartedLine(uint32_t file);
std::string ProgressLine(uint32_t file, int64_t done, int64_t total);
// json: the record is wanted as JSON, otherwise as text.
std::string ResultLine(uint32_t file, const FileResult& result, bool json);
std::string RefusedLine(int32_t code);
std::string UnableLine(const std::string& reason);

// The file of a job line; nothing for a line that is not one.
std::optional<uint32_t> ParseJobLine(std::string_view line);
// A worker's line; nothing for a line that is not one of its messages.
std::optional<WorkerMessage> ParseWorkerLine(std::string_view line);

// Bytes from a pipe, cut into lines.
class LineBuffer {
 public:
  void Append(const char* data, size_t size) { buffer_.append(data, size); }
  // The next whole line without its '\n'; false when none is whole yet.
  bool Next(std::string& line);

 private:
  std::string buffer_;
  size_t start_ = 0;
};

// Writes all of data; false when the reader has gone.
bool WriteAll(int fd, std::string_view data);

}  // namespace sonolith_host
