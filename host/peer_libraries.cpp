#include "peer_libraries.h"

#include <sndfile.h>

#include <string>

#include "ffmpeg/deferred_functions.h"
#include "ffmpeg/ffmpeg_functions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libavutil/sha.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
}

// Every libsndfile function the tool calls, one row each: the library (an
// index into its loader's sonames), result, name, parameters and the
// arguments that pass them on.
#define SONOLITH_SNDFILE_FUNCTIONS(X)                                                         \
  X(kSndfile, SNDFILE*, sf_open_fd, (int fd, int mode, SF_INFO* info, int closeDescriptor),   \
    (fd, mode, info, closeDescriptor))                                                        \
  X(kSndfile, int, sf_close, (SNDFILE * sound), (sound))                                      \
  X(kSndfile, int, sf_command, (SNDFILE * sound, int command, void* data, int size),          \
    (sound, command, data, size))                                                             \
  X(kSndfile, int, sf_error, (SNDFILE * sound), (sound))                                      \
  X(kSndfile, const char*, sf_strerror, (SNDFILE * sound), (sound))                           \
  X(kSndfile, sf_count_t, sf_readf_float, (SNDFILE * sound, float* frames, sf_count_t count), \
    (sound, frames, count))

// Every FFmpeg function the tool calls, as above; those the decoder engine
// calls too come from ffmpeg/ffmpeg_functions.h.
#define SONOLITH_PEER_FFMPEG_FUNCTIONS(X)                                                         \
  SONOLITH_FFMPEG_DECODING_FUNCTIONS(X, kAvutil, kAvcodec)                                        \
  X(kAvutil, void, av_log_set_level, (int level), (level))                                        \
  X(kAvutil, int64_t, av_rescale_q, (int64_t value, AVRational from, AVRational to),              \
    (value, from, to))                                                                            \
  X(kAvutil, int, av_strerror, (int error, char* buffer, size_t size), (error, buffer, size))     \
  X(kAvutil, struct AVSHA*, av_sha_alloc, (void), ())                                             \
  X(kAvutil, int, av_sha_init, (struct AVSHA * context, int bits), (context, bits))               \
  X(kAvutil, void, av_sha_update, (struct AVSHA * context, const uint8_t* data, size_t size),     \
    (context, data, size))                                                                        \
  X(kAvutil, void, av_sha_final, (struct AVSHA * context, uint8_t * digest), (context, digest))   \
  X(kSwresample, int, swr_alloc_set_opts2,                                                        \
    (struct SwrContext * *context, AVChannelLayout * outLayout, enum AVSampleFormat outFormat,    \
     int outRate, AVChannelLayout* inLayout, enum AVSampleFormat inFormat, int inRate,            \
     int logOffset, void* logContext),                                                            \
    (context, outLayout, outFormat, outRate, inLayout, inFormat, inRate, logOffset, logContext))  \
  X(kSwresample, int, swr_init, (struct SwrContext * context), (context))                         \
  X(kSwresample, int, swr_convert,                                                                \
    (struct SwrContext * context, uint8_t * *out, int outCount, const uint8_t** in, int inCount), \
    (context, out, outCount, in, inCount))                                                        \
  X(kSwresample, void, swr_free, (struct SwrContext * *context), (context))                       \
  X(kAvformat, AVFormatContext*, avformat_alloc_context, (void), ())                              \
  X(kAvformat, const AVInputFormat*, av_find_input_format, (const char* name), (name))            \
  X(kAvformat, int, avformat_open_input,                                                          \
    (AVFormatContext * *context, const char* url, const AVInputFormat* format,                    \
     AVDictionary** options),                                                                     \
    (context, url, format, options))                                                              \
  X(kAvformat, int, avformat_find_stream_info,                                                    \
    (AVFormatContext * context, AVDictionary * *options), (context, options))                     \
  X(kAvformat, int, av_find_best_stream,                                                          \
    (AVFormatContext * context, enum AVMediaType type, int wanted, int related,                   \
     const AVCodec** decoder, int flags),                                                         \
    (context, type, wanted, related, decoder, flags))                                             \
  X(kAvformat, int, av_read_frame, (AVFormatContext * context, AVPacket * packet),                \
    (context, packet))                                                                            \
  X(kAvformat, void, avformat_close_input, (AVFormatContext * *context), (context))               \
  X(kAvformat, AVIOContext*, avio_alloc_context,                                                  \
    (unsigned char* buffer, int size, int writable, void* opaque,                                 \
     int (*read)(void*, uint8_t*, int), int (*write)(void*, uint8_t*, int),                       \
     int64_t (*seek)(void*, int64_t, int)),                                                       \
    (buffer, size, writable, opaque, read, write, seek))                                          \
  X(kAvformat, void, avio_context_free, (AVIOContext * *context), (context))

