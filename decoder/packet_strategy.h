// Decoding packet by packet through FFmpeg's demuxer, for codecs whose
// packets vary. The frame count comes from reading the stream once; reads
// keep a window of decoded frames, so that overlapping and slightly backward
// reads need no new decode, and a read before the window starts over from
// the first packet with a fresh decoder.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "decoder/decoding_strategy.h"
#include "decoder/demuxer.h"
#include "decoder/ffmpeg_handles.h"

namespace Sonolith::decoder {

class PacketStrategy final : public DecodingStrategy {
 public:
  // The strategy for the stream that demuxer has open with channels
  // channels, whose first packet lies at byte firstPacket (-1: none). Null
  // when FFmpeg has no decoder for it or it cannot be positioned.
  static std::unique_ptr<PacketStrategy> Make(const OpenedFile& file,
                                              std::unique_ptr<Demuxer> demuxer, int channels,
                                              int64_t firstPacket);

  int64_t CountFrames() override;
  HostResult Read(int64_t position, uint32_t count, float* const* out) override;
  AVCodecID codecId() const override { return demuxer_->parameters()->codec_id; }
  const AVChannelLayout& channelLayout() const override {
    return demuxer_->parameters()->ch_layout;
  }

 private:
  // One decoded frame of the codec, kept as the decoder delivered it, and the
  // index of its first sample frame in the stream.
  struct HeldFrame {
    int64_t start;
    FrameHandle frame;
    int64_t End() const { return start + frame->nb_samples; }
  };
  // What one step of decoding gives.
  enum class Step { Decoded, Ended, Failed };

  PacketStrategy(const OpenedFile& file, std::unique_ptr<Demuxer> demuxer, int channels,
                 int64_t firstPacket);

  bool ScanPackets();
  bool OpenCodec();
  bool Restart();
  Step DecodeMore();
  void DropBefore(int64_t frame) noexcept;
  void ClearWindow() noexcept;
  void Recycle(FrameHandle frame) noexcept;
  AVFrame* SpareFrame();

  OpenedFile file_;
  std::unique_ptr<Demuxer> demuxer_;
  int channels_;
  // Byte position of the first packet; -1 when the stream has none.
  int64_t firstPacket_;
  // -1 until counted.
  int64_t totalFrames_ = -1;
  // Frames before a read's first frame that the window keeps.
  int64_t historyFrames_;

  CodecContextHandle codec_;
  // Decoded frames [windowStart_, windowEnd_) in stream order, each starting
  // where the one before it ends.
  std::deque<HeldFrame> held_;
  // Frames without data, ready to receive into.
  std::vector<FrameHandle> spare_;
  int64_t windowStart_ = 0;
  int64_t windowEnd_ = 0;
  // The index in held_ of the frame the last read ended in.
  size_t cursor_ = 0;
  bool inputEnded_ = false;
  bool decoderEnded_ = false;
};

}  // namespace Sonolith::decoder
