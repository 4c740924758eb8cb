#include "decoder/packet_strategy.h"

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/aiff_writer.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace Sonolith::decoder {
namespace {

constexpr int kBlockBytes = 10;
constexpr int kFrameSamples = 5;

// A decoder that holds frames back, as codecs with a decoder delay do: each
// packet gives one frame of kFrameSamples samples (the packet's first byte,
// then that plus 1, 2, ...), but only once `delay` later packets have come,
// or at the end of the data.
class HoldingDecoder final : public FrameDecoder {
 public:
  explicit HoldingDecoder(size_t delay) : delay_(delay) {}
  bool Open() override {
    held_.clear();
    ready_.clear();
    draining_ = false;
    ++opens;
    return true;
  }
  int Send(const AVPacket* packet) override {
    if (!packet) {
      draining_ = true;
      while (!held_.empty()) Release();
      return 0;
    }
    held_.push_back(packet->data[0]);
    if (held_.size() > delay_) Release();
    return 0;
  }
  int Receive(AVFrame* frame) override {
    if (ready_.empty()) return draining_ ? AVERROR_EOF : AVERROR(EAGAIN);
    const uint8_t first = ready_.front();
    ready_.pop_front();
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = kFrameSamples;
    av_channel_layout_default(&frame->ch_layout, 1);
    if (av_frame_get_buffer(frame, 0) < 0) return AVERROR(ENOMEM);
    auto* samples = reinterpret_cast<float*>(frame->extended_data[0]);
    for (int i = 0; i < kFrameSamples; ++i) samples[i] = static_cast<float>(first + i);
    return 0;
  }
  int opens = 0;

 private:
  void Release() {
    ready_.push_back(held_.front());
    held_.pop_front();
  }
  size_t delay_;
  std::deque<uint8_t> held_;
  std::deque<uint8_t> ready_;
  bool draining_ = false;
};

// Packets of a codec with decoder delay: at the end of the data the decoder
// is drained, so every frame it held back is counted and delivered, also
// after a read that starts the decoding over.
TEST(PacketStrategy, DrainsTheDecoderAtTheEndOfTheData) {
  for (size_t delay : {0, 1, 3, 40}) {
    SCOPED_TRACE(delay);
    constexpr int kPackets = 20;
    aiff_test::Bytes data;
    for (int p = 0; p < kPackets; ++p) {
      aiff_test::Bytes block(kBlockBytes, 0);
      block[0] = static_cast<uint8_t>(10 * p);
      data.insert(data.end(), block.begin(), block.end());
    }
    const std::string path = aiff_test::WriteNumbered("packets", data);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ffmpeg::ParametersHandle parameters(avcodec_parameters_alloc());
    parameters->codec_id = AV_CODEC_ID_QCELP;
    parameters->block_align = kBlockBytes;
    auto decoder = std::make_unique<HoldingDecoder>(delay);
    HoldingDecoder* stand = decoder.get();
    std::unique_ptr<PacketStrategy> strategy = PacketStrategy::Make(
        OpenedFile{fd, static_cast<int64_t>(data.size())},
        PacketReader::Make(fd, 0, static_cast<int64_t>(data.size()), std::move(parameters), true),
        1,
        std::move(decoder));
    ASSERT_TRUE(strategy);
    ASSERT_EQ(strategy->CountFrames(), kPackets * kFrameSamples);
    for (int64_t position : {int64_t{0}, int64_t{kPackets * kFrameSamples - 7}, int64_t{3}}) {
      const auto count = static_cast<uint32_t>(kPackets * kFrameSamples - position);
      std::vector<float> out(count, -1.0f);
      float* planes[] = {out.data()};
      ASSERT_EQ(strategy->Read(position, count, planes), HostResult::Ok) << position;
      for (uint32_t i = 0; i < count; ++i) {
        const int64_t frame = position + i;
        ASSERT_EQ(out[i], static_cast<float>(10 * (frame / kFrameSamples) + frame % kFrameSamples))
            << "frame " << frame;
      }
    }
    EXPECT_GE(stand->opens, 2) << "the backward read started over with a fresh decoder";
    ::close(fd);
  }
}

}  // namespace
}  // namespace Sonolith::decoder
