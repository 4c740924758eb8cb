#include "bellwort/decoding_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace Bellwort::internal {
namespace {

// Seek points of the PCM family lie at least this many frames apart.
constexpr int64_t kSeekPointSpacing = 16384;
// A forward jump of at most this many frames past the decoded window is
// decoded through instead of seeking.
constexpr int64_t kForwardDecodeLimit = 65536;
// The decoded window keeps at most this many floats of already delivered
// frames, so that overlapping and slightly backward reads need no new decode.
constexpr size_t kHistoryFloats = size_t{1} << 20;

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

// Converts count samples, stride apart, into floats the way the in-process
// readers do: an integer is converted to float, then scaled by a power of two.
template <typename T>
void Convert(const uint8_t* source, int stride, int count, float* out) {
  const T* in = reinterpret_cast<const T*>(source);
  for (int i = 0; i < count; ++i) {
    T v;
    std::memcpy(&v, in + static_cast<ptrdiff_t>(i) * stride, sizeof v);
    if constexpr (std::is_same_v<T, uint8_t>) {
      out[i] = static_cast<float>(static_cast<int>(v) - 128) * 0.0078125f;
    } else if constexpr (std::is_same_v<T, int16_t>) {
      out[i] = static_cast<float>(v) * 0.000030517578125f;
    } else if constexpr (std::is_same_v<T, int32_t>) {
      out[i] = static_cast<float>(v) * 0.0000000004656612873077392578125f;
    } else if constexpr (std::is_same_v<T, int64_t>) {
      out[i] = static_cast<float>(v) * (1.0f / 9223372036854775808.0f);
    } else {
      out[i] = static_cast<float>(v);
    }
  }
}

}  // namespace

DecodingStream::~DecodingStream() { Close(); }

void DecodingStream::Close() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
  streamIndex_ = -1;
  channels_ = 0;
  sampleRate_ = 0;
  totalFrames_ = 0;
  seekPoints_.clear();
  window_.clear();
  head_ = 0;
  windowStart_ = 0;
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
  independentPackets_ = IsPlainPcm(parameters->codec_id);
  pcmFrameBytes_ = 0;
  if (independentPackets_) {
    int bits = av_get_bits_per_sample(parameters->codec_id);
    pcmFrameBytes_ = bits > 0 && bits % 8 == 0 ? bits / 8 * channels_ : 0;
    if (pcmFrameBytes_ <= 0) independentPackets_ = false;
  }
  historyFrames_ = std::clamp<size_t>(kHistoryFloats / static_cast<size_t>(channels_), 256, 65536);
  window_.assign(static_cast<size_t>(channels_), {});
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
    // 34 bytes per channel hold 64 frames; a shorter block decodes to nothing.
    return int64_t{packet->size} / (34 * int64_t{channels_}) * 64;
  }
  return -1;
}

// Reads every packet once: counts the frames a full decode delivers (by the
// packet sizes where the decoder's output follows from them, otherwise by
// decoding) and notes where decoding may start.
bool DecodingStream::Scan() {
  totalFrames_ = 0;
  seekPoints_.clear();
  int64_t lastPoint = 0;
  bool counted = true;
  for (;;) {
    int read = av_read_frame(format_, packet_);
    if (read == AVERROR_EOF) break;
    if (read < 0) return false;
    if (packet_->stream_index != streamIndex_) {
      av_packet_unref(packet_);
      continue;
    }
    if (seekPoints_.empty()) {
      if (packet_->pos < 0) {
        av_packet_unref(packet_);
        return false;
      }
      seekPoints_.push_back({0, packet_->pos});
    } else if (independentPackets_ && packet_->pos >= 0 &&
               totalFrames_ - lastPoint >= kSeekPointSpacing) {
      seekPoints_.push_back({totalFrames_, packet_->pos});
      lastPoint = totalFrames_;
    }
    int64_t frames = FramesInPacket(packet_);
    if (frames >= 0) {
      totalFrames_ += frames;
      av_packet_unref(packet_);
      continue;
    }
    counted = false;
    // A packet the decoder rejects delivers nothing, here as in a read.
    int sent = avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
    if (sent < 0) continue;
    while (avcodec_receive_frame(codec_, frame_) == 0) {
      totalFrames_ += frame_->nb_samples;
      av_frame_unref(frame_);
    }
  }
  if (!counted && avcodec_send_packet(codec_, nullptr) >= 0) {
    while (avcodec_receive_frame(codec_, frame_) == 0) {
      totalFrames_ += frame_->nb_samples;
      av_frame_unref(frame_);
    }
  }
  if (seekPoints_.empty()) {
    // No packet: nothing to decode, every read is silence.
    totalFrames_ = 0;
    return true;
  }
  return SeekTo(seekPoints_.front());
}

