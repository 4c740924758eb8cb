#include "bellwort/decoding_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace Bellwort::internal {
namespace {

// A forward jump of at most this many frames past the decoded window is
// decoded through instead of seeking.
constexpr int64_t kForwardDecodeLimit = 65536;
// The decoded window keeps at least this many samples of already delivered
// frames (whole codec frames of them), so that overlapping and slightly
// backward reads need no new decode.
constexpr int64_t kHistorySamples = int64_t{1} << 20;
// IMA 4:1 as stored in AIFF-C: 34 bytes per channel hold 64 frames.
constexpr int64_t kImaBlockBytes = 34;
constexpr int64_t kImaBlockFrames = 64;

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
    case AV_CODEC_ID_PCM_MULAW:
      return true;
    default:
      return false;
  }
}

// One decoded sample as a float, the way the in-process readers convert: an
// integer is converted to float, then scaled by a power of two.
template <typename T>
inline float ToFloat(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::is_same_v<T, uint8_t>) {
    return static_cast<float>(static_cast<int>(v) - 128) * 0.0078125f;
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return static_cast<float>(v) * 0.000030517578125f;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return static_cast<float>(v) * 0.0000000004656612873077392578125f;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return static_cast<float>(v) * (1.0f / 9223372036854775808.0f);
  } else {
    return static_cast<float>(v);
  }
}

// Converts count samples that lie stride samples apart (kStride when it is
// not 0, so that the common layouts compile to fixed-stride loops).
template <typename T, int kStride>
void ConvertRun(const uint8_t* source, int stride, int64_t count, float* out) {
  const ptrdiff_t step = static_cast<ptrdiff_t>(sizeof(T)) * (kStride != 0 ? kStride : stride);
  for (int64_t i = 0; i < count; ++i) out[i] = ToFloat<T>(source + i * step);
}

#ifdef __SSE2__
// Four or eight frames at a time for the common layouts, one channel of one
// or two: the same conversion as ToFloat (cvtdq2ps rounds as the scalar
// conversion does, then the same exact power-of-two product). frames points
// at the first frame of the run, channel picks the sample in it; no byte past
// the run's last frame is read. Returns the frames done; ConvertRun does the
// rest.
int64_t ConvertVector(AVSampleFormat format, const uint8_t* frames, int stride, int channel, int64_t count,
                      float* out) {
  int64_t i = 0;
  if (format == AV_SAMPLE_FMT_S16) {
    const __m128 scale = _mm_set1_ps(0.000030517578125f);
    if (stride == 1) {
      for (; i + 8 <= count; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + i * 2));
        __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(low), scale));
        _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), scale));
      }
    } else if (stride == 2) {
      for (; i + 4 <= count; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + i * 4));
        __m128i samples = channel == 0 ? _mm_srai_epi32(_mm_slli_epi32(v, 16), 16) : _mm_srai_epi32(v, 16);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(samples), scale));
      }
    }
  } else if (format == AV_SAMPLE_FMT_S32 || format == AV_SAMPLE_FMT_FLT) {
    const bool integer = format == AV_SAMPLE_FMT_S32;
    const __m128 scale = _mm_set1_ps(0.0000000004656612873077392578125f);
    auto store = [&](float* to, __m128 bits) {
      _mm_storeu_ps(to, integer ? _mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(bits)), scale) : bits);
    };
    if (stride == 1) {
      for (; i + 4 <= count; i += 4) store(out + i, _mm_loadu_ps(reinterpret_cast<const float*>(frames + i * 4)));
    } else if (stride == 2) {
      for (; i + 4 <= count; i += 4) {
        __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(frames + i * 8));
        __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(frames + i * 8 + 16));
        store(out + i, channel == 0 ? _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))
                                    : _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
      }
    }
  }
  return i;
}
#endif

template <typename T>
void Convert(const uint8_t* source, int stride, int64_t count, float* out) {
  switch (stride) {
    case 1: ConvertRun<T, 1>(source, stride, count, out); break;
    case 2: ConvertRun<T, 2>(source, stride, count, out); break;
    default: ConvertRun<T, 0>(source, stride, count, out); break;
  }
}

