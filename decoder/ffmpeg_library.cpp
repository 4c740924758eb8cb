#include "decoder/ffmpeg_library.h"

#include <atomic>
#include <cstdarg>
#include <string>

#include "decoder/ffmpeg_log.h"
#include "ffmpeg/deferred_functions.h"
#include "ffmpeg/ffmpeg_functions.h"
#include "qelcore/qelcore.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libavutil/version.h>
}

// Every FFmpeg function the engine calls, one row each: the library that
// defines it (an index into the libraries below), its result, name,
// parameters and the arguments that pass them on; those the tool's checker
// calls too come from ffmpeg/ffmpeg_functions.h. The compiler checks each row
// against FFmpeg's own declaration.
#define SONOLITH_FFMPEG_FUNCTIONS(X)                                                           \
  SONOLITH_FFMPEG_DECODING_FUNCTIONS(X, kAvutil, kAvcodec)                                     \
  X(kAvutil, void*, av_mallocz, (size_t size), (size))                                         \
  X(kAvutil, void, av_log_set_callback, (void (*callback)(void*, int, const char*, va_list)),  \
    (callback))                                                                                \
  X(kAvutil, void, av_log_default_callback,                                                    \
    (void* context, int level, const char* format, va_list arguments),                         \
    (context, level, format, arguments))                                                       \
  X(kAvutil, int, av_log_format_line2,                                                         \
    (void* context, int level, const char* format, va_list arguments, char* line, int size,    \
     int* printPrefix),                                                                        \
    (context, level, format, arguments, line, size, printPrefix))                              \
  X(kAvcodec, AVCodecParameters*, avcodec_parameters_alloc, (void), ())                        \
  X(kAvcodec, void, avcodec_parameters_free, (AVCodecParameters * *parameters), (parameters))  \
  X(kAvcodec, int, avcodec_parameters_copy,                                                    \
    (AVCodecParameters * destination, const AVCodecParameters* source), (destination, source)) \
  X(kAvcodec, int, av_new_packet, (AVPacket * packet, int size), (packet, size))

namespace Sonolith::decoder {
namespace {

// The libraries, in load order (libavcodec needs libavutil): the sonames of
// the major versions whose headers the engine was built with, found by the
// system's own library search.
enum Library { kAvutil, kAvcodec, kLibraries };
const char* const kSonames[kLibraries] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
};

struct Functions {
  SONOLITH_FFMPEG_FUNCTIONS(SONOLITH_DEFERRED_POINTER)
};

int Resolve(Functions& functions, void* const* handles) {
  SONOLITH_FFMPEG_FUNCTIONS(SONOLITH_DEFERRED_RESOLVE)
  return -1;
}

void Report(const deferred::Failure& failure) {
  static std::atomic<bool> suppressed{false};
  const std::string text = "Sonolith: FFmpeg's library " + failure.library +
                           " could not be loaded, so files whose codec only FFmpeg decodes are "
                           "refused: " +
                           failure.reason;
  qelcore::debug::BreakAfterAssertDialog(suppressed, "false", text.c_str(), __FILE__, __LINE__,
                                         "Sonolith::decoder::LoadFfmpeg", false);
}

// FFmpeg's message callback is the process's: it is set only once FFmpeg is
// in the process.
void Loaded(const Functions& functions) { InstallFfmpegLog(functions.av_log_set_callback); }

deferred::Loader<Functions, kLibraries>& TheLoader() {
  // Never destroyed: code that runs while the process exits may still free
  // what FFmpeg handed out.
  static auto* loader =
      new deferred::Loader<Functions, kLibraries>(kSonames, Resolve, Report, Loaded);
  return *loader;
}

}  // namespace

bool LoadFfmpeg() { return TheLoader().Load(); }

bool FfmpegLoaded() { return TheLoader().loaded(); }

}  // namespace Sonolith::decoder

// The definitions the engine's calls bind to, hidden like the rest of the
// engine, so that a host's own FFmpeg, if it has one, neither sees them nor
// is replaced by them.
#define SONOLITH_DEFERRED_TABLE() Sonolith::decoder::TheLoader().Loaded()
extern "C" {
SONOLITH_FFMPEG_FUNCTIONS(SONOLITH_DEFERRED_DEFINE)
}
