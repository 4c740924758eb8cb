// The FFmpeg functions that both the decoder engine and the tool's checker
// call to decode a stream, as rows of a list of deferred_functions.h; avutil
// and avcodec are the indexes of libavutil and libavcodec among the user's
// libraries. Each user adds the rows of the functions only it calls.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

// Expands to one X row per function, so a user passes its row macro and two library indexes and
// gets struct members, symbol lookups or definitions from the same list. With avutil as 0, the
// av_free row becomes a pointer member, a dlsym of "av_free" in handles[0], and a hidden
// av_free(pointer) that calls through the member. Names must therefore match the exported symbols
// exactly, and one that does not resolve fails the whole load for each user of the list.
// Parameters and arguments stay in parentheses so that their commas do not split a row; a (void)
// row pairs with empty arguments. A user that repeats a row in its own list declares the member
// twice, which does not compile.
#define SONOLITH_FFMPEG_DECODING_FUNCTIONS(X, avutil, avcodec)                                     \
  X(avutil, void*, av_malloc, (size_t size), (size))                                               \
  X(avutil, void, av_free, (void* pointer), (pointer))                                             \
  X(avutil, void, av_freep, (void* pointer), (pointer))                                            \
  X(avutil, AVFrame*, av_frame_alloc, (void), ())                                                  \
  X(avutil, void, av_frame_free, (AVFrame * *frame), (frame))                                      \
  X(avutil, void, av_frame_unref, (AVFrame * frame), (frame))                                      \
  X(avutil, enum AVSampleFormat, av_get_packed_sample_fmt, (enum AVSampleFormat format), (format)) \
  X(avutil, int, av_sample_fmt_is_planar, (enum AVSampleFormat format), (format))                  \
  X(avcodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))                      \
  X(avcodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))             \
  X(avcodec, void, avcodec_free_context, (AVCodecContext * *context), (context))                   \
  X(avcodec, int, avcodec_parameters_to_context,                                                   \
    (AVCodecContext * context, const AVCodecParameters* parameters), (context, parameters))        \
  X(avcodec, int, avcodec_open2,                                                                   \
    (AVCodecContext * context, const AVCodec* codec, AVDictionary** options),                      \
    (context, codec, options))                                                                     \
  X(avcodec, int, avcodec_send_packet, (AVCodecContext * context, const AVPacket* packet),         \
    (context, packet))                                                                             \
  X(avcodec, int, avcodec_receive_frame, (AVCodecContext * context, AVFrame * frame),              \
    (context, frame))                                                                              \
  X(avcodec, AVPacket*, av_packet_alloc, (void), ())                                               \
  X(avcodec, void, av_packet_free, (AVPacket * *packet), (packet))                                 \
  X(avcodec, void, av_packet_unref, (AVPacket * packet), (packet))
