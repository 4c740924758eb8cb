#include "decoder/packet_strategy.h"

#include <algorithm>

#include "decoder/packet_decoder.h"

namespace Sonolith::decoder {
namespace {

// The decoded window keeps at least this many samples of already delivered
// frames (whole codec frames of them), so that overlapping and slightly
// backward reads need no new decode.
constexpr int64_t kHistorySamples = int64_t{1} << 20;

}  // namespace

namespace {

class FfmpegFrameDecoder final : public FrameDecoder {
 public:
  FfmpegFrameDecoder(const AVCodecParameters* parameters, int channels)
      : parameters_(parameters), channels_(channels) {}
  bool Open() override { return OpenFfmpegDecoder(parameters_, channels_, codec_); }
  int Send(const AVPacket* packet) override {
    return ffmpeg::Checked(avcodec_send_packet(codec_.get(), packet));
  }
  int Receive(AVFrame* frame) override {
    return ffmpeg::Checked(avcodec_receive_frame(codec_.get(), frame));
  }

 private:
  const AVCodecParameters* parameters_;
  int channels_;
  ffmpeg::CodecContextHandle codec_;
};

}  // namespace

std::unique_ptr<FrameDecoder> MakeFfmpegFrameDecoder(const AVCodecParameters* parameters,
                                                     int channels) {
  return std::make_unique<FfmpegFrameDecoder>(parameters, channels);
}

std::unique_ptr<PacketStrategy> PacketStrategy::Make(const OpenedFile& file,
                                                     std::unique_ptr<PacketReader> reader,
                                                     int channels,
                                                     std::unique_ptr<FrameDecoder> decoder) {
  if (!reader) return nullptr;
  if (!decoder) decoder = MakeFfmpegFrameDecoder(reader->parameters(), channels);
  std::unique_ptr<PacketStrategy> strategy(
      new PacketStrategy(file, std::move(reader), channels, std::move(decoder)));
  if (!strategy->OpenCodec()) return nullptr;
  return strategy;
}

PacketStrategy::PacketStrategy(const OpenedFile& file, std::unique_ptr<PacketReader> reader,
                               int channels, std::unique_ptr<FrameDecoder> decoder)
    : file_(file),
      reader_(std::move(reader)),
      channels_(channels),
      historyFrames_(std::clamp<int64_t>(kHistorySamples / channels, 256, 65536)),
      codec_(std::move(decoder)) {}

int64_t PacketStrategy::CountFrames() {
  if (totalFrames_ < 0 && !ScanPackets()) return -1;
  return totalFrames_;
}

// Counts the frames of a stream whose frames vary: every packet is read and
// decoded once, the decoder drained at the end, then the reader goes back to
// the first.
bool PacketStrategy::ScanPackets() {
  if (!Restart()) return false;
  int64_t frames = 0;
  for (;;) {
    Step step = DecodeMore();
    if (step == Step::Failed) return false;
    if (step == Step::Ended) break;
    frames += held_.back().frame->nb_samples;
    ClearWindow();
  }
  if (!Restart()) return false;
  totalFrames_ = frames;
  return true;
}

bool PacketStrategy::OpenCodec() {
  // A decoder that gives another channel count than the stream's would
  // deliver frames of another shape than the file's: the stream is refused.
  if (!codec_->Open()) return false;
  inputEnded_ = false;
  decoderEnded_ = false;
  return true;
}

// Starts decoding over from the first packet with a fresh decoder: whatever
// state the previous one carried is gone, so decoding repeats the straight
// decode exactly.
bool PacketStrategy::Restart() {
  ClearWindow();
  windowStart_ = windowEnd_ = 0;
  reader_->Seek(0);
  return OpenCodec();
}

void PacketStrategy::Recycle(ffmpeg::FrameHandle frame) noexcept {
  av_frame_unref(frame.get());
  try {
    spare_.push_back(std::move(frame));
  } catch (...) {
    // Not kept: the frame is freed with its handle.
  }
}

AVFrame* PacketStrategy::SpareFrame() {
  if (spare_.empty()) {
    ffmpeg::FrameHandle frame(ffmpeg::Allocated(av_frame_alloc()));
    spare_.push_back(std::move(frame));
  }
  return spare_.back().get();
}

// Frees every held frame; never allocates, so that it is safe on every
// release path.
void PacketStrategy::ClearWindow() noexcept {
  held_.clear();
  cursor_ = 0;
  windowStart_ = windowEnd_;
}

// Gives up the decoded frames that end at or before frame.
void PacketStrategy::DropBefore(int64_t frame) noexcept {
  while (!held_.empty() && held_.front().End() <= frame) {
    Recycle(std::move(held_.front().frame));
    held_.pop_front();
    if (cursor_ > 0) --cursor_;
  }
  windowStart_ = held_.empty() ? windowEnd_ : held_.front().start;
}

PacketStrategy::Step PacketStrategy::DecodeMore() {
  while (!decoderEnded_) {
    AVFrame* frame = SpareFrame();
    if (!frame) return Step::Failed;
    int received = codec_->Receive(frame);
    if (received == 0) {
      if (frame->nb_samples <= 0) {
        av_frame_unref(frame);
        continue;
      }
      // Frames of another channel count than the stream's cannot be
      // delivered as the file's.
      if (frame->ch_layout.nb_channels != channels_) {
        av_frame_unref(frame);
        return Step::Failed;
      }
      held_.push_back(HeldFrame{windowEnd_, nullptr});
      held_.back().frame = std::move(spare_.back());
      spare_.pop_back();
      windowEnd_ += frame->nb_samples;
      return Step::Decoded;
    }
    if (received != AVERROR(EAGAIN) || inputEnded_) {
      // The end, or the decoder gave up on the stream: what it delivered so
      // far is all.
      decoderEnded_ = true;
      break;
    }
    const PacketReader::Next next = reader_->NextPacket();
    if (next == PacketReader::Next::Ended) {
      // The end of the data: the decoder delivers the frames it holds back.
      inputEnded_ = true;
      codec_->Send(nullptr);
      continue;
    }
    if (next == PacketReader::Next::Failed) return Step::Failed;
    // A packet the decoder rejects is skipped, as the count skipped it.
    codec_->Send(reader_->packet());
    av_packet_unref(reader_->packet());
  }
  return Step::Ended;
}

// Frames position .. position + count - 1, all inside the stream.
HostResult PacketStrategy::Read(int64_t position, uint32_t count, float* const* out) {
  uint32_t done = 0;
  while (done < count) {
    int64_t current = position + done;
    if (current < windowStart_) {
      // A stream that carries decoder state starts over from its first packet.
      ++costs_.restarts;
      if (!Restart()) return file_.Failure();
      continue;
    }
    if (current >= windowEnd_) {
      DropBefore(current - historyFrames_);
      Step step = DecodeMore();
      if (step == Step::Failed) return file_.Failure();
      // The count holds these frames: the file lost them since, or the data
      // is bad.
      if (step == Step::Ended) return file_.Failure();
      continue;
    }
    // The held frame that holds current: mostly the one the last read ended
    // in or the next one.
    size_t index = cursor_;
    if (index >= held_.size() || held_[index].start > current) index = 0;
    if (held_[index].End() <= current) {
      if (index + 1 < held_.size() && held_[index + 1].End() > current) {
        ++index;
      } else {
        auto found = std::upper_bound(
            held_.begin(), held_.end(), current,
            [](int64_t frame, const HeldFrame& held) { return frame < held.start; });
        index = static_cast<size_t>(std::prev(found) - held_.begin());
      }
    }
    cursor_ = index;
    const HeldFrame& held = held_[index];
    int64_t n = std::min<int64_t>(int64_t{count - done}, held.End() - current);
    ConvertFrame(held.frame.get(), current - held.start, n, channels_, out, done);
    done += static_cast<uint32_t>(n);
  }
  return HostResult::Ok;
}

}  // namespace Sonolith::decoder