namespace sonolith_host {
namespace {

namespace deferred = Sonolith::deferred;

enum SndfileLibrary { kSndfile, kSndfileLibraries };
const char* const kSndfileSonames[kSndfileLibraries] = {SONOLITH_SNDFILE_SONAME};

// In load order: each after the libraries it needs.
enum FfmpegLibrary { kAvutil, kSwresample, kAvcodec, kAvformat, kFfmpegLibraries };
const char* const kFfmpegSonames[kFfmpegLibraries] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

struct SndfileFunctions {
  SONOLITH_SNDFILE_FUNCTIONS(SONOLITH_DEFERRED_POINTER)
};
struct FfmpegFunctions {
  SONOLITH_PEER_FFMPEG_FUNCTIONS(SONOLITH_DEFERRED_POINTER)
};

int ResolveSndfile(SndfileFunctions& functions, void* const* handles) {
  SONOLITH_SNDFILE_FUNCTIONS(SONOLITH_DEFERRED_RESOLVE)
  return -1;
}
int ResolveFfmpeg(FfmpegFunctions& functions, void* const* handles) {
  SONOLITH_PEER_FFMPEG_FUNCTIONS(SONOLITH_DEFERRED_RESOLVE)
  return -1;
}

// What the one failed load of each set said; written inside its once-flag's
// call, read after it.
std::string sndfileFailure;
std::string ffmpegFailure;

std::string Words(const deferred::Failure& failure) {
  return failure.library + " cannot be loaded: " + failure.reason;
}

deferred::Loader<SndfileFunctions, kSndfileLibraries>& Sndfile() {
  static auto* loader = new deferred::Loader<SndfileFunctions, kSndfileLibraries>(
      kSndfileSonames, ResolveSndfile,
      [](const deferred::Failure& failure) { sndfileFailure = Words(failure); });
  return *loader;
}

deferred::Loader<FfmpegFunctions, kFfmpegLibraries>& Ffmpeg() {
  static auto* loader = new deferred::Loader<FfmpegFunctions, kFfmpegLibraries>(
      kFfmpegSonames, ResolveFfmpeg,
      [](const deferred::Failure& failure) { ffmpegFailure = Words(failure); });
  return *loader;
}

}  // namespace

std::string LoadSndfile() { return Sndfile().Load() ? "" : sndfileFailure; }

std::string LoadPeers() {
  if (std::string failure = LoadSndfile(); !failure.empty()) return failure;
  return Ffmpeg().Load() ? "" : ffmpegFailure;
}

}  // namespace sonolith_host

// The definitions the tool's calls bind to, hidden: the plug-in, which has
// FFmpeg's functions of its own, neither sees them nor binds to them.
extern "C" {
#define SONOLITH_DEFERRED_TABLE() sonolith_host::Sndfile().Loaded()
SONOLITH_SNDFILE_FUNCTIONS(SONOLITH_DEFERRED_DEFINE)
#undef SONOLITH_DEFERRED_TABLE
#define SONOLITH_DEFERRED_TABLE() sonolith_host::Ffmpeg().Loaded()
SONOLITH_PEER_FFMPEG_FUNCTIONS(SONOLITH_DEFERRED_DEFINE)
#undef SONOLITH_DEFERRED_TABLE
}
