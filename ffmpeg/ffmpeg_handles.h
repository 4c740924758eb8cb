// Owners for what FFmpeg hands out: each releases its object with the call
// FFmpeg pairs with its allocation, so that giving one up is one reset.
#pragma once

#include <memory>
#include <new>

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/sha.h>
#include <libswresample/swresample.h>
}

namespace Sonolith::ffmpeg {

struct CodecContextFree {
  void operator()(AVCodecContext* codec) const noexcept { avcodec_free_context(&codec); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct ParametersFree {
  void operator()(AVCodecParameters* parameters) const noexcept {
    avcodec_parameters_free(&parameters);
  }
};
// A demuxer opened on an I/O context of our own: closing it leaves the I/O
// context to its own owner.
struct FormatContextClose {
  void operator()(AVFormatContext* format) const noexcept { avformat_close_input(&format); }
};
// An I/O context together with the buffer it reads into.
struct IoContextFree {
  void operator()(AVIOContext* io) const noexcept {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

struct ShaFree {
  void operator()(AVSHA* sha) const noexcept { av_free(sha); }
};
struct ResamplerFree {
  void operator()(SwrContext* resampler) const noexcept { swr_free(&resampler); }
};

using CodecContextHandle = std::unique_ptr<AVCodecContext, CodecContextFree>;
using PacketHandle = std::unique_ptr<AVPacket, PacketFree>;
using FrameHandle = std::unique_ptr<AVFrame, FrameFree>;
using ParametersHandle = std::unique_ptr<AVCodecParameters, ParametersFree>;
using FormatContextHandle = std::unique_ptr<AVFormatContext, FormatContextClose>;
using IoContextHandle = std::unique_ptr<AVIOContext, IoContextFree>;
using ResamplerHandle = std::unique_ptr<SwrContext, ResamplerFree>;
using ShaHandle = std::unique_ptr<AVSHA, ShaFree>;

// Returns pointer, the result of one of FFmpeg's allocations; raises the
// standard out-of-memory exception when it is null, so that a host is told
// that memory ran out, never that the file is bad.
template <typename T>
T* Allocated(T* pointer) {
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

// Returns code, the answer of an FFmpeg call; raises the standard
// out-of-memory exception when it is AVERROR(ENOMEM).
inline int Checked(int code) {
  if (code == AVERROR(ENOMEM)) throw std::bad_alloc();
  return code;
}

// A reading I/O context over opaque, through read and seek, with a buffer of
// bytes of its own; null when memory runs out.
inline IoContextHandle NewIoContext(int bytes, void* opaque,
                                    int (*read)(void* opaque, uint8_t* buffer, int size),
                                    int64_t (*seek)(void* opaque, int64_t offset, int whence)) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(static_cast<size_t>(bytes)));
  if (!buffer) return nullptr;
  IoContextHandle io(avio_alloc_context(buffer, bytes, 0, opaque, read, nullptr, seek));
  if (!io) av_free(buffer);
  return io;
}

}  // namespace Sonolith::ffmpeg
