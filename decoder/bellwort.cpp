#include "bellwort/bellwort.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "aiff/bytes.h"
#include "aiff/channel_layout.h"
#include "aiff/utf8_cut.h"
#include "decoder/decoding_stream.h"
#include "fnl/fnl.h"
#include "kernels/sample_type.h"
#include "qelmediatypes/qelmediatypes.h"

namespace Bellwort {
namespace {

constexpr HostResult kOk = HostResult::Ok;
constexpr HostResult kBadFile = HostResult::BadFile;
constexpr HostResult kInvalidRequest = HostResult::InvalidRequest;

constexpr size_t kPathUnits = sizeof(imFileInfoRec8::path) / sizeof(char16_t);

qelcore::WString Ascii(const char* text) {
  return qelcore::utility::AsciiToUTF16(text, std::strlen(text));
}

qelcore::WString Localized(const char* literal) {
  return qelcore::config::Localizer::Get().GetLocalizedString(literal);
}

// The name of the stream's stored samples, localized, as its codec's row
// names them.
qelcore::WString CodecText(const Sonolith::decoder::DecodingStream& stream) {
  const Sonolith::decoder::CodecText text =
      Sonolith::decoder::TextOf(*stream.codec(), stream.storedForm());
  if (text.bits == 0) return Localized(text.literal);
  return qelcore::ZString(text.literal, Ascii(std::to_string(text.bits).c_str()));
}

// The host's code for the stream's stored samples: that of a PCM form, where
// the host has one; Other for a codec.
HostSampleType SampleTypeOf(const Sonolith::decoder::DecodingStream& stream) {
  const std::optional<aiff::StoredSampleForm>& form = stream.storedForm();
  return form ? Sonolith::HostSampleTypeOf(*form) : HostSampleType::Other;
}

// The positions of the predefined Core Audio layouts of one or two channels,
// whose order is fixed: mono, the stereo layouts (stereo, headphones,
// binaural, mid-side and XY read as left and right), matrix stereo (left and
// right total) and 1.0.1 (center and low-frequency effects). The larger
// predefined layouts name their channels' set, not their stored order, so
// they give no positions. nullopt for any other tag or channel count.
std::optional<qelmediatypes::AudioChannelLayout> PredefinedLayout(uint32_t tag, int channels) {
  using L = qelmediatypes::ChannelLabel;
  std::vector<L> labels;
  switch (tag) {
    case (100u << 16) | 1: labels = {L::Center}; break;
    case (101u << 16) | 2:
    case (102u << 16) | 2:
    case (104u << 16) | 2:
    case (105u << 16) | 2:
    case (106u << 16) | 2: labels = {L::Left, L::Right}; break;
    case (103u << 16) | 2: labels = {L::LeftTotal, L::RightTotal}; break;
    case (149u << 16) | 2: labels = {L::Center, L::LowFrequencyEffects}; break;
    default: return std::nullopt;
  }
  if (static_cast<int>(labels.size()) != channels) return std::nullopt;
  qelmediatypes::AudioChannelLayout layout(labels.size());
  for (size_t i = 0; i < labels.size(); ++i) layout[i].label = qelmediatypes::LabelCode(labels[i]);
  return layout;
}

std::string NativePath(const char16_t* path) {
  return qelcore::utility::UTF16toNativePath(qelcore::WString(path));
}

}  // namespace

struct Decoder::Impl {
  Sonolith::decoder::DecodingStream stream;
  bool open = false;
  // The path the open file was opened from.
  std::string openedPath;

  // Gives up the file: the decoder answers as before any open.
  void Close() noexcept {
    open = false;
    openedPath.clear();
    stream.Close();
  }

  // Whether utf8Path still names the file that is open, unchanged since: the
  // same file (device and inode), of the size and modification time it had
  // when it was opened.
  bool StillOpen(const std::string& utf8Path) const {
    if (!open || utf8Path != openedPath) return false;
    // The path's own status answers both: the inode it names now, and that
    // inode's size and time, which are the open file's when it is the same.
    struct stat atPath;
    return ::stat(utf8Path.c_str(), &atPath) == 0 && stream.HoldsAsOpened(atPath);
  }

  // Opens the file at path (the file system's bytes). A file that is open
  // already from the same path, unchanged, is kept as it is (a host opens a
  // file and then asks for its info by path): its header is scanned once.
  HostResult OpenPath(const std::string& path) {
    if (StillOpen(path)) return kOk;
    Close();
    HostResult result = stream.Open(path);
    if (result != HostResult::Ok) return result;
    open = true;
    openedPath = path;
    return kOk;
  }

