/*
 * Opens one audio file through either of two decoding libraries and hands back a source that
 * yields interleaved floats, or the text of why it could not. Both openers take their descriptor
 * from OpenRegularFile and refuse anything the library does not read as AIFF. The libsndfile
 * source passes reads straight through, whereas the FFmpeg source pulls packets and frames on
 * demand into a sample buffer and serves reads from that. The FFmpeg source has to be opened
 * successfully before it is read, because opening fixes the channel count and builds the decoder.
 */
#include "peers.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "ffmpeg/ffmpeg_handles.h"
#include "safe_open.h"
#include "sniff.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace sonolith_host {

namespace {

namespace ff = Sonolith::ffmpeg;

// ---------------------------------------------------------------- libsndfile

class SndfileSource : public FrameSource {
 public:
  // Takes ownership of an already open handle; the destructor closes it, so the caller must not.
  SndfileSource(SNDFILE* file, int channels) : file_(file), channels_(channels) {}
  ~SndfileSource() override { sf_close(file_); }
  int channels() const override { return channels_; }
  int64_t Read(float* interleaved, int64_t frames) override {
    sf_count_t n = sf_readf_float(file_, interleaved, frames);
    // Zero frames can mean the end of the file or a failure, and the handle's error state tells
    // them apart. A short but non-zero read is returned as it is, so an error behind it shows on
    // the next call.
    if (n < 0 || (n == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
      error_ = sf_strerror(file_);
      return -1;
    }
    return n;
  }

 private:
  SNDFILE* file_;
  int channels_;
};

// ---------------------------------------------------------------- FFmpeg

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// FFmpeg's input through a descriptor the tool opened itself.
int ReadDescriptor(void* opaque, uint8_t* buffer, int size) {
  // The opaque pointer is the address of the owner's descriptor field, so that field has to stay
  // where it is for as long as the I/O context can call back.
  const int fd = *static_cast<int*>(opaque);
  for (;;) {
    const ssize_t n = read(fd, buffer, static_cast<size_t>(size));
    // A signal that interrupts the read before any byte arrives is no error, so the read is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    // FFmpeg expects its own end-of-file code from a read callback, not the zero that read
    // returns.
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
  }
}

int64_t SeekDescriptor(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // FFmpeg asks for the file's size through the seek callback; the answer comes from fstat, and
  // the read position does not move.
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  // AVSEEK_FORCE is a hint of FFmpeg's own that lseek would not understand, so it is masked off
  // and SEEK_SET, SEEK_CUR or SEEK_END remains.
  const off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// A descriptor the tool opened, closed with its owner.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  // A copy would close the same number twice, the second time perhaps after it had been given to
  // another file.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Decoded samples collect in pending_, and taken_ marks how many of them earlier reads have handed
// out. Read tops the buffer up through DecodeMore, which passes each decoded frame to Convert.
class FfmpegSource : public FrameSource {
 public:
  // Opens the file's first audio stream and its decoder; false with error_.
  bool Open(const std::string& path, PeerOpen& open) {
    // Read as AIFF/AIFF-C only, whatever else the bytes might also be.
    const AVInputFormat* aiff = av_find_input_format("aiff");
    if (!aiff) return Fail("this FFmpeg has no AIFF demuxer");
    const OpenedFile file = OpenRegularFile(path);
    if (file.fd < 0) {
      open.outOfResources = IsResourceError(file.error);
      return Fail(file.why);
    }
    // From here the member owns the descriptor, so every later failure return leaves the closing
    // to the destructor.
    input_.fd = file.fd;
    constexpr int kBufferSize = 1 << 15;
    io_ = ff::NewIoContext(kBufferSize, &input_.fd, ReadDescriptor, SeekDescriptor);
    AVFormatContext* format = io_ ? avformat_alloc_context() : nullptr;
    if (!format) {
      open.outOfResources = true;
      return Fail("out of memory");
    }
    format->pb = io_.get();
    // Tells libavformat that the I/O context belongs to the caller, so closing the demuxer leaves
    // it alone and io_ releases it.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // avformat_open_input frees the context when it fails.
    int r = avformat_open_input(&format, path.c_str(), aiff, nullptr);
    format_.reset(format);
    if (r < 0) {
      open.outOfResources = r == AVERROR(ENOMEM);
      return Fail(AvErrorText(r));
    }
    r = avformat_find_stream_info(format_.get(), nullptr);
    if (r < 0) return Fail(AvErrorText(r));
    stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream_ < 0) return Fail("no audio stream");
    const AVStream* stream = format_->streams[stream_];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) return Fail("no decoder for the codec");
    codec_.reset(avcodec_alloc_context3(decoder));
    if (!codec_) return Fail("out of memory");
    r = avcodec_parameters_to_context(codec_.get(), stream->codecpar);
    if (r >= 0) r = avcodec_open2(codec_.get(), decoder, nullptr);
    if (r < 0) return Fail(AvErrorText(r));
    channels_ = codec_->ch_layout.nb_channels;
    if (channels_ <= 0) return Fail("no channels");
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet_ || !frame_) return Fail("out of memory");
    open.sampleRate = codec_->sample_rate;
    // The duration counts ticks of the stream's time base and is rescaled to frames: 2000 ticks of
    // 1/1000 s at 48000 Hz give 96000. Without a usable duration, reportedFrames stays at -1.
    if (stream->duration != AV_NOPTS_VALUE && stream->time_base.num > 0 &&
        codec_->sample_rate > 0) {
      open.reportedFrames =
          av_rescale_q(stream->duration, stream->time_base, AVRational{1, codec_->sample_rate});
    }
    return true;
  }

