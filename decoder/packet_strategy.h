// Decoding packet by packet, for codecs whose decoders take packets that
// FFmpeg's demuxer would cut and give frames of their own sizes (QDesign,
// QCELP). The frame count comes from reading the stream once; at the end of
// the data the decoder is drained, so that a codec that holds frames back
// delivers them all. Reads keep a window of decoded frames, so that
// overlapping and slightly backward reads need no new decode, and a read
// before the window starts over from the first packet with a fresh decoder.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "decoder/decoding_strategy.h"
#include "ffmpeg/ffmpeg_handles.h"
#include "decoder/packet_reader.h"

namespace Sonolith::decoder {

// The decoder behind a PacketStrategy, by FFmpeg's send and receive calls,
// so that a test can put a stand-in in its place.
class FrameDecoder {
 public:
  virtual ~FrameDecoder() = default;
  // Makes a fresh decoder in place of the one held, so that decoding starts
  // over as at the stream's first packet. False when it cannot.
  virtual bool Open() = 0;
  // As avcodec_send_packet and avcodec_receive_frame; a null packet marks
  // the end of the data (the decoder then delivers what it holds back).
  virtual int Send(const AVPacket* packet) = 0;
  virtual int Receive(AVFrame* frame) = 0;
};

// FFmpeg's decoder for parameters, on the caller's thread; it must give
// channels channels (OpenFfmpegDecoder).
std::unique_ptr<FrameDecoder> MakeFfmpegFrameDecoder(const AVCodecParameters* parameters,
                                                     int channels);

class PacketStrategy final : public DecodingStrategy {
 public:
  // The strategy for the packets that reader cuts, with channels channels,
  // decoded by decoder (null: FFmpeg's for the reader's parameters). Null
  // when the decoder cannot be opened.
  static std::unique_ptr<PacketStrategy> Make(const OpenedFile& file,
                                              std::unique_ptr<PacketReader> reader, int channels,
                                              std::unique_ptr<FrameDecoder> decoder = nullptr);

  int64_t CountFrames() override;
  HostResult Read(int64_t position, uint32_t count, float* const* out) override;
  const AVChannelLayout& channelLayout() const override { return reader_->parameters()->ch_layout; }

 private:
  // One decoded frame of the codec, kept as the decoder delivered it, and the
  // index of its first sample frame in the stream.
  struct HeldFrame {
    int64_t start;
    ffmpeg::FrameHandle frame;
    int64_t End() const { return start + frame->nb_samples; }
  };
  // What one step of decoding gives.
  enum class Step { Decoded, Ended, Failed };

  PacketStrategy(const OpenedFile& file, std::unique_ptr<PacketReader> reader, int channels,
                 std::unique_ptr<FrameDecoder> decoder);

  bool ScanPackets();
  bool OpenCodec();
  bool Restart();
  Step DecodeMore();
  void DropBefore(int64_t frame) noexcept;
  void ClearWindow() noexcept;
  void Recycle(ffmpeg::FrameHandle frame) noexcept;
  AVFrame* SpareFrame();

  OpenedFile file_;
  std::unique_ptr<PacketReader> reader_;
  int channels_;
  // -1 until counted.
  int64_t totalFrames_ = -1;
  // Frames before a read's first frame that the window keeps.
  int64_t historyFrames_;

  std::unique_ptr<FrameDecoder> codec_;
  // Decoded frames [windowStart_, windowEnd_) in stream order, each starting
  // where the one before it ends.
  std::deque<HeldFrame> held_;
  // Frames without data, ready to receive into.
  std::vector<ffmpeg::FrameHandle> spare_;
  int64_t windowStart_ = 0;
  int64_t windowEnd_ = 0;
  // The index in held_ of the frame the last read ended in.
  size_t cursor_ = 0;
  bool inputEnded_ = false;
  bool decoderEnded_ = false;
};

}  // namespace Sonolith::decoder
