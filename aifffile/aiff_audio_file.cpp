#include "aifffile/aiff_audio_file.h"

#include "aiff/byte_reader.h"
#include "aiff/channel_layout.h"
#include "aiff/chunk_walk.h"
#include "aiff/common_chunk.h"
#include "aiff/compression_type.h"
#include "aiff/container_scan.h"
#include "aiff/extended_rate.h"
#include "aiff/sound_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace Sonolith {
namespace {

using aiff::BE32;
using qelcore::filesupport::File;
using qelcore::filesupport::IPlatformByteStream;
using qelcore::filesupport::StreamError;
using qelmediatypes::AudioChannelLayout;

// Chunks read whole at open (COMM and CHAN) are refused above this size.
constexpr uint64_t kMaxChunkDataSize = 65536;

// The compression types this reader serves, compared byte for byte: "none"
// is not "NONE", and only "sowt" of its cases is served.
bool IsServedCompressionType(uint32_t type) {
  for (const char* served : {"NONE", "in24", "IN24", "in32", "IN32", "sowt", "fl32", "FL32"}) {
    if (type == aiff::FourCCAt(served)) return true;
  }
  return type == 0;
}

// The kind of samples of a stored form: the file model serves signed integers
// of either byte order and big-endian floats.
SampleKind KindOf(const aiff::StoredSampleForm& form) {
  if (form.number == aiff::StoredNumber::Float) return SampleKind::Float;
  return form.bigEndian ? SampleKind::BigEndianInteger : SampleKind::LittleEndianInteger;
}

// The file's bytes through its stream, for the buffered chunk walk. Reads are
// limited to the size the file had at open, since the stream fails a read that
// comes up short; a file that shrinks since then makes the read fail.
class StreamSource final : public aiff::ByteSource {
 public:
  StreamSource(IPlatformByteStream& stream, uint64_t size) : stream_(stream), size_(size) {}
  int64_t ReadAt(uint64_t position, void* buffer, size_t count) override {
    if (position >= size_) return 0;
    const uint64_t n = std::min<uint64_t>({count, size_ - position, UINT32_MAX});
    try {
      stream_.Seek(position);
      stream_.Read(buffer, static_cast<uint32_t>(n));
    } catch (const StreamError&) {
      return -1;
    }
    return static_cast<int64_t>(n);
  }

 private:
  IPlatformByteStream& stream_;
  uint64_t size_;
};

}  // namespace

struct AiffAudioFile::State {
  File file;
  std::unique_ptr<IPlatformByteStream> stream;
  // The file's stamp when it was opened: a read of a file rewritten since fails.
  qelcore::filesupport::FileStamp stamp;
  std::vector<ChunkRecord> chunks;
  uint64_t dataStart = 0;
  int64_t dataSize = 0;
  uint32_t formType = 0;
  uint32_t compressionType = 0;
  SampleFormat format;
  aiff::StoredSampleForm storedForm;  // the form that format names
  int16_t channelCount = 0;
  AudioChannelLayout layout;
  int64_t frameCount = 0;
  double sampleRate = 0.0;
  aiff::ContainerScan scan;  // the one scan of the container, made at open
};

AiffAudioFile::AiffAudioFile() : state_(std::make_unique<State>()) {}

AiffAudioFile::~AiffAudioFile() {
  // The stream goes before the file object.
  if (state_) state_->stream.reset();
}

std::unique_ptr<AiffAudioFile> AiffAudioFile::Open(const qelcore::WString& path,
                                                   bool standardLayouts, AiffOpenResult& result) {
  // Set first, so that an allocation failure that passes through leaves no Ok.
  result = AiffOpenResult::StreamFailed;
  std::unique_ptr<AiffAudioFile> handle(new AiffAudioFile());
  AiffOpenResult parsed = handle->Parse(path, standardLayouts);
  result = parsed;
  if (parsed != AiffOpenResult::Ok) return nullptr;
  return handle;
}