// Writes samples offset .. offset + count - 1 of a decoded frame as floats
// into out[c] + at for every channel c whose pointer is not null. A channel
// the decoder did not deliver, or a sample format with no conversion, gives
// silence.
void ConvertFrame(const AVFrame* frame, int64_t offset, int64_t count, int channels, float* const* out,
                  uint32_t at) {
  AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
  bool planar = av_sample_fmt_is_planar(format);
  AVSampleFormat packed = av_get_packed_sample_fmt(format);
  int bytes = av_get_bytes_per_sample(packed);
  int frameChannels = frame->ch_layout.nb_channels;
  int stride = planar ? 1 : frameChannels;
  for (int c = 0; c < channels; ++c) {
    float* target = out[c];
    if (!target) continue;
    target += at;
    if (c >= frameChannels || bytes <= 0) {
      std::fill(target, target + count, 0.0f);
      continue;
    }
    const uint8_t* source = planar ? frame->extended_data[c] + offset * bytes
                                   : frame->extended_data[0] + (offset * frameChannels + c) * bytes;
    int64_t left = count;
#ifdef __SSE2__
    if (stride <= 2) {
      int64_t vectored = ConvertVector(packed, source - (planar ? 0 : c * bytes), stride, planar ? 0 : c, left, target);
      source += vectored * stride * bytes;
      target += vectored;
      left -= vectored;
    }
#endif
    switch (packed) {
      case AV_SAMPLE_FMT_U8: Convert<uint8_t>(source, stride, left, target); break;
      case AV_SAMPLE_FMT_S16: Convert<int16_t>(source, stride, left, target); break;
      case AV_SAMPLE_FMT_S32: Convert<int32_t>(source, stride, left, target); break;
      case AV_SAMPLE_FMT_S64: Convert<int64_t>(source, stride, left, target); break;
      case AV_SAMPLE_FMT_FLT: Convert<float>(source, stride, left, target); break;
      case AV_SAMPLE_FMT_DBL: Convert<double>(source, stride, left, target); break;
      default: std::fill(target, target + left, 0.0f); break;
    }
  }
}

}  // namespace

DecodingStream::~DecodingStream() { Close(); }

void DecodingStream::Close() {
  ClearWindow();
  for (AVFrame*& frame : spare_) av_frame_free(&frame);
  spare_.clear();
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
  streamIndex_ = -1;
  channels_ = 0;
  sampleRate_ = 0;
  totalFrames_ = 0;
  firstPacket_ = -1;
  windowStart_ = 0;
  windowEnd_ = 0;
}

AVCodecID DecodingStream::codecId() const {
  return format_ ? format_->streams[streamIndex_]->codecpar->codec_id : AV_CODEC_ID_NONE;
}

const AVChannelLayout& DecodingStream::channelLayout() const {
  return format_->streams[streamIndex_]->codecpar->ch_layout;
}

