/*
 * Builds and reads the JSON lines that pass between the run's parent process and its workers. The
 * builders hand an object to Line, which dumps it and ends it with a newline. On the reading side
 * LineBuffer cuts pipe bytes back into lines, and the two parsers turn a line into a value, or
 * into nothing when it is malformed, without throwing on bad syntax. A builder and its parser
 * share key names and value types, so a change to one needs the same change in the other.
 */
#include "protocol.h"

#include <unistd.h>

#include <cerrno>

#include "check_report.h"

namespace sonolith_host {

namespace {

// The newline is the only mark LineBuffer cuts on, so the dumped text must not hold one of its
// own.
std::string Line(const Json& message) { return JsonDump(message) + '\n'; }

std::optional<Json> Parse(std::string_view line) {
  // The last argument turns exceptions off: bad syntax gives a discarded value, tested below.
  // Arrays and bare values are turned away too, since Field looks members up by key.
  Json message = Json::parse(line.begin(), line.end(), nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  return message;
}

// The field under key, or null.
const Json& Field(const Json& message, const char* key) {
  // Static, so that the reference returned for an absent key stays valid. Otherwise the reference
  // points into message, which has to outlive it.
  static const Json kNull;
  const auto found = message.find(key);
  return found == message.end() ? kNull : *found;
}

// The whole number under key, or nothing.
template <typename T>
std::optional<T> Number(const Json& message, const char* key) {
  const Json& field = Field(message, key);
  // 3 passes; 3.0 and "3" do not.
  if (!field.is_number_integer()) return std::nullopt;
  return field.get<T>();
}

}  // namespace

std::string JobLine(uint32_t file) { return Line({{"file", file}}); }

std::string StartedLine(uint32_t file) { return Line({{"event", "started"}, {"file", file}}); }

std::string ProgressLine(uint32_t file, int64_t done, int64_t total) {
  return Line({{"event", "progress"}, {"file", file}, {"done", done}, {"total", total}});
}

std::string ResultLine(uint32_t file, const FileResult& result, bool json) {
  // The status crosses as its enum number. Only one of text and record is filled, so the report is
  // built once, in the form wanted.
  return Line({{"event", "result"},
               {"file", file},
               {"status", static_cast<int>(result.status)},
               {"reason", result.reason},
               {"sha256", result.sha256},
               {"text", json ? std::string() : FileText(result)},
               {"record", json ? FileJson(result) : Json(nullptr)}});
}

std::string RefusedLine(int32_t code) { return Line({{"event", "refused"}, {"code", code}}); }

std::string UnableLine(const std::string& reason) {
  return Line({{"event", "unable"}, {"reason", reason}});
}

std::optional<uint32_t> ParseJobLine(std::string_view line) {
  const std::optional<Json> message = Parse(line);
  if (!message) return std::nullopt;
  return Number<uint32_t>(*message, "file");
}

std::optional<WorkerMessage> ParseWorkerLine(std::string_view line) {
  const std::optional<Json> message = Parse(line);
  if (!message || !Field(*message, "event").is_string()) return std::nullopt;
  const std::string event = Field(*message, "event").get<std::string>();
  WorkerMessage m;
  // Refused and unable are settled before the file number is looked for, because their lines carry
  // none.
  if (event == "refused") {
    const auto code = Number<int32_t>(*message, "code");
    if (!code) return std::nullopt;
    m.event = WorkerMessage::Event::Refused;
    m.code = *code;
    return m;
  }
  if (event == "unable") {
    m.event = WorkerMessage::Event::Unable;
    const Json& reason = Field(*message, "reason");
    m.reason = reason.is_string() ? reason.get<std::string>() : "out of resources";
    return m;
  }
  const auto file = Number<uint32_t>(*message, "file");
  if (!file) return std::nullopt;
  m.file = *file;
  if (event == "started") {
    m.event = WorkerMessage::Event::Started;
  } else if (event == "progress") {
    m.event = WorkerMessage::Event::Progress;
    // A progress line without usable counts still passes, with 0 in their place.
    m.done = Number<int64_t>(*message, "done").value_or(0);
    m.total = Number<int64_t>(*message, "total").value_or(0);
  } else if (event == "result") {
    const auto status = Number<int>(*message, "status");
    // Guards the cast below: with a count of 9, statuses 0 to 8 pass and 9 drops the whole line.
    if (!status || *status < 0 || *status >= kFileStatusCount) return std::nullopt;
    m.event = WorkerMessage::Event::Result;
    m.status = static_cast<FileStatus>(*status);
    const Json& text = Field(*message, "text");
    if (text.is_string()) m.text = text.get<std::string>();
    const Json& record = Field(*message, "record");
    m.record = record;
    const Json& reason = Field(*message, "reason");
    if (reason.is_string()) m.reason = reason.get<std::string>();
    const Json& sha256 = Field(*message, "sha256");
    if (sha256.is_string()) m.sha256 = sha256.get<std::string>();
  } else {
    return std::nullopt;
  }
  return m;
}

bool LineBuffer::Next(std::string& line) {
  // start_ marks how far the buffer has been handed out. Used bytes are erased only once no whole
  // line is left, so a batch of lines costs one move. With "ab\ncd" the first call gives "ab" and
  // sets start_ to 3; the second erases 3 bytes, keeps "cd" for the next Append and returns false.
  // Callers should therefore call until false, or the used bytes stay.
  const size_t end = buffer_.find('\n', start_);
  if (end == std::string::npos) {
    buffer_.erase(0, start_);
    start_ = 0;
    return false;
  }
  line.assign(buffer_, start_, end - start_);
  start_ = end + 1;
  return true;
}

bool WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A pipe may take only part of the data, so the loop goes on from what was written.
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace sonolith_host
