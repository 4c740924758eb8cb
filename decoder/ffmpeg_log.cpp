#include "decoder/ffmpeg_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "qelcore/debug_log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace Sonolith::decoder {
namespace {

// In the static TLS block (initial-exec): the plug-in is loaded with dlopen,
// where the default model makes a thread's first access allocate the
// variable, and glibc ends the process when that allocation fails.
__attribute__((tls_model("initial-exec"))) thread_local int scopeDepth = 0;

qelcore::debug::LogLevel LevelOf(int level) {
  using qelcore::debug::LogLevel;
  if (level <= AV_LOG_ERROR) return LogLevel::Error;
  if (level <= AV_LOG_WARNING) return LogLevel::Warning;
  if (level <= AV_LOG_INFO) return LogLevel::Info;
  if (level <= AV_LOG_DEBUG) return LogLevel::Debug;
  return LogLevel::Trace;
}

void Callback(void* context, int level, const char* format, va_list arguments) {
  if (scopeDepth == 0) {
    av_log_default_callback(context, level, format, arguments);
    return;
  }
  if (level < 0) return;  // AV_LOG_QUIET
  qelcore::debug::LogLevel ours = LevelOf(level);
  if (!qelcore::debug::IsLogWanted(ours)) return;
  char line[1024];
  int printPrefix = 1;
  va_list copy;
  va_copy(copy, arguments);
  int length = av_log_format_line2(context, level, format, copy, line, sizeof line, &printPrefix);
  va_end(copy);
  if (length < 0) return;
  std::string_view text(line, std::min<size_t>(static_cast<size_t>(length), sizeof line - 1));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return;
  qelcore::debug::Log(ours, "bellwort.ffmpeg", text);
}

}  // namespace

void InstallFfmpegLog(FfmpegLogSetter set) { set(Callback); }

FfmpegScope::FfmpegScope() noexcept { ++scopeDepth; }

FfmpegScope::~FfmpegScope() { --scopeDepth; }

}  // namespace Sonolith::decoder