  int channels() const override { return channels_; }

  int64_t Read(float* interleaved, int64_t frames) override {
    // Counts single samples, not frames: 1024 stereo frames are 2048 floats.
    const size_t want = static_cast<size_t>(frames) * channels_;
    // taken_ never passes the buffer's size, so the unsigned subtraction cannot wrap. One pass may
    // add nothing, as for an empty frame, hence the loop.
    while (pending_.size() - taken_ < want && !ended_) {
      if (!DecodeMore()) ended_ = true;  // error_ tells why; what was decoded still counts
    }
    const size_t n = std::min(want, pending_.size() - taken_);
    if (n > 0) std::memcpy(interleaved, pending_.data() + taken_, n * sizeof(float));
    taken_ += n;
    if (taken_ == pending_.size()) {
      pending_.clear();
      taken_ = 0;
    } else if (taken_ > (1u << 16)) {
      // Dropping the used front moves the remaining samples down, so it waits until more than
      // 65536 have been taken instead of happening on each read.
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(taken_));
      taken_ = 0;
    }
    // Divides evenly, since the buffer grows and is consumed in whole frames. A decoding failure
    // shows here as a short count with error_ set, not as -1.
    return static_cast<int64_t>(n / channels_);
  }

 private:
  bool Fail(const std::string& text) {
    error_ = text;
    return false;
  }

  // A packet the decoder rejects is skipped, as the ffmpeg command skips it:
  // the first such error is kept as a warning. Too many in a row end the read.
  bool DecodeError(int r) {
    if (warning_.empty()) warning_ = "decoding: " + AvErrorText(r);
    // The count restarts with each frame decoded, so scattered bad packets are tolerated; the
    // 1000th error in a row returns false.
    return ++errorsInARow_ < 1000;
  }

  // Decodes the next frame into pending_; sets ended_ at the end.
  bool DecodeMore() {
    for (;;) {
      // The decoder is drained before it is fed: one packet may hold several frames, and a new
      // packet is read only once the decoder answers EAGAIN.
      int r = avcodec_receive_frame(codec_.get(), frame_.get());
      if (r >= 0) {
        errorsInARow_ = 0;
        // The result is kept in a variable so that the frame is released whether or not the
        // conversion worked.
        const bool converted = Convert();
        av_frame_unref(frame_.get());
        return converted;
      }
      if (r == AVERROR_EOF) {
        ended_ = true;
        return true;
      }
      if (r != AVERROR(EAGAIN)) {
        if (!DecodeError(r)) return Fail(AvErrorText(r));
        continue;
      }
      // After the flush there is no more input to give, so a decoder still asking for some is
      // treated as finished.
      if (flushed_) {
        ended_ = true;
        return true;
      }
      r = av_read_frame(format_.get(), packet_.get());
      if (r == AVERROR_EOF) {
        flushed_ = true;
        // A null packet switches the decoder to draining: frames it held back still come out, then
        // it reports end of file.
        avcodec_send_packet(codec_.get(), nullptr);
        continue;
      }
      if (r < 0) return Fail(AvErrorText(r));
      if (packet_->stream_index == stream_) {
        r = avcodec_send_packet(codec_.get(), packet_.get());
        av_packet_unref(packet_.get());
        if (r < 0 && r != AVERROR(EAGAIN) && !DecodeError(r)) return Fail(AvErrorText(r));
      } else {
        av_packet_unref(packet_.get());
      }
    }
  }

  // Appends the decoded frame's samples to pending_ as interleaved floats,
  // through libswresample as FFmpeg's own tools convert them.
  bool Convert() {
    if (frame_->ch_layout.nb_channels != channels_) return Fail("the channel count changes");
    // The converter is set up from the first frame, and later frames must keep that sample format.
    // Layout and rate are the same on both sides, so only the format and the interleaving change.
    if (format_of_conversion_ < 0) {
      format_of_conversion_ = frame_->format;
      SwrContext* convert = nullptr;
      int r = swr_alloc_set_opts2(
          &convert, &frame_->ch_layout, AV_SAMPLE_FMT_FLT, frame_->sample_rate, &frame_->ch_layout,
          static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0, nullptr);
      convert_.reset(convert);
      if (r >= 0) r = swr_init(convert_.get());
      if (r < 0) {
        // libswresample takes at most 64 channels; past that the same
        // conversions are done here, sample by sample.
        convert_.reset();
        if (!CanConvertDirectly(static_cast<AVSampleFormat>(frame_->format))) {
          return Fail("sample conversion: " + AvErrorText(r));
        }
      }
    } else if (frame_->format != format_of_conversion_) {
      return Fail("the sample format changes");
    }
    const int n = frame_->nb_samples;
    if (n <= 0) return true;
    // The frame goes behind the samples not yet read. Its address is taken after the resize, which
    // may move the buffer.
    const size_t base = pending_.size();
    pending_.resize(base + static_cast<size_t>(n) * channels_);
    if (!convert_) {
      ConvertDirectly(pending_.data() + base);
      return true;
    }
    auto* out = reinterpret_cast<uint8_t*>(pending_.data() + base);
    const int got =
        swr_convert(convert_.get(), &out, n, const_cast<const uint8_t**>(frame_->extended_data), n);
    if (got < 0) return Fail("sample conversion: " + AvErrorText(got));
    // Cuts off the room that the converter did not fill, so that no zeros pass for audio.
    pending_.resize(base + static_cast<size_t>(got) * channels_);
    return true;
  }

  // Planar formats are judged by their packed counterpart, since ConvertDirectly handles both
  // layouts.
  static bool CanConvertDirectly(AVSampleFormat format) {
    switch (av_get_packed_sample_fmt(format)) {
      case AV_SAMPLE_FMT_U8:
      case AV_SAMPLE_FMT_S16:
      case AV_SAMPLE_FMT_S32:
      case AV_SAMPLE_FMT_FLT:
      case AV_SAMPLE_FMT_DBL: return true;
      default: return false;
    }
  }

  // The frame's samples as interleaved floats, by libswresample's own formulas.
  void ConvertDirectly(float* out) const {
    const auto format = static_cast<AVSampleFormat>(frame_->format);
    const bool planar = av_sample_fmt_is_planar(format);
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    const size_t n = static_cast<size_t>(frame_->nb_samples);
    for (int c = 0; c < channels_; ++c) {
      const uint8_t* plane = frame_->extended_data[planar ? c : 0];
      for (size_t i = 0; i < n; ++i) {
        // Planar data has one plane per channel, packed data has all channels in plane 0. For
        // stereo, frame 3 of channel 1 is element 3 of its own plane, or element 7 when packed.
        const size_t k = planar ? i : i * static_cast<size_t>(channels_) + static_cast<size_t>(c);
        float v = 0;
        if (packed == AV_SAMPLE_FMT_U8) {
          // Unsigned bytes are centred on 128: 0 becomes -1.0, 128 becomes 0 and 255 becomes
          // 0.9921875.
          v = static_cast<float>(static_cast<int>(plane[k]) - 0x80) * (1.0f / (1 << 7));
        } else if (packed == AV_SAMPLE_FMT_S16) {
          int16_t x;
          std::memcpy(&x, plane + 2 * k, 2);
          v = static_cast<float>(x) * (1.0f / (1 << 15));
        } else if (packed == AV_SAMPLE_FMT_S32) {
          int32_t x;
          std::memcpy(&x, plane + 4 * k, 4);
          // The shift is unsigned because 2^31 does not fit a signed int. A float holds 24
          // significant bits, so large values are rounded.
          v = static_cast<float>(x) * (1.0f / (1u << 31));
        } else if (packed == AV_SAMPLE_FMT_FLT) {
          std::memcpy(&v, plane + 4 * k, 4);
        } else {
          double x;
          std::memcpy(&x, plane + 8 * k, 8);
          v = static_cast<float>(x);
        }
        out[i * static_cast<size_t>(channels_) + static_cast<size_t>(c)] = v;
      }
    }
  }

  // Released in the reverse order: the demuxer before its input, which is
  // the tool's own.
  Descriptor input_;
  ff::IoContextHandle io_;
  ff::FormatContextHandle format_;
  ff::CodecContextHandle codec_;
  ff::PacketHandle packet_;
  ff::FrameHandle frame_;
  ff::ResamplerHandle convert_;
  int format_of_conversion_ = -1;
  int stream_ = -1;
  int channels_ = 0;
  bool flushed_ = false;
  bool ended_ = false;
  std::vector<float> pending_;
  size_t taken_ = 0;
  int errorsInARow_ = 0;
};

}  // namespace