  // The file's own layout: the CHAN chunk's positions in file order where it
  // gives them by descriptions or bitmap; for a predefined layout tag of one
  // or two channels its fixed positions, otherwise none; without CHAN the
  // file model's defaults.
  qelmediatypes::AudioChannelLayout Layout() const {
    const int channels = stream.channels();
    const std::optional<std::vector<uint8_t>>& chan = stream.chan();
    if (!chan) return aiff::DefaultLayout(channels, true);
    if (auto positions = aiff::LayoutFromChan(chan->data(), chan->size(), channels))
      return *positions;
    const uint32_t tag = chan->size() >= 4 ? aiff::BE32(chan->data()) : 0;
    return PredefinedLayout(tag, channels)
        .value_or(qelmediatypes::AudioChannelLayout(static_cast<size_t>(channels)));
  }
};

// FFmpeg needs no global start-up: both calls only count, in any order.
namespace {
std::atomic<int32_t> startCount{0};
}
HostResult Initialize() {
  startCount.fetch_add(1, std::memory_order_relaxed);
  return kOk;
}
HostResult Terminate() {
  int32_t count = startCount.load(std::memory_order_relaxed);
  while (count > 0 && !startCount.compare_exchange_weak(count, count - 1)) {
  }
  return kOk;
}

Decoder::Decoder() : impl_(std::make_unique<Impl>()) {}
Decoder::~Decoder() = default;

HostResult Decoder::Open(const imFileOpenRec8* record) {
  if (record == nullptr) return kInvalidRequest;
  const char16_t* path = record->path;
  if (path == nullptr) return kInvalidRequest;
  return impl_->OpenPath(NativePath(path));
}

HostResult Decoder::Open(const qelcore::WString& path, imFileInfoRec8* info) {
  if (info == nullptr) return kInvalidRequest;
  HostResult result = impl_->OpenPath(qelcore::utility::UTF16toNativePath(path));
  if (result != kOk) return result;
  Sonolith::decoder::DecodingStream& stream = impl_->stream;
  const int64_t frames = stream.CountFrames();
  if (frames < 0) {
    impl_->Close();
    return kBadFile;
  }
  info->hasAudio = 1;
  info->channels = stream.channels();
  info->sampleRate = static_cast<float>(stream.sampleRate());
  info->sampleType = static_cast<int32_t>(SampleTypeOf(stream));
  info->duration = frames;
  size_t units = std::min(path.size(), kPathUnits);
  unsigned char* field = reinterpret_cast<unsigned char*>(info) + offsetof(imFileInfoRec8, path);
  std::memcpy(field, path.data(), units * sizeof(char16_t));
  if (units < kPathUnits) std::memset(field + units * sizeof(char16_t), 0, sizeof(char16_t));
  return kOk;
}

HostResult Decoder::ReadAudio(imImportAudioRec7* record) {
  if (record == nullptr || !impl_->open) return kInvalidRequest;
  int64_t position = record->position;
  uint32_t size = record->size;
  float** buffers = record->buffers;
  if (position < 0) return kInvalidRequest;
  if (size == 0) return kOk;
  if (buffers == nullptr) return kInvalidRequest;
  std::vector<float*> out(static_cast<size_t>(impl_->stream.channels()));
  std::memcpy(out.data(), buffers, out.size() * sizeof(float*));
  return impl_->stream.Read(position, size, out.data());
}

HostResult Decoder::OnGetAudioChannelLayout(imGetAudioChannelLayoutRec* record) {
  if (record == nullptr || !impl_->open) return kInvalidRequest;
  qelmediatypes::AudioChannelLayout layout = impl_->Layout();
  uint32_t count = sizeof(imGetAudioChannelLayoutRec::channelLabels) / sizeof(ZuAudioChannelLabel);
  auto* labels =
      reinterpret_cast<ZuAudioChannelLabel*>(reinterpret_cast<unsigned char*>(record) +
                                             offsetof(imGetAudioChannelLayoutRec, channelLabels));
  FNL::BEToSDKAudioChannelLayout(layout, count, labels);
  return kOk;
}

HostResult Decoder::OnAnalysis(imAnalysisRec* record) {
  if (record == nullptr || !impl_->open) return kInvalidRequest;
  int32_t size = record->bufferSize;
  char* buffer = record->buffer;
  if (size <= 0) return kOk;
  if (buffer == nullptr) return kInvalidRequest;
  qelcore::WString text = qelcore::ZString(
      "$$$/Bellwort/Description=Audio IFF @0^n@1", CodecText(impl_->stream),
      qelmediatypes::AudioChannelLayoutDescription(impl_->Layout()));
  std::string narrow = qelcore::utility::UTF16toStdString(text);
  aiff::CopyUtf8Cut(narrow, buffer, size);
  return kOk;
}

HostResult Decoder::GetInfo(FileLocationRecord* location, imFileInfoRec8* info) {
  if (location == nullptr || info == nullptr) return kInvalidRequest;
  const char16_t* path = location->path;
  // Without a path there is nothing to open.
  if (path == nullptr) return kInvalidRequest;
  return Open(qelcore::WString(path), info);
}

HostResult Decoder::ReadNextAudio(imImportAudioRec7* record) { return ReadAudio(record); }
HostResult Decoder::ResetPosition() { return kOk; }
HostResult Decoder::CloseFile() { return kOk; }
HostResult Decoder::Release() { return kOk; }

}  // namespace Bellwort
