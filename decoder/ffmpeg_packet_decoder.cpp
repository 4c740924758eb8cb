#include "decoder/packet_decoder.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "kernels/pcm_conversion.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace Sonolith::decoder {
namespace {

// The conversion for FFmpeg's native-endian sample formats; none for 64-bit
// integers, which no AIFF decoder delivers.
std::optional<Sonolith::PcmEncoding> EncodingOf(AVSampleFormat packed) {
  switch (packed) {
    case AV_SAMPLE_FMT_U8: return Sonolith::PcmEncoding::UInt8;
    case AV_SAMPLE_FMT_S16: return Sonolith::PcmEncoding::Int16LE;
    case AV_SAMPLE_FMT_S32: return Sonolith::PcmEncoding::Int32LE;
    case AV_SAMPLE_FMT_FLT: return Sonolith::PcmEncoding::Float32LE;
    case AV_SAMPLE_FMT_DBL: return Sonolith::PcmEncoding::Float64LE;
    default: return std::nullopt;
  }
}

}  // namespace

void ConvertFrame(const AVFrame* frame, int64_t offset, int64_t count, int channels,
                  float* const* out, int64_t at) {
  if (count <= 0) return;
  AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
  bool planar = av_sample_fmt_is_planar(format);
  std::optional<Sonolith::PcmEncoding> encoding = EncodingOf(av_get_packed_sample_fmt(format));
  int frameChannels = encoding ? frame->ch_layout.nb_channels : 0;
  const size_t n = static_cast<size_t>(count);
  if (frameChannels > 0 && !planar) {
    const uint32_t bytes = Sonolith::PcmSampleBytes(*encoding);
    const uint8_t* first =
        frame->extended_data[0] + static_cast<size_t>(offset) * frameChannels * bytes;
    if (frameChannels == channels) {
      Sonolith::ConvertPcmToPlanar(*encoding, first, n, static_cast<uint32_t>(channels), out,
                                   static_cast<size_t>(at));
    } else {
      // The decoder delivered another channel count: the channels both have.
      std::vector<float*> targets(static_cast<size_t>(frameChannels), nullptr);
      for (int c = 0; c < std::min(channels, frameChannels); ++c) targets[c] = out[c];
      Sonolith::ConvertPcmToPlanar(*encoding, first, n, static_cast<uint32_t>(frameChannels),
                                   targets.data(), static_cast<size_t>(at));
    }
  }
  for (int c = 0; c < channels; ++c) {
    if (!out[c]) continue;
    float* target = out[c] + at;
    if (c >= frameChannels) {
      std::fill(target, target + n, 0.0f);
    } else if (planar) {
      const uint32_t bytes = Sonolith::PcmSampleBytes(*encoding);
      Sonolith::ConvertPcm(*encoding, frame->extended_data[c] + static_cast<size_t>(offset) * bytes,
                           n, target);
    }
  }
}

bool OpenFfmpegDecoder(const AVCodecParameters* parameters, int channels,
                       ffmpeg::CodecContextHandle& codec) {
  codec.reset();
  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  if (!decoder) return false;
  codec.reset(ffmpeg::Allocated(avcodec_alloc_context3(decoder)));
  if (ffmpeg::Checked(avcodec_parameters_to_context(codec.get(), parameters)) < 0) return false;
  // Decoding stays on the caller's thread.
  codec->thread_count = 1;
  return ffmpeg::Checked(avcodec_open2(codec.get(), decoder, nullptr)) >= 0 &&
         codec->ch_layout.nb_channels == channels;
}

