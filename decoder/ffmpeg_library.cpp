#include "decoder/ffmpeg_library.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decoder/ffmpeg_log.h"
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
// parameters and the arguments that pass them on. The compiler checks each
// row against FFmpeg's own declaration.
#define SONOLITH_FFMPEG_FUNCTIONS(X)                                                              \
  X(kAvutil, void*, av_malloc, (size_t size), (size))                                             \
  X(kAvutil, void*, av_mallocz, (size_t size), (size))                                            \
  X(kAvutil, void, av_free, (void* pointer), (pointer))                                           \
  X(kAvutil, void, av_freep, (void* pointer), (pointer))                                          \
  X(kAvutil, AVFrame*, av_frame_alloc, (void), ())                                                \
  X(kAvutil, void, av_frame_free, (AVFrame * *frame), (frame))                                    \
  X(kAvutil, void, av_frame_unref, (AVFrame * frame), (frame))                                    \
  X(kAvutil, enum AVSampleFormat, av_get_packed_sample_fmt, (enum AVSampleFormat format),         \
    (format))                                                                                     \
  X(kAvutil, int, av_sample_fmt_is_planar, (enum AVSampleFormat format), (format))                \
  X(kAvutil, void, av_log_set_callback, (void (*callback)(void*, int, const char*, va_list)),     \
    (callback))                                                                                   \
  X(kAvutil, void, av_log_default_callback,                                                       \
    (void* context, int level, const char* format, va_list arguments),                            \
    (context, level, format, arguments))                                                          \
  X(kAvutil, int, av_log_format_line2,                                                            \
    (void* context, int level, const char* format, va_list arguments, char* line, int size,       \
     int* printPrefix),                                                                           \
    (context, level, format, arguments, line, size, printPrefix))                                 \
  X(kAvcodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))                    \
  X(kAvcodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))           \
  X(kAvcodec, void, avcodec_free_context, (AVCodecContext * *context), (context))                 \
  X(kAvcodec, int, avcodec_parameters_to_context,                                                 \
    (AVCodecContext * context, const AVCodecParameters* parameters), (context, parameters))       \
  X(kAvcodec, int, avcodec_open2,                                                                 \
    (AVCodecContext * context, const AVCodec* codec, AVDictionary** options),                     \
    (context, codec, options))                                                                    \
  X(kAvcodec, int, avcodec_send_packet, (AVCodecContext * context, const AVPacket* packet),       \
    (context, packet))                                                                            \
  X(kAvcodec, int, avcodec_receive_frame, (AVCodecContext * context, AVFrame * frame),            \
    (context, frame))                                                                             \
  X(kAvcodec, AVCodecParameters*, avcodec_parameters_alloc, (void), ())                           \
  X(kAvcodec, void, avcodec_parameters_free, (AVCodecParameters * *parameters), (parameters))     \
  X(kAvcodec, int, avcodec_parameters_copy,                                                       \
    (AVCodecParameters * destination, const AVCodecParameters* source), (destination, source))    \
  X(kAvcodec, const AVCodecDescriptor*, avcodec_descriptor_get, (enum AVCodecID id), (id))        \
  X(kAvcodec, int, av_get_bits_per_sample, (enum AVCodecID id), (id))                             \
  X(kAvcodec, AVPacket*, av_packet_alloc, (void), ())                                             \
  X(kAvcodec, void, av_packet_free, (AVPacket * *packet), (packet))                               \
  X(kAvcodec, void, av_packet_unref, (AVPacket * packet), (packet))                               \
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
#define SONOLITH_FFMPEG_POINTER(library, result, name, parameters, arguments) \
  result(*name) parameters = nullptr;
  SONOLITH_FFMPEG_FUNCTIONS(SONOLITH_FFMPEG_POINTER)
#undef SONOLITH_FFMPEG_POINTER
};

struct State {
  // Written inside the one load only (LoadFfmpeg); read after it (or after an
  // acquire of loaded that finds it true).
  Functions functions;
  std::atomic<bool> loaded{false};
  std::atomic<bool> reportSuppressed{false};
};

State& TheState() {
  // Never destroyed: code that runs while the process exits may still free
  // what FFmpeg handed out.
  static State* state = new State;
  return *state;
}

void Report(const std::string& library, const char* reason) {
  const std::string text = "Sonolith: FFmpeg's library " + library +
                           " could not be loaded, so files whose codec only FFmpeg decodes are "
                           "refused: " +
                           (reason ? reason : "unknown reason");
  qelcore::debug::BreakAfterAssertDialog(TheState().reportSuppressed, "false", text.c_str(),
                                         __FILE__, __LINE__, "Sonolith::decoder::LoadFfmpeg",
                                         false);
}

void Load(State& state) {
  void* handles[kLibraries] = {};
  for (int library = 0; library < kLibraries; ++library) {
    const char* name = kSonames[library];
    // Loaded for good: FFmpeg's own state and our callback must outlive
    // every file.
    handles[library] = ::dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handles[library]) {
      Report(name, ::dlerror());
      return;
    }
  }
  Functions functions;
#define SONOLITH_FFMPEG_RESOLVE(library, result, name, parameters, arguments)            \
  functions.name = reinterpret_cast<result(*) parameters>(::dlsym(handles[library], #name)); \
  if (!functions.name) {                                                                 \
    Report(kSonames[library], ::dlerror());                                           \
    return;                                                                              \
  }
  SONOLITH_FFMPEG_FUNCTIONS(SONOLITH_FFMPEG_RESOLVE)
#undef SONOLITH_FFMPEG_RESOLVE
  state.functions = functions;
  // FFmpeg's message callback is the process's: it is set only now that
  // FFmpeg is in the process.
  InstallFfmpegLog(functions.av_log_set_callback);
  state.loaded.store(true, std::memory_order_release);
}

// The loaded functions; loads them when no file has yet. A call before a
// successful load is a fault of the engine (every path that reaches FFmpeg
// loads it first and refuses the file when it cannot): it ends the process.
const Functions& Loaded() {
  State& state = TheState();
  if (!state.loaded.load(std::memory_order_acquire) && !LoadFfmpeg()) {
    std::fputs("Sonolith: an FFmpeg function was called without FFmpeg\n", stderr);
    std::abort();
  }
  return state.functions;
}

}  // namespace

bool LoadFfmpeg() {
  State& state = TheState();
  // Tried once, under the initialisation guard of a function-local static (a
  // load that raises is tried again by the next call). Not std::call_once:
  // it keeps its call in the C++ library's thread-local variables, which a
  // host that loads that library with the plug-in allocates at each thread's
  // first use, and glibc ends the process when that allocation fails.
  static const bool tried = (Load(state), true);
  (void)tried;
  return state.loaded.load(std::memory_order_acquire);
}

bool FfmpegLoaded() { return TheState().loaded.load(std::memory_order_acquire); }

}  // namespace Sonolith::decoder

// The definitions the engine's calls bind to, hidden like the rest of the
// engine, so that a host's own FFmpeg, if it has one, neither sees them nor
// is replaced by them.
extern "C" {
#define SONOLITH_FFMPEG_DEFINE(library, result, name, parameters, arguments) \
  __attribute__((visibility("hidden"))) result name parameters {              \
    return Sonolith::decoder::Loaded().name arguments;                        \
  }
SONOLITH_FFMPEG_FUNCTIONS(SONOLITH_FFMPEG_DEFINE)
#undef SONOLITH_FFMPEG_DEFINE
}
