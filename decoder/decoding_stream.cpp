#include "decoder/decoding_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "decoder/demuxer.h"
#include "decoder/ffmpeg_log.h"
#include "decoder/packet_decoder.h"
#include "decoder/packet_strategy.h"
#include "decoder/source_strategy.h"
#include "decoder/unit_strategy.h"

namespace Sonolith::decoder {
namespace {

uint32_t BigEndianTag(uint32_t codecTag) {
  return ((codecTag & 0xFF) << 24) | ((codecTag & 0xFF00) << 8) | ((codecTag >> 8) & 0xFF00) |
         (codecTag >> 24);
}

const AVChannelLayout kNoLayout{};

// A descriptor that is closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool OpenedFile::Shrank() const {
  struct stat status;
  return ::fstat(fd, &status) != 0 || status.st_size < sizeAtOpen;
}

HostResult OpenedFile::Failure() const {
  return Shrank() ? HostResult::ReadError : HostResult::BadFile;
}

// The descriptor is declared first, so that the strategy that reads through
// it is given up before it is closed.
struct DecodingStream::OpenFile {
  explicit OpenFile(int fd) : descriptor(fd) {}
  Descriptor descriptor;
  OpenedFile file;
  int channels = 0;
  double sampleRate = 0;
  uint32_t compression = 0;
  std::unique_ptr<DecodingStrategy> strategy;
};

DecodingStream::DecodingStream() = default;
DecodingStream::~DecodingStream() { Close(); }

void DecodingStream::Close() noexcept {
  FfmpegScope scope;
  open_.reset();
}

int DecodingStream::fd() const { return open_ ? open_->file.fd : -1; }
int DecodingStream::channels() const { return open_ ? open_->channels : 0; }
double DecodingStream::sampleRate() const { return open_ ? open_->sampleRate : 0; }
uint32_t DecodingStream::compression() const { return open_ ? open_->compression : 0; }
AVCodecID DecodingStream::codecId() const {
  return open_ ? open_->strategy->codecId() : AV_CODEC_ID_NONE;
}
const AVChannelLayout& DecodingStream::channelLayout() const {
  return open_ ? open_->strategy->channelLayout() : kNoLayout;
}
int64_t DecodingStream::restartCount() const {
  return open_ ? open_->strategy->costs().restarts : 0;
}
int64_t DecodingStream::skippedUnits() const {
  return open_ ? open_->strategy->costs().skippedUnits : 0;
}
DecodingCosts DecodingStream::costs() const {
  return open_ ? open_->strategy->costs() : DecodingCosts{};
}

namespace {

// The strategy for a file that FFmpeg's demuxer opened, with the stream's
// channels, rate and compression type; null (BadFile) when the file has no
// audio stream, no channels, no positive rate, or no decoder.
std::unique_ptr<DecodingStrategy> DemuxedStrategy(const OpenedFile& file,
                                                  std::unique_ptr<Demuxer> demuxer, int& channels,
                                                  double& sampleRate, uint32_t& compression) {
  if (demuxer->streamIndex() < 0) return nullptr;
  AVCodecParameters* parameters = demuxer->parameters();
  channels = parameters->ch_layout.nb_channels;
  // FFmpeg's AIFF demuxer takes "sowt" for 16-bit samples whatever the sample
  // size; 8-, 24- and 32-bit little-endian samples would decode as noise.
  // The stored size decides, as it does in the in-process readers; the
  // demuxer cuts its packets by the corrected block size.
  if (parameters->codec_id == AV_CODEC_ID_PCM_S16LE &&
      parameters->codec_tag == MKTAG('s', 'o', 'w', 't') && channels > 0) {
    AVCodecID stored = AV_CODEC_ID_NONE;
    switch (parameters->bits_per_coded_sample) {
      case 8: stored = AV_CODEC_ID_PCM_S8; break;
      case 24: stored = AV_CODEC_ID_PCM_S24LE; break;
      case 32: stored = AV_CODEC_ID_PCM_S32LE; break;
      default: break;
    }
    if (stored != AV_CODEC_ID_NONE) {
      parameters->codec_id = stored;
      parameters->block_align = parameters->bits_per_coded_sample / 8 * channels;
    }
  }
  sampleRate = parameters->sample_rate;
  compression = parameters->codec_tag != 0 ? BigEndianTag(parameters->codec_tag)
                                           : MKBETAG('N', 'O', 'N', 'E');
  if (channels <= 0 || parameters->sample_rate <= 0) return nullptr;
  int64_t firstPacket = -1;
  if (!demuxer->FindFirstPacket(firstPacket)) return nullptr;
  StreamFormat format;
  format.compression = compression;
  format.channels = channels;
  format.sampleRate = parameters->sample_rate;
  format.bitsPerSample = parameters->bits_per_coded_sample;
  format.parameters = parameters;
  if (auto units = UnitStrategy::Make(file, demuxer, format, firstPacket)) return units;
  return PacketStrategy::Make(file, std::move(demuxer), channels, firstPacket);
}

}  // namespace

HostResult DecodingStream::Open(const std::string& utf8Path) {
  Close();
  FfmpegScope scope;
  // A path with a zero byte names no file; the rest of it must not be opened
  // in its place.
  if (utf8Path.empty() || utf8Path.find('\0') != std::string::npos) return HostResult::FileNotFound;
  // Opening without blocking keeps a FIFO from waiting for a writer; the
  // checks below then run on what was opened, whatever the path names now.
  const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return (errno == ENOENT || errno == ENOTDIR) ? HostResult::FileNotFound : HostResult::BadFile;
  std::unique_ptr<OpenFile> opened;
  try {
    opened = std::make_unique<OpenFile>(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  struct stat status;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return HostResult::BadFile;
  }
  opened->file = OpenedFile{fd, status.st_size};
  if (std::unique_ptr<Demuxer> demuxer = Demuxer::Open(fd, status.st_size)) {
    opened->strategy = DemuxedStrategy(opened->file, std::move(demuxer), opened->channels,
                                       opened->sampleRate, opened->compression);
  } else if (auto source = SourceStrategy::Make(opened->file)) {
    // FFmpeg's demuxer refused the file: one of the project's own sources
    // serves it.
    opened->channels = source->channels();
    opened->sampleRate = source->sampleRate();
    opened->compression = source->compression();
    opened->strategy = std::move(source);
  }
  if (!opened->strategy) return HostResult::BadFile;
  open_ = std::move(opened);
  return HostResult::Ok;
}

int64_t DecodingStream::CountFrames() {
  if (!open_) return -1;
  FfmpegScope scope;
  return open_->strategy->CountFrames();
}

HostResult DecodingStream::Read(int64_t position, uint32_t count, float* const* out) {
  FfmpegScope scope;
  uint32_t done = 0;
  const int64_t total = CountFrames();
  if (total < 0) return open_ ? open_->file.Failure() : HostResult::InvalidRequest;
  if (position < total && count > 0) {
    done = static_cast<uint32_t>(std::min<int64_t>(count, total - position));
    HostResult result = open_->strategy->Read(position, done, out);
    if (result != HostResult::Ok) return result;
  }
  if (done < count) {
    for (int c = 0; c < open_->channels; ++c) {
      if (out[c]) std::fill(out[c] + done, out[c] + count, 0.0f);
    }
  }
  return HostResult::Ok;
}

}  // namespace Sonolith::decoder