namespace {

// GSM 6.10's decoder carries its filters' and long-term predictor's state
// from block to block, and a fresh start does not settle onto the straight
// decode in any bounded number of blocks: measured on 8 kHz files, noise
// settled within 48 blocks, a louder tone with noise needed more than 192 at
// one position in five, and a steady 1 kHz tone never settled. MACE's
// filters did not settle in 256 blocks on the data measured, nor G.722's
// adaptive predictors in 256 bytes; FFmpeg's IMA 4:1 decoder keeps its own
// predictor from block to block wherever the block header agrees with it, so
// the difference never dies out. So a fresh start of any of FFmpeg's unit
// decoders decodes from the first unit, with no pre-roll.

// One of FFmpeg's decoders fed with whole units, one packet per call.
class FfmpegPacketDecoder final : public PacketDecoder {
 public:
  FfmpegPacketDecoder(const StreamFormat& format, int64_t unitBytes, int64_t unitFrames,
                      bool independent, int64_t preRoll)
      : parameters_(format.parameters),
        channels_(format.channels),
        unitBytes_(unitBytes),
        unitFrames_(unitFrames),
        independent_(independent),
        preRoll_(preRoll) {}

  bool Open() {
    packet_.reset(ffmpeg::Allocated(av_packet_alloc()));
    frame_.reset(ffmpeg::Allocated(av_frame_alloc()));
    return OpenCodec();
  }

  int64_t unitBytes() const override { return unitBytes_; }
  int64_t unitFrames() const override { return unitFrames_; }
  bool independentUnits() const override { return independent_; }
  int64_t preRollUnits() const override { return preRoll_; }

  void Reset() override {
    // A fresh decoder: whatever state the previous one carried is gone.
    if (!independent_) broken_ = !OpenCodec();
  }

  bool Decode(const uint8_t* data, int64_t units, float* const* out) override {
    if (broken_ || units <= 0) return !broken_;
    // The packet points at the caller's bytes; FFmpeg copies what it keeps.
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = static_cast<int>(units * unitBytes_);
    int sent = ffmpeg::Checked(avcodec_send_packet(codec_.get(), packet_.get()));
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) return false;
    const int64_t wanted = units * unitFrames_;
    int64_t done = 0;
    // The packet's units give one frame each at most.
    for (int64_t frames = 0; frames <= units; ++frames) {
      int received = ffmpeg::Checked(avcodec_receive_frame(codec_.get(), frame_.get()));
      if (received == AVERROR(EAGAIN)) break;
      if (received < 0) return false;
      if (frame_->ch_layout.nb_channels != channels_) return false;
      int64_t n = std::min<int64_t>(frame_->nb_samples, wanted - done);
      if (n > 0) ConvertFrame(frame_.get(), 0, n, channels_, out, done);
      done += frame_->nb_samples;
      av_frame_unref(frame_.get());
    }
    return done == wanted;
  }

 private:
  // A decoder that gives another channel count than the stream's cannot
  // decode it unit by unit into the stream's channels.
  bool OpenCodec() { return OpenFfmpegDecoder(parameters_, channels_, codec_); }

  const AVCodecParameters* parameters_;
  int channels_;
  int64_t unitBytes_;
  int64_t unitFrames_;
  bool independent_;
  int64_t preRoll_;
  ffmpeg::CodecContextHandle codec_;
  ffmpeg::PacketHandle packet_;
  ffmpeg::FrameHandle frame_;
  bool broken_ = false;
};

}  // namespace

std::unique_ptr<PacketDecoder> MakeFfmpegPacketDecoder(const StreamFormat& format) {
  const AVCodecParameters* parameters = format.parameters;
  const int channels = format.channels;
  const Codec* codec = format.codec;
  if (!parameters || !codec || channels <= 0 || codec->units.frames <= 0) return nullptr;
  if (codec->mono && channels != 1) return nullptr;
  const int sampleBytes = format.pcm ? format.pcm->bytesPerSample : 0;
  const int64_t unitBytes = codec->units.UnitBytes(channels, sampleBytes, {});
  if (unitBytes <= 0 || parameters->block_align != unitBytes) return nullptr;
  const int64_t unitFrames = codec->units.frames;
  const bool independent = false;
  const int64_t preRoll = 0;
  auto decoder =
      std::make_unique<FfmpegPacketDecoder>(format, unitBytes, unitFrames, independent, preRoll);
  if (!decoder->Open()) return nullptr;
  return decoder;
}

}  // namespace Sonolith::decoder
