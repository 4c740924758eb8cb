// The debug log: one file with a level filter, and listeners that see all.
#include "qelcore/debug_log.h"

#include <atomic>
#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "qelcore/internal.h"
#include "qelcore/settings.h"

namespace qelcore {
namespace {

using debug::LogLevel;

LogLevel LevelFromEnvironment() {
  return debug::ParseLogLevel(internal::Environment("QEL_DEBUG_LOG_LEVEL"))
      .value_or(LogLevel::Warning);
}

// Settings read from the environment on first use.
struct DebugLogState {
  std::mutex fileMutex;  // guards path and serialises appends
  std::string path = internal::Environment("QEL_DEBUG_LOG");
  std::atomic<bool> haveFile{!path.empty()};
  std::atomic<int32_t> fileLevel{static_cast<int32_t>(LevelFromEnvironment())};

  std::shared_mutex listenersMutex;  // shared while delivering, exclusive to change
  std::vector<std::pair<debug::LogListenerId, debug::LogListener>> listeners;
  std::atomic<bool> haveListeners{false};
  debug::LogListenerId nextId = 1;
};

DebugLogState& State() {
  // Never destroyed: messages may be logged from static destructors.
  static DebugLogState* state = new DebugLogState();
  return *state;
}

// Set while this thread delivers a message to the listeners. In the static
// TLS block (initial-exec): a library loaded with dlopen otherwise allocates
// its thread-local block at a thread's first access, and glibc ends the
// process when that allocation fails.
__attribute__((tls_model("initial-exec"))) thread_local bool deliveringToListeners = false;

bool FileWants(const DebugLogState& state, LogLevel level) {
  return state.haveFile.load(std::memory_order_relaxed) &&
         static_cast<int32_t>(level) <= state.fileLevel.load(std::memory_order_relaxed);
}

}  // namespace

namespace debug {

std::string_view LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "Error";
    case LogLevel::Warning: return "Warning";
    case LogLevel::Info: return "Info";
    case LogLevel::Debug: return "Debug";
    case LogLevel::Trace: return "Trace";
  }
  return "Unknown";
}

std::optional<LogLevel> ParseLogLevel(std::string_view name) {
  for (LogLevel level :
       {LogLevel::Error, LogLevel::Warning, LogLevel::Info, LogLevel::Debug, LogLevel::Trace}) {
    const std::string_view known = LogLevelName(level);
    if (known.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(name[i])) ==
             std::tolower(static_cast<unsigned char>(known[i]));
    }
    if (same) return level;
  }
  return std::nullopt;
}

bool IsLogWanted(LogLevel level) {
  DebugLogState& state = State();
  return state.haveListeners.load(std::memory_order_acquire) || FileWants(state, level);
}

void Log(LogLevel level, std::string_view category, std::string_view message) {
  DebugLogState& state = State();
  if (FileWants(state, level)) {
    std::string line;
    line.reserve(category.size() + message.size() + 16);
    line += LogLevelName(level);
    line += '\t';
    line += category;
    line += '\t';
    line += message;
    line += '\n';
    std::lock_guard lock(state.fileMutex);
    // A log that can't be written is lost; the caller's work goes on.
    if (!state.path.empty()) internal::AppendToFile(state.path, line);
  }
  if (state.haveListeners.load(std::memory_order_acquire) && !deliveringToListeners) {
    std::shared_lock lock(state.listenersMutex);
    deliveringToListeners = true;
    for (const auto& [id, listener] : state.listeners) listener(level, category, message);
    deliveringToListeners = false;
  }
}

LogListenerId AddLogListener(LogListener listener) {
  DebugLogState& state = State();
  std::unique_lock lock(state.listenersMutex);
  const LogListenerId id = state.nextId++;
  state.listeners.emplace_back(id, std::move(listener));
  state.haveListeners.store(true, std::memory_order_release);
  return id;
}

void RemoveLogListener(LogListenerId id) {
  DebugLogState& state = State();
  LogListener removed;  // destroyed after the lock is released
  std::unique_lock lock(state.listenersMutex);
  for (auto it = state.listeners.begin(); it != state.listeners.end(); ++it) {
    if (it->first == id) {
      removed = std::move(it->second);
      state.listeners.erase(it);
      break;
    }
  }
  state.haveListeners.store(!state.listeners.empty(), std::memory_order_release);
}

}  // namespace debug

namespace settings {

void SetDebugLogPath(const std::string& path) {
  DebugLogState& state = State();
  std::lock_guard lock(state.fileMutex);
  state.path = path;
  state.haveFile.store(!path.empty(), std::memory_order_relaxed);
}

void SetDebugLogLevel(debug::LogLevel level) {
  State().fileLevel.store(static_cast<int32_t>(level), std::memory_order_relaxed);
}

}  // namespace settings
}  // namespace qelcore
