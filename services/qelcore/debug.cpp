// The start-up time log, assertion reports and the code profiler.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "qelcore/internal.h"
#include "qelcore/qelcore.h"
#include "qelcore/settings.h"

namespace qelcore {
namespace {

uint64_t NowNanoseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Settings of the logs, read from the environment on first use.
struct LogState {
  std::mutex mutex;
  std::string timeLogPath = internal::Environment("QEL_TIME_LOG");
  std::vector<settings::TimeLogEntry> timeLog;
  bool haveStart = false;
  std::chrono::steady_clock::time_point start;

  std::string assertLogPath = internal::Environment("QEL_ASSERT_LOG");
  std::atomic<bool> assertOnce{internal::EnvironmentIsTrue("QEL_ASSERT_ONCE")};
  std::vector<std::string> assertReports;
};

LogState& Logs() {
  static LogState* state = new LogState();
  return *state;
}

void WriteToStandardError(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

namespace debug {

double GlobalTimeMeasurement::IntermediateMeasurementWithLogging(const char* category,
                                                                 const char* message) {
  settings::TimeLogEntry entry{category ? category : "", message ? message : ""};
  std::string line = entry.category + '\t' + entry.message + '\n';
  LogState& logs = Logs();
  std::lock_guard lock(logs.mutex);
  auto now = std::chrono::steady_clock::now();
  if (!logs.haveStart) {
    logs.haveStart = true;
    logs.start = now;
  }
  if (!logs.timeLogPath.empty() && !internal::AppendToFile(logs.timeLogPath, line)) {
    WriteToStandardError("qelcore: cannot append to the time log " + logs.timeLogPath + "\n");
  }
  logs.timeLog.push_back(std::move(entry));
  return std::chrono::duration<double>(now - logs.start).count();
}

bool IsDebuggerAttached() {
  std::string status;
  if (!internal::ReadWholeFile("/proc/self/status", status)) return false;
  size_t at = status.find("TracerPid:");
  if (at == std::string::npos) return false;
  return std::strtol(status.c_str() + at + std::strlen("TracerPid:"), nullptr, 10) != 0;
}

bool BreakAfterAssertDialog(std::atomic<bool>& suppress, const char* /*condition*/,
                            const char* message, const char* /*file*/, int /*line*/,
                            const char* /*function*/, bool allowBreak) {
  if (suppress.load(std::memory_order_acquire)) return false;
  LogState& logs = Logs();
  // Report once: the one caller whose exchange finds the flag clear reports.
  if (logs.assertOnce.load(std::memory_order_relaxed) &&
      suppress.exchange(true, std::memory_order_acq_rel)) {
    return false;
  }
  std::string report = message ? message : "";
  {
    std::lock_guard lock(logs.mutex);
    std::string text = report + '\n';
    if (logs.assertLogPath.empty() || !internal::AppendToFile(logs.assertLogPath, text)) {
      WriteToStandardError(text);
    }
    logs.assertReports.push_back(std::move(report));
  }
  return allowBreak && IsDebuggerAttached();
}

// Profile data logs.

ProfileDataLog::ProfileDataLog(std::string name, int32_t volume)
    : name_(std::move(name)), volume_(volume) {}

void ProfileDataLog::Record(uint64_t nanoseconds) {
  calls_.fetch_add(1, std::memory_order_relaxed);
  nanoseconds_.fetch_add(nanoseconds, std::memory_order_relaxed);
}

void intrusive_ptr_add_ref(ProfileDataLog* log) {
  log->references_.fetch_add(1, std::memory_order_relaxed);
}

void intrusive_ptr_release(ProfileDataLog* log) {
  if (log->references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete log;
}

struct CodeProfilerManager::State {
  std::atomic<bool> profiling{internal::EnvironmentIsTrue("QEL_PROFILING")};
  std::mutex mutex;
  std::vector<ProfileDataLogRef> logs;
};

namespace {
void SummariseProfiles() {
  CodeProfilerManager& manager = CodeProfilerManager::Get();
  if (!manager.IsConditionalProfiling()) return;
  for (const ProfileDataLogRef& log : manager.Logs()) {
    char line[512];
    std::snprintf(line, sizeof line, "profile %s: %" PRIu64 " calls, %.6f s total\n",
                  log->Name().c_str(), log->Calls(),
                  static_cast<double>(log->TotalNanoseconds()) / 1e9);
    WriteToStandardError(line);
  }
}
}  // namespace

CodeProfilerManager& CodeProfilerManager::Get() {
  // Never destroyed: logs stay valid until the very end, and the exit summary
  // runs while they exist.
  static CodeProfilerManager* instance = [] {
    auto* manager = new CodeProfilerManager();
    std::atexit(SummariseProfiles);
    return manager;
  }();
  return *instance;
}

CodeProfilerManager::CodeProfilerManager() : state_(std::make_unique<State>()) {}

bool CodeProfilerManager::IsConditionalProfiling() const {
  return state_->profiling.load(std::memory_order_relaxed);
}

int32_t CodeProfilerManager::GetProfilingVolume() const {
  return IsConditionalProfiling() ? kDefaultVolume : 0;
}

ProfileDataLogRef CodeProfilerManager::CreateNewProfileDataLog(const char* name, int32_t volume) {
  ProfileDataLogRef log(new ProfileDataLog(name ? name : "", volume));
  std::lock_guard lock(state_->mutex);
  state_->logs.push_back(log);
  return log;
}

std::vector<ProfileDataLogRef> CodeProfilerManager::Logs() const {
  std::lock_guard lock(state_->mutex);
  return state_->logs;
}

void CodeProfilerManager::SetConditionalProfiling(bool on) {
  state_->profiling.store(on, std::memory_order_relaxed);
}

CodeProfiler::CodeProfiler(ProfileDataLogRef log)
    : log_(std::move(log)), start_(log_ ? NowNanoseconds() : 0) {}

CodeProfiler::~CodeProfiler() {
  if (log_) log_->Record(NowNanoseconds() - start_);
}

}  // namespace debug

namespace settings {

void SetTimeLogPath(const std::string& path) {
  LogState& logs = Logs();
  std::lock_guard lock(logs.mutex);
  logs.timeLogPath = path;
}

std::vector<TimeLogEntry> TimeLogEntries() {
  LogState& logs = Logs();
  std::lock_guard lock(logs.mutex);
  return logs.timeLog;
}

void ClearTimeLogEntries() {
  LogState& logs = Logs();
  std::lock_guard lock(logs.mutex);
  logs.timeLog.clear();
}

void SetAssertLogPath(const std::string& path) {
  LogState& logs = Logs();
  std::lock_guard lock(logs.mutex);
  logs.assertLogPath = path;
}

void SetAssertOnce(bool on) { Logs().assertOnce.store(on, std::memory_order_relaxed); }

std::vector<std::string> AssertReports() {
  LogState& logs = Logs();
  std::lock_guard lock(logs.mutex);
  return logs.assertReports;
}

void ClearAssertReports() {
  LogState& logs = Logs();
  std::lock_guard lock(logs.mutex);
  logs.assertReports.clear();
}

void SetProfiling(bool on) { debug::CodeProfilerManager::Get().SetConditionalProfiling(on); }

}  // namespace settings
}  // namespace qelcore
