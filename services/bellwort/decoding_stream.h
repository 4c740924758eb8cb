// One audio stream of a file, decoded through FFmpeg's libraries with
// sample-exact positioning: every range of frames it delivers equals the same
// range of one straight decode of the whole stream from its first packet.
#pragma once

#include <cstdint>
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
  struct SeekPoint {
    int64_t frame;     // first frame decoded from the packet at pos
    int64_t position;  // byte position of that packet in the file
  };
  // Returns the result of one decoding step: 1 when frames were appended to
  // the window, 0 at the end of the stream, -1 on a read failure.
  int DecodeMore();
  bool OpenCodec();
  bool Scan();
  bool SeekTo(const SeekPoint& point);
  void Append(const AVFrame* frame);
  void DropBefore(int64_t frame);
  int64_t WindowEnd() const { return windowStart_ + static_cast<int64_t>(WindowSize()); }
  size_t WindowSize() const { return window_.empty() ? 0 : window_[0].size() - head_; }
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
  // starts (the PCM family): then any seek point serves. Otherwise decoding
  // carries state from packet to packet and only the first packet is a start.
  bool independentPackets_ = false;
  // Bytes per stored frame for the PCM family (frames = packet bytes / this);
  // 0 when the frames of a packet are counted otherwise.
  int pcmFrameBytes_ = 0;
  std::vector<SeekPoint> seekPoints_;
  // Decoded frames [windowStart_, WindowEnd()), per channel, from head_ on.
  std::vector<std::vector<float>> window_;
  size_t head_ = 0;
  int64_t windowStart_ = 0;
  size_t historyFrames_ = 0;
  bool inputEnded_ = false;
  bool decoderEnded_ = false;
  int64_t seekCount_ = 0;
};

}  // namespace Bellwort::internal
