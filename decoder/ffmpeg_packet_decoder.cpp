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
  codec.reset(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), parameters) < 0) return false;
  // Decoding stays on the caller's thread.
  codec->thread_count = 1;
  return avcodec_open2(codec.get(), decoder, nullptr) >= 0 &&
         codec->ch_layout.nb_channels == channels;
}

namespace {

// IMA 4:1 as stored in AIFF-C: 34 bytes per channel hold 64 frames.
constexpr int64_t kImaBlockBytes = 34;
constexpr int64_t kImaBlockFrames = 64;
// GSM 6.10: 33 bytes hold 160 frames of one channel.
constexpr int64_t kGsmBlockBytes = 33;
constexpr int64_t kGsmBlockFrames = 160;
// GSM 6.10's decoder carries its filters' and long-term predictor's state
// from block to block, and a fresh start does not settle onto the straight
// decode in any bounded number of blocks: measured on 8 kHz files, noise
// settled within 48 blocks, a louder tone with noise needed more than 192 at
// one position in five, and a steady 1 kHz tone never settled. So a fresh
// start decodes from the first block, with no pre-roll.

// The stored encodings whose packets FFmpeg's PCM decoders turn into
// packet bytes / (channels * bytes per sample) frames with no state carried
// from one packet to the next.
bool IsPlainPcm(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64BE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW: return true;
    default: return false;
  }
}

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
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    return packet_ && frame_ && OpenCodec();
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
    int sent = avcodec_send_packet(codec_.get(), packet_.get());
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) return false;
    const int64_t wanted = units * unitFrames_;
    int64_t done = 0;
    // The packet's units give one frame each at most.
    for (int64_t frames = 0; frames <= units; ++frames) {
      int received = avcodec_receive_frame(codec_.get(), frame_.get());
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
  if (!parameters || channels <= 0) return nullptr;
  int64_t unitBytes = 0;
  int64_t unitFrames = 0;
  bool independent = true;
  int64_t preRoll = 0;
  if (IsPlainPcm(parameters->codec_id)) {
    int bits = av_get_bits_per_sample(parameters->codec_id);
    if (bits <= 0 || bits % 8 != 0) return nullptr;
    unitBytes = bits / 8 * channels;
    unitFrames = 1;
  } else if (parameters->codec_id == AV_CODEC_ID_ADPCM_IMA_QT &&
             parameters->block_align == kImaBlockBytes * channels) {
    unitBytes = kImaBlockBytes * channels;
    unitFrames = kImaBlockFrames;
    // FFmpeg's decoder keeps its own predictor from block to block wherever
    // the block header agrees with it, so a block does not decode alone, and
    // the difference never dies out: a fresh start decodes from the first
    // block.
    independent = false;
  } else if (parameters->codec_id == AV_CODEC_ID_GSM && channels == 1 &&
             parameters->block_align == kGsmBlockBytes) {
    // The reader decodes one-channel GSM 6.10 with its own decoder, chosen
    // first; this one remains as the yardstick its samples are checked
    // against.
    unitBytes = kGsmBlockBytes;
    unitFrames = kGsmBlockFrames;
    independent = false;
  } else if ((parameters->codec_id == AV_CODEC_ID_MACE3 ||
              parameters->codec_id == AV_CODEC_ID_MACE6) &&
             parameters->block_align ==
                 (parameters->codec_id == AV_CODEC_ID_MACE3 ? 2 : 1) * channels) {
    // MACE: 2 (3:1) or 1 (6:1) bytes per channel hold 6 frames. Its filters
    // carry state that did not settle in 256 blocks on the data measured, so
    // a fresh start decodes from the first block.
    unitBytes = parameters->block_align;
    unitFrames = 6;
    independent = false;
  } else if (parameters->codec_id == AV_CODEC_ID_ADPCM_G722 && channels == 1) {
    // G.722: each byte holds 2 frames; its adaptive predictors carry state
    // that did not settle in 256 bytes on the data measured.
    unitBytes = 1;
    unitFrames = 2;
    independent = false;
  } else {
    return nullptr;
  }
  auto decoder =
      std::make_unique<FfmpegPacketDecoder>(format, unitBytes, unitFrames, independent, preRoll);
  if (!decoder->Open()) return nullptr;
  return decoder;
}

}  // namespace Sonolith::decoder
