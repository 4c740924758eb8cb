#include "decoder/decoding_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "decoder/file_facts.h"
#include "decoder/ffmpeg_library.h"
#include "decoder/ffmpeg_log.h"
#include "decoder/packet_decoder.h"
#include "decoder/packet_reader.h"
#include "decoder/packet_strategy.h"
#include "decoder/source_strategy.h"
#include "decoder/unit_strategy.h"

namespace Sonolith::decoder {
namespace {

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

namespace {
int64_t ModifiedNs(const struct stat& status) {
  return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}
}  // namespace

bool OpenedFile::Changed() const {
  struct stat status;
  return ::fstat(fd, &status) != 0 || status.st_size != sizeAtOpen ||
         ModifiedNs(status) != modifiedAtOpen;
}

bool OpenedFile::IsAsOpened(const struct stat& status) const {
  return static_cast<uint64_t>(status.st_dev) == device &&
         static_cast<uint64_t>(status.st_ino) == inode && status.st_size == sizeAtOpen &&
         ModifiedNs(status) == modifiedAtOpen;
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
  const Codec* codec = nullptr;
  std::optional<aiff::StoredSampleForm> pcm;
  std::optional<std::vector<uint8_t>> chan;
  std::unique_ptr<DecodingStrategy> strategy;
};

DecodingStream::DecodingStream() = default;
DecodingStream::~DecodingStream() { Close(); }

void DecodingStream::Close() noexcept {
  FfmpegScope scope;
  open_.reset();
}

int DecodingStream::fd() const { return open_ ? open_->file.fd : -1; }
bool DecodingStream::Changed() const { return open_ && open_->file.Changed(); }
bool DecodingStream::HoldsAsOpened(const struct stat& status) const {
  return open_ && open_->file.IsAsOpened(status);
}
int DecodingStream::channels() const { return open_ ? open_->channels : 0; }
double DecodingStream::sampleRate() const { return open_ ? open_->sampleRate : 0; }
uint32_t DecodingStream::compression() const { return open_ ? open_->compression : 0; }
const std::optional<std::vector<uint8_t>>& DecodingStream::chan() const {
  static const std::optional<std::vector<uint8_t>> kNone;
  return open_ ? open_->chan : kNone;
}
const Codec* DecodingStream::codec() const { return open_ ? open_->codec : nullptr; }
const std::optional<aiff::StoredSampleForm>& DecodingStream::storedForm() const {
  static const std::optional<aiff::StoredSampleForm> kNone;
  return open_ ? open_->pcm : kNone;
}
const AVChannelLayout& DecodingStream::channelLayout() const {
  return open_ ? open_->strategy->channelLayout() : kNoLayout;
}
DecodingCosts DecodingStream::costs() const {
  return open_ ? open_->strategy->costs() : DecodingCosts{};
}

namespace {

// The strategy of a codec that FFmpeg decodes, once FFmpeg is loaded: units
// of constant size or packets, as its row says.
std::unique_ptr<DecodingStrategy> FfmpegStrategy(const OpenedFile& file, const FileFacts& facts,
                                                 StreamFormat format, int64_t dataStart,
                                                 int64_t dataBytes) {
  ffmpeg::ParametersHandle parameters = MakeParameters(facts);
  if (!parameters) return nullptr;
  const Codec& codec = *facts.codec;
  if (codec.strategy == Strategy::Units) {
    format.parameters = parameters.get();
    return UnitStrategy::Make(file, format, dataStart, dataBytes, facts.commFrames);
  }
  const bool oneBlock = codec.strategy == Strategy::Blocks;
  return PacketStrategy::Make(
      file, PacketReader::Make(file.fd, dataStart, dataBytes, std::move(parameters), oneBlock),
      facts.channels);
}

// The strategy the facts' codec row names: the project's own frame source
// (DWVW); units of constant size read by position, decoded by the row's
// decoder, ours or FFmpeg's; or FFmpeg's decoder fed with the packets its
// demuxer would cut from the located data. BadFile when it does not serve
// the stream. Only a row that FFmpeg decodes loads FFmpeg; where it cannot be
// loaded, such a file is refused with UnhandledCompression.
HostResult StrategyFor(const OpenedFile& file, const FileFacts& facts,
                       std::unique_ptr<DecodingStrategy>& strategy) {
  const Codec& codec = *facts.codec;
  if (codec.strategy == Strategy::Source) {
    strategy = SourceStrategy::Make(file, facts);
    return strategy ? HostResult::Ok : HostResult::BadFile;
  }
  StreamFormat format;
  format.compression = facts.compression;
  format.channels = facts.channels;
  format.sampleRate = WholeHertz(facts);
  format.bitsPerSample = facts.bitsPerSample;
  format.codec = &codec;
  format.pcm = facts.pcm;
  const auto dataStart = static_cast<int64_t>(facts.data.start);
  const auto dataBytes = static_cast<int64_t>(facts.data.bytes);
  if (!codec.ServedByFfmpeg()) {
    strategy = UnitStrategy::Make(file, format, dataStart, dataBytes, facts.commFrames);
    return strategy ? HostResult::Ok : HostResult::BadFile;
  }
  if (!LoadFfmpeg()) return HostResult::UnhandledCompression;
  strategy = FfmpegStrategy(file, facts, format, dataStart, dataBytes);
  return strategy ? HostResult::Ok : HostResult::BadFile;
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
  opened->file = OpenedFile{fd, status.st_size, ModifiedNs(status),
                            static_cast<uint64_t>(status.st_dev),
                            static_cast<uint64_t>(status.st_ino)};
  // Every fact of the file comes from the one scan of its container.
  std::optional<FileFacts> facts = ReadFileFacts(fd, static_cast<uint64_t>(status.st_size));
  if (!facts) return HostResult::BadFile;
  const HostResult served = StrategyFor(opened->file, *facts, opened->strategy);
  if (served != HostResult::Ok) return served;
  opened->channels = facts->channels;
  opened->sampleRate = facts->sampleRate;
  opened->compression = facts->compression;
  opened->codec = facts->codec;
  opened->pcm = facts->pcm;
  opened->chan = std::move(facts->chan);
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
  // Decoder state of one file and bytes of another make samples of neither:
  // a file rewritten in place since it was opened is not read, and nothing
  // is written (one status call per read).
  if (Changed()) return open_->file.Failure();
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
