// One audio stream of a file, decoded through FFmpeg's libraries with
// sample-exact positioning: every range of frames it delivers equals the same
// range of one straight decode of the whole stream from its first packet.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace Bellwort::internal {

class DecodingStream {
 public:
  // The answers of Open.
  enum class OpenResult { Ok, NotFound, Unusable };

  DecodingStream() = default;
  ~DecodingStream();
  DecodingStream(const DecodingStream&) = delete;
  DecodingStream& operator=(const DecodingStream&) = delete;

  // Opens the AIFF or AIFF-C file at utf8Path read-only and takes its first
  // audio stream. Returns NotFound when nothing exists at the path, Unusable
  // when the file can't be read or demuxed, has no decoder, no channels or no
  // positive sample rate. On Ok the whole stream has been scanned once, so
  // TotalFrames is the exact number of frames a full decode delivers.
  OpenResult Open(const std::string& utf8Path);

  int channels() const { return channels_; }
  int sampleRate() const { return sampleRate_; }
  int64_t totalFrames() const { return totalFrames_; }
  AVCodecID codecId() const;
  // The stream's channel layout as the demuxer gives it (unspecified order
  // when the file names no positions).
  const AVChannelLayout& channelLayout() const;

  // Writes frames position .. position + count - 1 as 32-bit floats into
  // out[c] for every channel c whose pointer is not null; frames past the end
  // of the stream are 0.0. position must not be negative. Returns false on a
  // read failure of the file, after which the buffers' contents are
  // unspecified.
  bool Read(int64_t position, uint32_t count, float* const* out);

  // How many times the demuxer has been repositioned since Open (test hook).
  int64_t seekCount() const { return seekCount_; }

 private:
  // One decoded frame of the codec, kept as the decoder delivered it, and the
  // index of its first sample frame in the stream.
  struct HeldFrame {
    int64_t start;
    AVFrame* frame;
    int64_t End() const { return start + frame->nb_samples; }
  };
  // Returns the result of one decoding step: 1 when a frame was added to the
  // window, 0 at the end of the stream, -1 on a read failure.
  int DecodeMore();
  bool OpenCodec();
  bool Scan();
  int CountFromSizes(int64_t unitBytes, int64_t unitFrames);
  int ProbePacket(int64_t position);
  bool SeekTo(int64_t frame, int64_t position);
  void DropBefore(int64_t frame);
  void ClearWindow();
  AVFrame* SpareFrame();
  int64_t FramesInPacket(const AVPacket* packet) const;
  void Close();

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int streamIndex_ = -1;
  int channels_ = 0;
  int sampleRate_ = 0;
  int64_t totalFrames_ = 0;
  // True when every packet decodes to the same frames wherever decoding
  // starts (the PCM family, its packets cut at whole frames): then decoding
  // may start at any frame. Otherwise decoding carries state from packet to
  // packet and only the first packet is a start.
  bool independentPackets_ = false;
  // Bytes per stored frame for the PCM family (frames = packet bytes / this);
  // 0 when the frames of a packet are counted otherwise.
  int pcmFrameBytes_ = 0;
  // Byte position of the first packet; -1 when the stream has none.
  int64_t firstPacket_ = -1;
  // Decoded frames [windowStart_, windowEnd_): held_ in stream order, each
  // starting where the one before it ends.
  std::deque<HeldFrame> held_;
  // Frames without data, ready to receive into.
  std::vector<AVFrame*> spare_;
  int64_t windowStart_ = 0;
  int64_t windowEnd_ = 0;
  // The index in held_ of the frame the last read ended in.
  size_t cursor_ = 0;
  int64_t historyFrames_ = 0;
  bool inputEnded_ = false;
  bool decoderEnded_ = false;
  int64_t seekCount_ = 0;
};

}  // namespace Bellwort::internal
