// What every command of the reference host shares: exit statuses, the three
// kinds of failure, the plug-in between start-up and shut-down, printable
// text, and the progress bar on standard error.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "plugin_client.h"

namespace sonolith_host {

// Exit statuses. 2 and 4 are about the files; 3 and 6 about the environment
// (a path that is not there, a plug-in that cannot be loaded, no descriptor
// or no memory left).
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitRefused = 2;
constexpr int kExitFailure = 3;
// check: a file differs from the peers, or the default configuration turns
// away a file a peer reads.
constexpr int kExitDisagreement = 4;
// check: a file crashed or hung its worker, or a worker died for no one file.
constexpr int kExitCrashed = 5;
// The system ran out of file descriptors or memory.
constexpr int kExitOutOfResources = 6;
// Ended by SIGINT or SIGTERM: 128 and the signal's number, as shells report it.
constexpr int kExitSignalBase = 128;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Any failure that is not the plug-in's answer (exit status 3).
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The system ran out of descriptors or memory (exit status 6).
struct ResourceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The plug-in answered a request with a code that ends the work (exit status 2).
class Refusal : public std::exception {
 public:
  // request: e.g. "open" or "read at frame 4096".
  Refusal(std::string request, int32_t code);
  // "open: 2 BadFile".
  const char* what() const noexcept override { return text_.c_str(); }

  std::string request;
  int32_t code = 0;
  std::string subject;  // the file the request was about, when the message is to name it

 private:
  std::string text_;
};

// A file never offers more streams than AIFF has channels; this bounds a
// reader that keeps answering "more streams".
constexpr int32_t kMaxStreams = 32768;

// The answers of a file offered as one single-channel stream per channel.
inline bool IsStreamAnswer(int32_t r) {
  return r == static_cast<int32_t>(HostResult::MoreStreams) ||
         r == static_cast<int32_t>(HostResult::LastStream);
}

// "2 BadFile"; "(no name)" in place of the name of a code without one.
std::string CodeText(int32_t code);

// The text with every byte that is not printable written as an escape, so
// that it stays on its line: \n, \t, \r, \\ and \xNN (for the other control
// bytes and for bytes that are not well-formed UTF-8). Printable UTF-8 is kept.
std::string Printable(std::string_view text);

// The duration as h:mm:ss.mmm ("0:00:01.500", "24:45:30.460"), to the
// nearest millisecond.
std::string DurationText(double seconds);

// Why path is not a regular file the tool could read ("No such file or
// directory", "not a regular file (FIFO)", ...), or "" when it is one. Never
// blocks on a FIFO.
std::string RegularFileProblem(const std::string& path);

// The plug-in between start-up and shut-down.
class Session {
 public:
  // Loads the plug-in and starts it; throws Refusal when start-up is refused,
  // std::runtime_error when the library cannot be loaded.
  explicit Session(const std::string& path);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Plugin& plugin() { return plugin_; }

 private:
  Plugin plugin_;
  bool started_ = false;
};

// A bar on standard error, shown only when standard error is a terminal and
// there is work to count.
class ProgressBar {
 public:
  // total is in any unit: frames, bytes, files.
  ProgressBar(const char* label, int64_t total);
  // done of total finished; redraws when the percentage or the note changes.
  // note, when not empty, follows the bar (e.g. "12/40 files").
  void Update(int64_t done, const std::string& note = "");
  // Takes the bar off its line, so that other output can be written there;
  // the next Update draws it again.
  void Clear();
  // Ends the bar's line.
  void Finish();

 private:
  const char* label_;
  int64_t total_;
  bool shown_;
  int last_ = -1;
  std::string lastNote_;
};

}  // namespace sonolith_host
