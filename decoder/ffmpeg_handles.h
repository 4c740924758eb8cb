// Owners for what FFmpeg hands out: each releases its object with the call
// FFmpeg pairs with its allocation, so that giving one up is one reset.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace Sonolith::decoder {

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

using CodecContextHandle = std::unique_ptr<AVCodecContext, CodecContextFree>;
using PacketHandle = std::unique_ptr<AVPacket, PacketFree>;
using FrameHandle = std::unique_ptr<AVFrame, FrameFree>;
using ParametersHandle = std::unique_ptr<AVCodecParameters, ParametersFree>;
using FormatContextHandle = std::unique_ptr<AVFormatContext, FormatContextClose>;
using IoContextHandle = std::unique_ptr<AVIOContext, IoContextFree>;

}  // namespace Sonolith::decoder
