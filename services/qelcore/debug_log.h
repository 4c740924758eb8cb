// The debug log: leveled messages under a category, for diagnostics that a
// host or a developer can switch on without rebuilding.
//
// A message goes to the file named by QEL_DEBUG_LOG (unset: no file) when its
// level is at or below QEL_DEBUG_LOG_LEVEL (Error, Warning, Info, Debug or
// Trace, in any letter case; unset or unknown: Warning). Each message is
// appended as one line, `LEVEL<TAB>category<TAB>message<LF>`. Listeners receive
// every message whatever the level. Nothing is written by default. Safe to use
// from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace qelcore::debug {

// Lower is more severe.
enum class LogLevel : int32_t {
  Error = 0,
  Warning = 1,
  Info = 2,
  Debug = 3,
  Trace = 4,
};

// "Error", "Warning", "Info", "Debug" or "Trace".
std::string_view LogLevelName(LogLevel level);
// The level of a name in any letter case, or nothing for any other text.
std::optional<LogLevel> ParseLogLevel(std::string_view name);

// Writes message to the log file when level passes the file's level, and hands
// it to every listener.
void Log(LogLevel level, std::string_view category, std::string_view message);

// True when a message of level would reach the file or a listener, so that a
// caller can skip building a message that nobody receives.
bool IsLogWanted(LogLevel level);

// Receives every message. Called on the thread that logs; a message that a
// listener logs itself reaches the file but no listener.
using LogListener =
    std::function<void(LogLevel level, std::string_view category, std::string_view message)>;
using LogListenerId = uint64_t;

// Adds listener and returns its id (never 0).
LogListenerId AddLogListener(LogListener listener);
// Removes the listener of id; once it returns, the listener is not called
// again. Must not be called from inside a listener.
void RemoveLogListener(LogListenerId id);

}  // namespace qelcore::debug
