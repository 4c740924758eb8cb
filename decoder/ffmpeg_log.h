// FFmpeg's messages about the library's own work go to the debug log
// (category "bellwort.ffmpeg", silent by default), never to standard error.
//
// FFmpeg has one message callback per process. The library installs its own
// once; a message counts as the library's when it is logged on a thread that
// is inside an FfmpegScope (all of the library's FFmpeg calls run on the
// caller's thread). Every other message goes on to FFmpeg's default callback,
// so a host that uses FFmpeg itself still sees its own messages.
#pragma once

namespace Sonolith::decoder {

class FfmpegScope {
 public:
  // Installs the callback on first use.
  FfmpegScope() noexcept;
  ~FfmpegScope();
  FfmpegScope(const FfmpegScope&) = delete;
  FfmpegScope& operator=(const FfmpegScope&) = delete;
};

}  // namespace Sonolith::decoder