DecodingStream::OpenResult DecodingStream::Open(const std::string& utf8Path) {
  Close();
  // A path with a zero byte names no file; the rest of it must not be opened
  // in its place.
  if (utf8Path.empty() || utf8Path.find('\0') != std::string::npos) return OpenResult::NotFound;
  struct stat status;
  if (::stat(utf8Path.c_str(), &status) != 0) {
    return (errno == ENOENT || errno == ENOTDIR) ? OpenResult::NotFound : OpenResult::Unusable;
  }
  if (!S_ISREG(status.st_mode)) return OpenResult::Unusable;

  // Only the local file itself is read: the "file" protocol alone, opened
  // read-only, and only the AIFF demuxer, so that probing can neither pick a
  // playlist or concatenating format that would open further files nor read
  // the path as a protocol URL.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", "aiff", 0);
  const AVInputFormat* aiff = av_find_input_format("aiff");
  std::string url = "file:" + utf8Path;
  int opened = aiff ? avformat_open_input(&format_, url.c_str(), aiff, &options) : -1;
  av_dict_free(&options);
  if (opened < 0) {
    format_ = nullptr;
    return OpenResult::Unusable;
  }
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    if (streamIndex_ < 0 && format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      streamIndex_ = static_cast<int>(i);
    } else {
      format_->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  if (streamIndex_ < 0) {
    Close();
    return OpenResult::Unusable;
  }
  AVCodecParameters* parameters = format_->streams[streamIndex_]->codecpar;
  channels_ = parameters->ch_layout.nb_channels;
  // FFmpeg's AIFF demuxer takes "sowt" for 16-bit samples whatever the sample
  // size; 8-, 24- and 32-bit little-endian samples would decode as noise.
  // The stored size decides, as it does in the in-process readers; the
  // demuxer cuts its packets by the corrected block size.
  if (parameters->codec_id == AV_CODEC_ID_PCM_S16LE &&
      parameters->codec_tag == MKTAG('s', 'o', 'w', 't') && channels_ > 0) {
    AVCodecID stored = AV_CODEC_ID_NONE;
    switch (parameters->bits_per_coded_sample) {
      case 8: stored = AV_CODEC_ID_PCM_S8; break;
      case 24: stored = AV_CODEC_ID_PCM_S24LE; break;
      case 32: stored = AV_CODEC_ID_PCM_S32LE; break;
      default: break;
    }
    if (stored != AV_CODEC_ID_NONE) {
      parameters->codec_id = stored;
      parameters->block_align = parameters->bits_per_coded_sample / 8 * channels_;
    }
  }
  sampleRate_ = parameters->sample_rate;
  if (channels_ <= 0 || sampleRate_ <= 0) {
    Close();
    return OpenResult::Unusable;
  }
  pcmFrameBytes_ = 0;
  if (IsPlainPcm(parameters->codec_id)) {
    int bits = av_get_bits_per_sample(parameters->codec_id);
    pcmFrameBytes_ = bits > 0 && bits % 8 == 0 ? bits / 8 * channels_ : 0;
  }
  // The demuxer cuts PCM packets at multiples of the block size: when that is
  // one frame, decoding from any frame's byte position delivers the same
  // frames as the straight decode.
  independentPackets_ = pcmFrameBytes_ > 0 && parameters->block_align == pcmFrameBytes_;
  historyFrames_ = std::clamp<int64_t>(kHistorySamples / channels_, 256, 65536);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!packet_ || !frame_ || !OpenCodec() || !Scan()) {
    Close();
    return OpenResult::Unusable;
  }
  return OpenResult::Ok;
}

bool DecodingStream::OpenCodec() {
  avcodec_free_context(&codec_);
  const AVCodecParameters* parameters = format_->streams[streamIndex_]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  if (!decoder) return false;
  codec_ = avcodec_alloc_context3(decoder);
  if (!codec_ || avcodec_parameters_to_context(codec_, parameters) < 0) return false;
  // Decoding stays on the caller's thread.
  codec_->thread_count = 1;
  if (avcodec_open2(codec_, decoder, nullptr) < 0) return false;
  inputEnded_ = false;
  decoderEnded_ = false;
  return true;
}

int64_t DecodingStream::FramesInPacket(const AVPacket* packet) const {
  if (pcmFrameBytes_ > 0) return packet->size / pcmFrameBytes_;
  if (codecId() == AV_CODEC_ID_ADPCM_IMA_QT) {
    // A shorter block than a whole one decodes to nothing.
    return int64_t{packet->size} / (kImaBlockBytes * channels_) * kImaBlockFrames;
  }
  return -1;
}