PeerOpen OpenWithLibsndfile(const std::string& path) {
  PeerOpen open;
  SF_INFO info{};
  SNDFILE* file;
  const OpenedFile opened = OpenRegularFile(path);
  if (opened.fd < 0) {
    open.error = opened.why;
    open.outOfResources = IsResourceError(opened.error);
    return open;
  }
  {
    // libsndfile keeps the error of a failed open in one variable for the
    // whole process: the open and the reading of its text go together.
    static std::mutex openMutex;
    std::lock_guard lock(openMutex);
    // libsndfile closes the descriptor with the file, or at once when the open fails.
    file = sf_open_fd(opened.fd, SFM_READ, &info, SF_TRUE);
    if (!file) {
      open.error = sf_strerror(nullptr);
      return open;
    }
  }
  // The format word also carries the sample encoding and byte order; the mask leaves the container
  // type alone to compare.
  if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_AIFF) {
    // It reads the file, but not as AIFF/AIFF-C: nothing to compare an AIFF reader with.
    open.error = NotAiffText(info.format & SF_FORMAT_TYPEMASK);
    // No source owns the handle yet, so the refusals from here to the hand-over close it
    // themselves.
    sf_close(file);
    return open;
  }
  if (info.channels <= 0) {
    sf_close(file);
    open.error = "no channels";
    return open;
  }
  open.reportedFrames = info.frames;
  open.sampleRate = info.samplerate;
  open.source = std::make_unique<SndfileSource>(file, info.channels);
  return open;
}

PeerOpen OpenWithFfmpeg(const std::string& path) {
  PeerOpen open;
  auto source = std::make_unique<FfmpegSource>();
  if (!source->Open(path, open)) {
    // The text is copied out because the source is destroyed on return.
    open.error = source->error();
    open.reportedFrames = -1;
    return open;
  }
  open.source = std::move(source);
  return open;
}

// Failures still reach the caller, since they are taken from return codes and not from the log.
void QuietFfmpeg() { av_log_set_level(AV_LOG_QUIET); }

}  // namespace sonolith_host