bool DecodingStream::SeekTo(const SeekPoint& point) {
  ++seekCount_;
  if (av_seek_frame(format_, streamIndex_, point.position, AVSEEK_FLAG_BYTE) < 0) return false;
  // A fresh decoder: whatever state the previous one carried is gone, so
  // decoding from the first packet repeats the straight decode exactly.
  if (!OpenCodec()) return false;
  for (auto& channel : window_) channel.clear();
  head_ = 0;
  windowStart_ = point.frame;
  return true;
}

void DecodingStream::DropBefore(int64_t frame) {
  if (frame <= windowStart_) return;
  size_t drop = static_cast<size_t>(std::min<int64_t>(frame - windowStart_, WindowSize()));
  head_ += drop;
  windowStart_ += static_cast<int64_t>(drop);
  if (head_ >= 4096 && head_ >= WindowSize()) {
    for (auto& channel : window_) channel.erase(channel.begin(), channel.begin() + head_);
    head_ = 0;
  }
}

void DecodingStream::Append(const AVFrame* frame) {
  int count = frame->nb_samples;
  if (count <= 0) return;
  AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
  bool planar = av_sample_fmt_is_planar(format);
  int frameChannels = frame->ch_layout.nb_channels;
  AVSampleFormat packed = av_get_packed_sample_fmt(format);
  for (int c = 0; c < channels_; ++c) {
    std::vector<float>& channel = window_[static_cast<size_t>(c)];
    size_t start = channel.size();
    channel.resize(start + static_cast<size_t>(count), 0.0f);
    if (c >= frameChannels) continue;  // a channel the decoder did not deliver stays silent
    float* out = channel.data() + start;
    int bytes = av_get_bytes_per_sample(packed);
    const uint8_t* source = planar ? frame->extended_data[c] : frame->extended_data[0] + c * bytes;
    int stride = planar ? 1 : frameChannels;
    switch (packed) {
      case AV_SAMPLE_FMT_U8: Convert<uint8_t>(source, stride, count, out); break;
      case AV_SAMPLE_FMT_S16: Convert<int16_t>(source, stride, count, out); break;
      case AV_SAMPLE_FMT_S32: Convert<int32_t>(source, stride, count, out); break;
      case AV_SAMPLE_FMT_S64: Convert<int64_t>(source, stride, count, out); break;
      case AV_SAMPLE_FMT_FLT: Convert<float>(source, stride, count, out); break;
      case AV_SAMPLE_FMT_DBL: Convert<double>(source, stride, count, out); break;
      default: break;
    }
  }
}

int DecodingStream::DecodeMore() {
  while (!decoderEnded_) {
    int received = avcodec_receive_frame(codec_, frame_);
    if (received == 0) {
      Append(frame_);
      av_frame_unref(frame_);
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
  bool sought = false;
  while (done < count && format_) {
    int64_t current = position + done;
    if (current >= totalFrames_) break;
    bool before = current < windowStart_;
    bool farAhead = current > WindowEnd() + kForwardDecodeLimit;
    if (before || (farAhead && independentPackets_ && !sought)) {
      // The last seek point at or before the frame; a stream that carries
      // decoder state starts over from its first packet.
      auto point = std::upper_bound(seekPoints_.begin(), seekPoints_.end(), current,
                                    [](int64_t frame, const SeekPoint& p) { return frame < p.frame; });
      if (point == seekPoints_.begin()) break;
      if (!SeekTo(independentPackets_ ? *std::prev(point) : seekPoints_.front())) return false;
      sought = true;
      continue;
    }
    if (current >= WindowEnd()) {
      DropBefore(current - static_cast<int64_t>(historyFrames_));
      int step = DecodeMore();
      if (step < 0) return false;
      if (step == 0) break;
      continue;
    }
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(
        {int64_t{count - done}, WindowEnd() - current, totalFrames_ - current}));
    size_t offset = head_ + static_cast<size_t>(current - windowStart_);
    for (int c = 0; c < channels_; ++c) {
      if (out[c]) std::memcpy(out[c] + done, window_[static_cast<size_t>(c)].data() + offset, n * sizeof(float));
    }
    done += n;
  }
  if (done < count) {
    for (int c = 0; c < channels_; ++c) {
      if (out[c]) std::fill(out[c] + done, out[c] + count, 0.0f);
    }
  }
  return true;
}

}  // namespace Bellwort::internal