AiffOpenResult AiffAudioFile::Parse(const qelcore::WString& path, bool standardLayouts) {
  State& s = *state_;
  s.file = File(path, qelcore::filesupport::StorageType::Default);
  if (!s.file.Exists()) return AiffOpenResult::FileNotFound;
  try {
    s.stream = IPlatformByteStream::Create(s.file, 1);
    if (s.stream) s.stamp = s.stream->Stamp();
  } catch (const StreamError&) {
    return AiffOpenResult::StreamFailed;
  }
  if (!s.stream) return AiffOpenResult::StreamFailed;

  AiffOpenResult walked = WalkChunks();
  if (walked != AiffOpenResult::Ok) return walked;

  // Common chunk.
  const bool aifc = s.formType == FourCC("AIFC");
  const ChunkRecord* comm = FindChunk(FourCC("COMM"));
  if (comm == nullptr) return AiffOpenResult::BadCommonChunk;
  // An AIFF-C COMM holds at least the compression name's count byte.
  if (comm->size < (aifc ? aiff::kNamedCommonChunkBytes : aiff::kCommonChunkBytes)) {
    return AiffOpenResult::BadCommonChunk;
  }
  // COMM is read up to its compression name; one larger than a chunk read
  // whole at open is refused, as is one whose bytes do not read.
  const std::optional<aiff::CommonChunk> common = s.scan.Common();
  if (comm->size > kMaxChunkDataSize || !common ||
      s.scan.commHeld < std::min<uint64_t>(comm->size, aiff::kScannedCommBytes)) {
    return AiffOpenResult::BadCommonChunk;
  }

  s.channelCount = common->channels;
  const uint32_t commFrames = common->frames;
  s.format.bitsPerSample = common->sampleSize;
  // A rate that cannot describe sound is left to the adapter, which refuses
  // every such rate as it refuses a rate of 0.
  s.sampleRate = aiff::ExtendedToDouble(common->rate);
  // A stored count of 32768 or more reads as negative: no layout or frame
  // size can be built from it.
  if (s.channelCount < 0) return AiffOpenResult::BadCommonChunk;

  // The compression type's row, for the types this reader serves; the AIFF
  // form's samples are plain big-endian integers.
  const aiff::CompressionForm* row = &aiff::UncompressedForm();
  if (aifc) {
    s.compressionType = common->compressionType;
    row = IsServedCompressionType(s.compressionType)
              ? aiff::FindCompression(s.compressionType, true)
              : nullptr;
    // Floats take at least 32 bits, whatever COMM states.
    if (row != nullptr && row->number == aiff::StoredNumber::Float && s.format.bitsPerSample < 32) {
      s.format.bitsPerSample = 32;
    }
  }

  // The depth the stored samples really have: "in24" and "in32" force it
  // whatever COMM states, and the frame count below must use it.
  const bool forced =
      row != nullptr && row->fixedBits != 0 && row->number != aiff::StoredNumber::Float;
  const int32_t storedBits = forced ? row->fixedBits : s.format.bitsPerSample;

  // Sound data. It must be there when COMM states frames of a describable
  // size; the frame count is then the whole frames it holds, whatever COMM
  // states (aiff/sound_data.h). A file without usable sound data has none.
  const bool soundNeeded = commFrames != 0 && s.channelCount != 0 && s.format.bitsPerSample != 0;
  const ChunkRecord* ssnd = FindChunk(FourCC("SSND"));
  if (ssnd == nullptr && soundNeeded) return AiffOpenResult::BadSoundData;
  if (ssnd != nullptr) {
    if (!s.scan.soundFieldsRead && soundNeeded) return AiffOpenResult::BadSoundData;
    if (s.scan.soundFieldsRead) {
      s.dataStart = s.scan.data.start;
      s.dataSize = static_cast<int64_t>(s.scan.data.bytes);
      s.frameCount = s.scan.data.Frames(static_cast<int64_t>(s.channelCount) * storedBits / 8);
    }
  }

  // Compression type to stored form, and from it the sample kind.
  if (row == nullptr) return AiffOpenResult::UnsupportedCompression;
  if (forced) s.format.bitsPerSample = static_cast<int16_t>(storedBits);
  const int16_t bits = s.format.bitsPerSample;
  const std::optional<aiff::StoredSampleForm> form = aiff::StoredFormFor(*row, bits);
  if (!form || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
    return AiffOpenResult::UnsupportedSampleSize;
  }
  s.storedForm = *form;
  s.format.kind = KindOf(*form);
  if (s.format.kind == SampleKind::Float && bits != 32)
    return AiffOpenResult::UnsupportedSampleSize;

  std::vector<uint8_t> chanData;
  if (ReadChunkData(FourCC("CHAN"), chanData)) {
    // A predefined layout tag names a layout without positions: no labels.
    s.layout = aiff::LayoutFromChan(chanData.data(), chanData.size(), s.channelCount)
                   .value_or(AudioChannelLayout(static_cast<size_t>(s.channelCount)));
  } else {
    s.layout = DefaultLayout(s.channelCount, standardLayouts);
  }
  return AiffOpenResult::Ok;
}

