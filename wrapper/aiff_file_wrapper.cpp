#include "wrapper/aiff_file_wrapper.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "aiff/utf8_cut.h"
#include "aifffile/aiff_audio_file.h"
#include "fnl/fnl.h"
#include "aiff/extended_rate.h"
#include "qelaccelerate/qelaccelerate.h"
#include "qelcore/qelcore.h"
#include "wrapper/description_texts.h"
#include "wrapper/sample_decoding.h"

namespace Sonolith {
namespace {

constexpr size_t kInfoPathUnits = 2048;
constexpr uint32_t kLayoutCapacity = 32;

HostResult MapOpenResult(AiffOpenResult result) {
  switch (result) {
    case AiffOpenResult::Ok: return HostResult::Ok;
    case AiffOpenResult::FileNotFound: return HostResult::FileNotFound;
    case AiffOpenResult::NotAiff:
    case AiffOpenResult::ChunkWalkFailed: return HostResult::BadFile;
    case AiffOpenResult::BadCommonChunk:
    case AiffOpenResult::BadSoundData: return HostResult::BadChunk;
    case AiffOpenResult::UnsupportedCompression: return HostResult::BadCompression;
    case AiffOpenResult::UnsupportedSampleSize: return HostResult::BadSampleFormat;
    default: return HostResult::InvalidRequest;
  }
}

// A block from the small-block allocator, released when it goes out of scope.
class Block {
 public:
  explicit Block(size_t size)
      : size_(size),
        data_(static_cast<uint8_t*>(qelcore::utility::SmallBlockAllocator::Allocate(size))) {}
  ~Block() { qelcore::utility::SmallBlockAllocator::Dispose(data_, size_); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  uint8_t* data() const { return data_; }

 private:
  size_t size_;
  uint8_t* data_;
};

float* ChannelBuffer(float* const* buffers, int32_t k) {
  float* pointer;
  std::memcpy(&pointer, reinterpret_cast<const unsigned char*>(buffers) + sizeof(float*) * k,
              sizeof pointer);
  return pointer;
}

}  // namespace

AiffFileWrapper::AiffFileWrapper() = default;
AiffFileWrapper::~AiffFileWrapper() = default;

HostResult AiffFileWrapper::OpenPath(const char16_t* path) {
  const qelcore::WString widePath(path);
  // The previous file is closed before the new one opens, whatever the outcome.
  file_.reset();
  AiffOpenResult result = AiffOpenResult::Ok;
  file_ = AiffAudioFile::Open(widePath, true, result);
  if (result == AiffOpenResult::Ok && !file_) return HostResult::InvalidRequest;
  if (result != AiffOpenResult::Ok) file_.reset();
  return MapOpenResult(result);
}

HostResult AiffFileWrapper::Open(const imFileOpenRec8* record) {
  if (record == nullptr) return HostResult::InvalidRequest;
  const char16_t* path = record->path;
  if (path == nullptr) return HostResult::InvalidRequest;
  return OpenPath(path);
}

HostResult AiffFileWrapper::GetInfo(FileLocationRecord* location, imFileInfoRec8* info) {
  if (location == nullptr || info == nullptr) return HostResult::InvalidRequest;
  const char16_t* path = location->path;
  if (path == nullptr) return HostResult::InvalidRequest;
  location->fileReference = -1;
  if (!file_) {
    const HostResult opened = OpenPath(path);
    if (opened != HostResult::Ok) return opened;
  }
  const AiffAudioFile& file = *file_;
  const int32_t channels = file.GetChannelCount();
  if (channels == 0) return HostResult::BadSampleFormat;
  const double sampleRate = file.GetSampleRate();
  // Zero, negative, infinite, not a number or past what 32 bits of hertz
  // state: no sound can be described at such a rate.
  if (!aiff::IsServableRate(sampleRate)) return HostResult::BadSampleRate;

  info->hasAudio = 1;
  info->channels = channels;
  info->sampleRate = static_cast<float>(sampleRate);
  info->sampleType = static_cast<int32_t>(StoredSampleType(file));
  info->duration = file.GetFrameCount();
  const size_t units = std::min(std::char_traits<char16_t>::length(path), kInfoPathUnits);
  unsigned char* field = reinterpret_cast<unsigned char*>(info) + offsetof(imFileInfoRec8, path);
  std::memcpy(field, path, units * sizeof(char16_t));
  if (units < kInfoPathUnits) {
    const char16_t zero = 0;
    std::memcpy(field + units * sizeof(char16_t), &zero, sizeof zero);
  }
  return HostResult::Ok;
}

HostResult AiffFileWrapper::ReadAudio(imImportAudioRec7* record) {
  if (!file_ || record == nullptr) return HostResult::InvalidRequest;
  AiffAudioFile& file = *file_;
  const int64_t position = record->position;
  const uint32_t requested = record->size;
  float* const* buffers = record->buffers;
  // A negative position would address bytes before the sound data.
  if (position < 0) return HostResult::InvalidRequest;

  const int32_t channels = file.GetChannelCount();
  const int32_t bytesPerSample = file.GetBytesPerSample();
  const int64_t frameSize = static_cast<int64_t>(bytesPerSample) * channels;
  if (channels <= 0 || requested == 0) return HostResult::Ok;
  if (buffers == nullptr) return HostResult::InvalidRequest;

  int64_t framesToRead = file.GetFrameCount() - position;
  framesToRead = std::clamp<int64_t>(framesToRead, 0, requested);

  if (framesToRead > 0) {
    // Decodes straight from the stored bytes: big-endian samples are swapped
    // in registers by the conversion kernels, so no swapped copy is made.
    const std::optional<PcmEncoding> encoding = StoredPcmEncoding(file);
    if (!encoding) return HostResult::BadSampleFormat;
    const int64_t bytes = framesToRead * frameSize;
    // ReadSampleBytes refuses this length anyway; refusing first spares a
    // block that can't be used.
    if (bytes > std::numeric_limits<int32_t>::max()) return HostResult::ReadError;
    const size_t blockSize = static_cast<size_t>(bytes);
    Block raw(blockSize);
    std::memset(raw.data(), 0, blockSize);
    if (!file.ReadSampleBytes(position * frameSize, bytes, raw.data()))
      return HostResult::ReadError;

    DecodeStoredFrames(*encoding, raw.data(), static_cast<size_t>(framesToRead), channels, buffers);
  }

  if (framesToRead < requested) {
    const size_t silence = static_cast<size_t>(requested - framesToRead);
    for (int32_t k = 0; k < channels; ++k) {
      float* destination = ChannelBuffer(buffers, k);
      if (destination == nullptr) continue;
      qelaccelerate::utility::Zero(silence, destination + framesToRead);
    }
  }
  return HostResult::Ok;
}

HostResult AiffFileWrapper::OnGetAudioChannelLayout(imGetAudioChannelLayoutRec* record) {
  if (!file_ || record == nullptr) return HostResult::InvalidRequest;
  const qelmediatypes::AudioChannelLayout layout = file_->GetChannelLayout();
  if (layout.empty()) return HostResult::Unsupported;
  // The label array sits unaligned inside the packed record: work on an
  // aligned copy that starts with the record's own contents, so entries the
  // library does not write keep their values.
  ZuAudioChannelLabel labels[kLayoutCapacity];
  unsigned char* field = reinterpret_cast<unsigned char*>(record) +
                         offsetof(imGetAudioChannelLayoutRec, channelLabels);
  std::memcpy(labels, field, sizeof labels);
  uint32_t count = kLayoutCapacity;
  FNL::BEToSDKAudioChannelLayout(layout, count, labels);
  std::memcpy(field, labels, sizeof labels);
  return HostResult::Ok;
}

HostResult AiffFileWrapper::OnAnalysis(imAnalysisRec* record) {
  if (!file_ || record == nullptr) return HostResult::InvalidRequest;
  const AiffAudioFile& file = *file_;
  const qelcore::WString text =
      DescriptionText(file.GetSampleKind(), file.GetBytesPerSample() * 8, file.GetChannelLayout());
  const std::string narrow = qelcore::utility::UTF16toStdString(text);
  const int32_t bufferSize = record->bufferSize;
  char* buffer = record->buffer;
  if (bufferSize > 0 && buffer == nullptr) return HostResult::InvalidRequest;
  aiff::CopyUtf8Cut(narrow, buffer, bufferSize);
  return HostResult::Ok;
}

HostResult AiffFileWrapper::ReadNextAudio(imImportAudioRec7* record) { return ReadAudio(record); }
HostResult AiffFileWrapper::ResetPosition() { return HostResult::Ok; }
HostResult AiffFileWrapper::CloseFile() { return HostResult::Ok; }
HostResult AiffFileWrapper::Release() { return HostResult::Ok; }

}  // namespace Sonolith