// Finds the first packet and counts the frames a full decode delivers. Where
// the demuxer cuts every packet at whole units of the block size and the
// decoder turns each whole unit into a fixed number of frames (PCM, IMA 4:1),
// the count follows from where the stream's data ends; otherwise every packet
// is read once and, where its frames do not follow from its size, decoded.
bool DecodingStream::Scan() {
  totalFrames_ = 0;
  firstPacket_ = -1;
  for (;;) {
    int read = av_read_frame(format_, packet_);
    if (read == AVERROR_EOF) return true;  // no packet: every read is silence
    if (read < 0) return false;
    if (packet_->stream_index == streamIndex_) break;
    av_packet_unref(packet_);
  }
  firstPacket_ = packet_->pos;
  if (firstPacket_ < 0) {
    av_packet_unref(packet_);
    return false;
  }
  const AVCodecParameters* parameters = format_->streams[streamIndex_]->codecpar;
  int64_t unitBytes = 0;
  int64_t unitFrames = 0;
  if (independentPackets_) {
    unitBytes = pcmFrameBytes_;
    unitFrames = 1;
  } else if (parameters->codec_id == AV_CODEC_ID_ADPCM_IMA_QT &&
             parameters->block_align == kImaBlockBytes * channels_) {
    unitBytes = kImaBlockBytes * channels_;
    unitFrames = kImaBlockFrames;
  }
  if (unitBytes > 0) {
    av_packet_unref(packet_);
    int counted = CountFromSizes(unitBytes, unitFrames);
    if (counted < 0) return false;
    if (counted > 0) return SeekTo(0, firstPacket_);
    // The file's size is unknown: count packet by packet from the start.
    if (av_seek_frame(format_, streamIndex_, firstPacket_, AVSEEK_FLAG_BYTE) < 0) return false;
    if (av_read_frame(format_, packet_) < 0) return false;
  }
  bool decoded = false;
  for (;;) {
    if (packet_->stream_index == streamIndex_) {
      int64_t frames = FramesInPacket(packet_);
      if (frames >= 0) {
        totalFrames_ += frames;
      } else {
        decoded = true;
        // A packet the decoder rejects delivers nothing, here as in a read.
        if (avcodec_send_packet(codec_, packet_) >= 0) {
          while (avcodec_receive_frame(codec_, frame_) == 0) {
            totalFrames_ += frame_->nb_samples;
            av_frame_unref(frame_);
          }
        }
      }
    }
    av_packet_unref(packet_);
    int read = av_read_frame(format_, packet_);
    if (read == AVERROR_EOF) break;
    if (read < 0) return false;
  }
  if (decoded && avcodec_send_packet(codec_, nullptr) >= 0) {
    while (avcodec_receive_frame(codec_, frame_) == 0) {
      totalFrames_ += frame_->nb_samples;
      av_frame_unref(frame_);
    }
  }
  return SeekTo(0, firstPacket_);
}

// Whether the demuxer delivers a packet of the stream from byte position on:
// 1 when it does, 0 when the stream's data ends at or before it, -1 on a read
// failure.
int DecodingStream::ProbePacket(int64_t position) {
  if (av_seek_frame(format_, streamIndex_, position, AVSEEK_FLAG_BYTE) < 0) return -1;
  for (;;) {
    int read = av_read_frame(format_, packet_);
    if (read == AVERROR_EOF) return 0;
    if (read < 0) return -1;
    bool ours = packet_->stream_index == streamIndex_;
    av_packet_unref(packet_);
    if (ours) return 1;
  }
}

// Counts the frames of a stream whose packets hold whole units of unitBytes,
// each decoding to unitFrames frames, but the last, which may be cut short
// (a part of a unit decodes to nothing). Packets from any unit's start on
// then cover the same bytes as the straight read does, so the frames are
// those of the units before the last unit that starts inside the data, plus
// those that reading from that unit on delivers. That unit is found by
// positioning the demuxer, the data ending at the file's end or at the end
// of its sound chunk, whichever comes first. Returns 1 when counted, 0 when
// the file's size is unknown, -1 on a read failure.
int DecodingStream::CountFromSizes(int64_t unitBytes, int64_t unitFrames) {
  int64_t fileSize = avio_size(format_->pb);
  if (fileSize <= firstPacket_) return 0;
  // The unit at firstPacket_ starts inside the data (its packet was read);
  // no unit past the last byte of the file can.
  int64_t inside = 0;
  int64_t outside = (fileSize - 1 - firstPacket_) / unitBytes + 1;
  int64_t last = outside - 1;
  while (outside - inside > 1) {
    int64_t unit = last >= 0 ? last : inside + (outside - inside) / 2;
    last = -1;
    int probed = ProbePacket(firstPacket_ + unit * unitBytes);
    if (probed < 0) return -1;
    (probed > 0 ? inside : outside) = unit;
  }
  totalFrames_ = inside * unitFrames;
  if (av_seek_frame(format_, streamIndex_, firstPacket_ + inside * unitBytes, AVSEEK_FLAG_BYTE) < 0) return -1;
  for (;;) {
    int read = av_read_frame(format_, packet_);
    if (read == AVERROR_EOF) break;
    if (read < 0) return -1;
    if (packet_->stream_index == streamIndex_) totalFrames_ += FramesInPacket(packet_);
    av_packet_unref(packet_);
  }
  return 1;
}

AVFrame* DecodingStream::SpareFrame() {
  if (spare_.empty()) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) return nullptr;
    spare_.push_back(frame);
  }
  return spare_.back();
}

void DecodingStream::ClearWindow() {
  for (HeldFrame& held : held_) {
    av_frame_unref(held.frame);
    spare_.push_back(held.frame);
  }
  held_.clear();
  cursor_ = 0;
  windowStart_ = windowEnd_;
}

