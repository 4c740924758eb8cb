// FFmpeg's messages about the library's own work go to the debug log
// (category "bellwort.ffmpeg", silent by default), never to standard error.
//
// FFmpeg has one message callback per process. The library installs its own
// once, when it loads FFmpeg (ffmpeg_library.h); a message counts as the
// library's when it is logged on a thread that is inside an FfmpegScope (all
// of the library's FFmpeg calls run on the caller's thread). Every other message goes on to FFmpeg's default callback,
// so a host that uses FFmpeg itself still sees its own messages.
#pragma once

#include <cstdarg>

namespace Sonolith::decoder {

// Installs the library's callback through set, FFmpeg's av_log_set_callback
// as the load resolved it. Called once, by the load.
using FfmpegLogSetter = void (*)(void (*callback)(void*, int, const char*, va_list));
void InstallFfmpegLog(FfmpegLogSetter set);

// Marks the calling thread's FFmpeg messages as the library's while it lives.
// Touches no FFmpeg function, so that it costs nothing while FFmpeg is not
// loaded.
class FfmpegScope {
 public:
  FfmpegScope() noexcept;
  ~FfmpegScope();
  FfmpegScope(const FfmpegScope&) = delete;
  FfmpegScope& operator=(const FfmpegScope&) = delete;
};

}  // namespace Sonolith::decoder