AiffOpenResult AiffAudioFile::WalkChunks() {
  State& s = *state_;
  // The walk stays inside the FORM: a FORM size of 0 (never rewritten), one
  // that claims more than the file holds, or one wrapped past 4 GiB stands
  // for the rest of the file; bytes after a FORM that ends early are never
  // looked at. Headers are recorded while a byte follows them before the
  // FORM's end, and sizes are lowered so that no chunk ends past it; the
  // sound chunk's size is the extent of its data. The scan reads through one
  // buffer window and stops once every chunk that open reads has been met,
  // or at a sound chunk that runs to the end (its size is 0 or wrapped).
  const uint64_t fileSize = s.file.Size();
  StreamSource source(*s.stream, fileSize);
  aiff::BufferedReader reader(source);
  s.scan = aiff::ScanContainer(reader, fileSize, aiff::ScanRules::Form());
  if (!s.scan.headerRead || !s.scan.IsAiffForm()) return AiffOpenResult::NotAiff;
  s.formType = s.scan.formType;
  if (s.scan.walk.end == aiff::WalkEnd::ReadFailed || s.scan.walk.end == aiff::WalkEnd::ShortRead)
    return AiffOpenResult::ChunkWalkFailed;
  // The kept chunks in file order.
  const std::pair<uint32_t, const std::optional<aiff::ChunkPlace>*> kept[] = {
      {FourCC("COMM"), &s.scan.comm},
      {FourCC("SSND"), &s.scan.sound},
      {FourCC("CHAN"), &s.scan.chan}};
  for (const auto& [id, place] : kept) {
    if (*place) s.chunks.push_back(ChunkRecord{id, (*place)->bytes, (*place)->position});
  }
  std::sort(s.chunks.begin(), s.chunks.end(),
            [](const ChunkRecord& a, const ChunkRecord& b) { return a.position < b.position; });
  return AiffOpenResult::Ok;
}

const ChunkRecord* AiffAudioFile::FindChunk(uint32_t id) const {
  for (const ChunkRecord& chunk : state_->chunks) {
    if (chunk.id == id) return &chunk;
  }
  return nullptr;
}

bool AiffAudioFile::ReadChunkData(uint32_t id, std::vector<uint8_t>& bytes) {
  bytes.clear();
  const ChunkRecord* chunk = FindChunk(id);
  if (chunk == nullptr || chunk->size > kMaxChunkDataSize) return false;
  bytes.resize(static_cast<size_t>(chunk->size));
  return ReadAt(chunk->position + 8, bytes.data(), static_cast<uint32_t>(chunk->size));
}

bool AiffAudioFile::ReadAt(uint64_t filePosition, void* buffer, uint32_t count) {
  if (!state_->stream) return false;
  try {
    state_->stream->Seek(filePosition);
    state_->stream->Read(buffer, count);
  } catch (const StreamError&) {
    return false;
  }
  return true;
}

bool AiffAudioFile::ReadSampleBytes(int64_t position, int64_t length, void* buffer) {
  const int64_t dataSize = state_->dataSize;
  if (position < 0 || length < 0) return false;
  // position + length > dataSize, without overflowing.
  if (length > dataSize || position > dataSize - length) return false;
  if (length > std::numeric_limits<int32_t>::max()) return false;
  // Samples of a file rewritten in place since it was opened are not those
  // of the file the host was told about: such a read fails (one status call).
  try {
    if (!state_->stream || state_->stream->Stamp() != state_->stamp) return false;
  } catch (const StreamError&) {
    return false;
  }
  return ReadAt(state_->dataStart + static_cast<uint64_t>(position), buffer,
                static_cast<uint32_t>(length));
}

AudioChannelLayout AiffAudioFile::DefaultLayout(int32_t channelCount, bool standardLayouts) {
  return aiff::DefaultLayout(channelCount, standardLayouts);
}

int32_t AiffAudioFile::GetChannelCount() const { return state_->channelCount; }
int64_t AiffAudioFile::GetFrameCount() const { return state_->frameCount; }
double AiffAudioFile::GetSampleRate() const { return state_->sampleRate; }
SampleKind AiffAudioFile::GetSampleKind() const { return state_->format.kind; }
const aiff::StoredSampleForm& AiffAudioFile::GetStoredForm() const { return state_->storedForm; }
int32_t AiffAudioFile::GetBytesPerSample() const { return state_->format.bitsPerSample / 8; }
AudioChannelLayout AiffAudioFile::GetChannelLayout() const { return state_->layout; }
const std::vector<ChunkRecord>& AiffAudioFile::GetChunks() const { return state_->chunks; }
uint64_t AiffAudioFile::GetDataStart() const { return state_->dataStart; }
int64_t AiffAudioFile::GetDataSize() const { return state_->dataSize; }

}  // namespace Sonolith