bool DecodingStream::SeekTo(int64_t frame, int64_t position) {
  ++seekCount_;
  ClearWindow();
  windowStart_ = windowEnd_ = frame;
  if (av_seek_frame(format_, streamIndex_, position, AVSEEK_FLAG_BYTE) < 0) return false;
  // A fresh decoder: whatever state the previous one carried is gone, so
  // decoding from the first packet repeats the straight decode exactly.
  return OpenCodec();
}

// Gives up the decoded frames that end at or before frame.
void DecodingStream::DropBefore(int64_t frame) {
  while (!held_.empty() && held_.front().End() <= frame) {
    av_frame_unref(held_.front().frame);
    spare_.push_back(held_.front().frame);
    held_.pop_front();
    if (cursor_ > 0) --cursor_;
  }
  windowStart_ = held_.empty() ? windowEnd_ : held_.front().start;
}

int DecodingStream::DecodeMore() {
  while (!decoderEnded_) {
    AVFrame* frame = SpareFrame();
    if (!frame) return -1;
    int received = avcodec_receive_frame(codec_, frame);
    if (received == 0) {
      if (frame->nb_samples <= 0) {
        av_frame_unref(frame);
        continue;
      }
      spare_.pop_back();
      held_.push_back({windowEnd_, frame});
      windowEnd_ += frame->nb_samples;
      return 1;
    }
    if (received == AVERROR_EOF) {
      decoderEnded_ = true;
      break;
    }
    if (received != AVERROR(EAGAIN)) {
      // The decoder gave up on the stream: what it delivered so far is all.
      decoderEnded_ = true;
      break;
    }
    if (inputEnded_) {
      decoderEnded_ = true;
      break;
    }
    int read = av_read_frame(format_, packet_);
    if (read == AVERROR_EOF) {
      inputEnded_ = true;
      avcodec_send_packet(codec_, nullptr);
      continue;
    }
    if (read < 0) return -1;
    if (packet_->stream_index == streamIndex_) {
      // A packet the decoder rejects is skipped, as the scan skipped it.
      avcodec_send_packet(codec_, packet_);
    }
    av_packet_unref(packet_);
  }
  return 0;
}

bool DecodingStream::Read(int64_t position, uint32_t count, float* const* out) {
  uint32_t done = 0;
  while (done < count && format_) {
    int64_t current = position + done;
    if (current >= totalFrames_ || firstPacket_ < 0) break;
    bool before = current < windowStart_;
    bool farAhead = current > windowEnd_ + kForwardDecodeLimit;
    if (before || (farAhead && independentPackets_)) {
      // PCM decoding starts at the frame itself; a stream that carries
      // decoder state starts over from its first packet.
      bool sought = independentPackets_ ? SeekTo(current, firstPacket_ + current * pcmFrameBytes_)
                                        : SeekTo(0, firstPacket_);
      if (!sought) return false;
      continue;
    }
    if (current >= windowEnd_) {
      DropBefore(current - historyFrames_);
      int step = DecodeMore();
      if (step < 0) return false;
      if (step == 0) break;
      continue;
    }
    // The held frame that holds current: mostly the one the last read ended
    // in or the next one.
    size_t index = cursor_;
    if (index >= held_.size() || held_[index].start > current) {
      index = 0;
    }
    if (held_[index].End() <= current) {
      if (index + 1 < held_.size() && held_[index + 1].End() > current) {
        ++index;
      } else {
        auto found = std::upper_bound(held_.begin(), held_.end(), current,
                                      [](int64_t frame, const HeldFrame& held) { return frame < held.start; });
        index = static_cast<size_t>(std::prev(found) - held_.begin());
      }
    }
    cursor_ = index;
    const HeldFrame& held = held_[index];
    int64_t n = std::min<int64_t>({int64_t{count - done}, held.End() - current, totalFrames_ - current});
    ConvertFrame(held.frame, current - held.start, n, channels_, out, done);
    done += static_cast<uint32_t>(n);
  }
  if (done < count) {
    for (int c = 0; c < channels_; ++c) {
      if (out[c]) std::fill(out[c] + done, out[c] + count, 0.0f);
    }
  }
  return true;
}

}  // namespace Bellwort::internal
