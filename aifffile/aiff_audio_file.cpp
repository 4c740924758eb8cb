#include "aifffile/aiff_audio_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Sonolith {
namespace {

using qelcore::filesupport::File;
using qelcore::filesupport::IPlatformByteStream;
using qelcore::filesupport::StreamError;
using qelmediatypes::AudioChannelDescription;
using qelmediatypes::AudioChannelLayout;

// Chunks read whole at open (COMM and CHAN) are refused above this size.
constexpr uint64_t kMaxChunkDataSize = 65536;

// Core Audio's "use channel descriptions" and "use channel bitmap" layout tags.
constexpr uint32_t kLayoutTagUseDescriptions = 0;
constexpr uint32_t kLayoutTagUseBitmap = 0x10000;

uint32_t BE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

int16_t BE16s(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}

// The 32-bit big-endian field at offset, or 0 when it does not lie wholly
// inside bytes.
uint32_t FieldOrZero(const std::vector<uint8_t>& bytes, uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
  return BE32(bytes.data() + offset);
}

// Core Audio channel label to the speaker-position code; 0 for anything unknown.
uint32_t MapCoreAudioLabel(uint32_t label) {
  if (label >= 1 && label <= 18) {
    static constexpr uint32_t kFirst[18] = {100, 101, 102, 103, 104, 105, 107, 108, 106,
                                            109, 110, 111, 112, 114, 113, 115, 117, 116};
    return kFirst[label - 1];
  }
  if (label >= 33 && label <= 39) {
    static constexpr uint32_t kSecond[7] = {129, 130, 118, 119, 131, 132, 133};
    return kSecond[label - 33];
  }
  if (label >= 200 && label <= 203) return 134 + (label - 200);
  if (label == 301) return 100;
  if (label == 302) return 101;
  return 0;
}

}  // namespace

struct AiffAudioFile::State {
  File file;
  std::unique_ptr<IPlatformByteStream> stream;
  std::vector<ChunkRecord> chunks;
  uint64_t dataStart = 0;
  int64_t dataSize = 0;
  uint32_t formType = 0;
  uint32_t compressionType = 0;
  SampleFormat format;
  int16_t channelCount = 0;
  AudioChannelLayout layout;
  uint32_t frameCount = 0;
  double sampleRate = 0.0;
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
  if (comm->size < (aifc ? 23u : 18u)) return AiffOpenResult::BadCommonChunk;
  std::vector<uint8_t> commData;
  if (!ReadChunkData(FourCC("COMM"), commData)) return AiffOpenResult::BadCommonChunk;

  s.channelCount = BE16s(&commData[0]);
  s.frameCount = BE32(&commData[2]);
  s.format.bitsPerSample = BE16s(&commData[6]);
  s.sampleRate = ExtendedToDouble(&commData[8]);
  // A stored count of 32768 or more reads as negative: no layout or frame
  // size can be built from it.
  if (s.channelCount < 0) return AiffOpenResult::BadCommonChunk;

  if (aifc) {
    s.compressionType = BE32(&commData[18]);
    if ((s.compressionType == FourCC("fl32") || s.compressionType == FourCC("FL32")) &&
        s.format.bitsPerSample < 32) {
      s.format.bitsPerSample = 32;
    }
  }

  // The depth the stored samples really have: "in24" and "in32" force it
  // whatever COMM states, and the frame limit below must use it.
  int32_t storedBits = s.format.bitsPerSample;
  const uint32_t ct = s.compressionType;
  if (aifc && (ct == FourCC("in24") || ct == FourCC("IN24"))) storedBits = 24;
  if (aifc && (ct == FourCC("in32") || ct == FourCC("IN32"))) storedBits = 32;

  // Sound data, needed only when there are frames to read.
  if (s.frameCount != 0 && s.channelCount != 0 && s.format.bitsPerSample != 0) {
    const ChunkRecord* ssnd = FindChunk(FourCC("SSND"));
    if (ssnd == nullptr) return AiffOpenResult::BadSoundData;
    if (ssnd->size < 8) return AiffOpenResult::BadSoundData;
    uint8_t header[8];
    if (!ReadAt(ssnd->position + 8, header, sizeof header)) return AiffOpenResult::BadSoundData;
    const uint32_t offset = BE32(header);
    s.dataStart = ssnd->position + 16 + offset;
    s.dataSize = static_cast<int64_t>(ssnd->size) - 8 - static_cast<int64_t>(offset);
    const int32_t frameBytes = static_cast<int32_t>(s.channelCount) * storedBits / 8;
    if (frameBytes > 0 && s.dataSize >= 0) {
      const int64_t framesHeld = s.dataSize / frameBytes;
      if (framesHeld < static_cast<int64_t>(s.frameCount)) {
        s.frameCount = static_cast<uint32_t>(framesHeld);
      }
    }
  }

  // Compression type to sample kind.
  if (!aifc || ct == 0 || ct == FourCC("NONE")) {
    s.format.kind = SampleKind::BigEndianInteger;
  } else if (ct == FourCC("in24") || ct == FourCC("IN24") || ct == FourCC("in32") ||
             ct == FourCC("IN32")) {
    s.format.kind = SampleKind::BigEndianInteger;
    s.format.bitsPerSample = static_cast<int16_t>(storedBits);
  } else if (ct == FourCC("sowt")) {
    s.format.kind = SampleKind::LittleEndianInteger;
  } else if (ct == FourCC("fl32") || ct == FourCC("FL32")) {
    s.format.kind = SampleKind::Float;
  } else {
    return AiffOpenResult::UnsupportedCompression;
  }

  const int16_t bits = s.format.bitsPerSample;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return AiffOpenResult::UnsupportedSampleSize;
  }
  if (s.format.kind == SampleKind::Float && bits != 32) return AiffOpenResult::UnsupportedSampleSize;

  std::vector<uint8_t> chanData;
  if (ReadChunkData(FourCC("CHAN"), chanData)) {
    s.layout = ParseChannelLayout(chanData, s.channelCount);
  } else {
    s.layout = DefaultLayout(s.channelCount, standardLayouts);
  }
  return AiffOpenResult::Ok;
}

AiffOpenResult AiffAudioFile::WalkChunks() {
  State& s = *state_;
  uint8_t form[12];
  if (!ReadAt(0, form, sizeof form)) return AiffOpenResult::NotAiff;
  const uint32_t formType = BE32(form + 8);
  if (BE32(form) != FourCC("FORM") || (formType != FourCC("AIFF") && formType != FourCC("AIFC"))) {
    return AiffOpenResult::NotAiff;
  }
  s.formType = formType;

  const uint64_t fileSize = s.file.Size();
  const uint64_t formSize = BE32(form + 4);
  uint64_t limit = fileSize;
  if (formSize != 0 && formSize + 8 <= fileSize) limit = formSize + 8;

  // Sizes are clamped to the limit, so every step moves pos forward by at
  // least 8 bytes and the walk ends.
  uint64_t pos = 12;
  while (pos + 8 < limit) {
    uint8_t header[8];
    if (!ReadAt(pos, header, sizeof header)) return AiffOpenResult::ChunkWalkFailed;
    const uint64_t size = std::min<uint64_t>(BE32(header + 4), limit - pos - 8);
    s.chunks.push_back(ChunkRecord{BE32(header), size, pos});
    const uint64_t end = pos + 8 + size;
    pos = end + (end & 1);
  }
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
  return ReadAt(state_->dataStart + static_cast<uint64_t>(position), buffer,
                static_cast<uint32_t>(length));
}

AudioChannelLayout AiffAudioFile::ParseChannelLayout(const std::vector<uint8_t>& chanBytes,
                                                     int32_t channelCount) {
  const size_t channels = channelCount > 0 ? static_cast<size_t>(channelCount) : 0;
  AudioChannelLayout layout(channels);
  const uint32_t tag = FieldOrZero(chanBytes, 0);
  if (tag == kLayoutTagUseDescriptions) {
    const uint64_t described = FieldOrZero(chanBytes, 8);
    const uint64_t n = std::min<uint64_t>(described, channels);
    for (uint64_t i = 0; i < n; ++i) {
      layout[i].label = MapCoreAudioLabel(FieldOrZero(chanBytes, 12 + 20 * i));
    }
  } else if (tag == kLayoutTagUseBitmap) {
    const uint32_t bitmap = FieldOrZero(chanBytes, 4);
    size_t next = 0;
    for (uint32_t bit = 0; bit < 18 && next < channels; ++bit) {
      if (bitmap & (1u << bit)) layout[next++].label = MapCoreAudioLabel(bit + 1);
    }
  }
  return layout;
}

AudioChannelLayout AiffAudioFile::DefaultLayout(int32_t channelCount, bool standardLayouts) {
  const size_t channels = channelCount > 0 ? static_cast<size_t>(channelCount) : 0;
  AudioChannelLayout layout(channels);
  auto fill = [&layout](std::initializer_list<uint32_t> labels) {
    size_t i = 0;
    for (uint32_t label : labels) layout[i++].label = label;
  };
  if (channels == 2) {
    fill({100, 101});
  } else if (standardLayouts && channels == 3) {
    fill({100, 101, 102});
  } else if (standardLayouts && channels == 4) {
    fill({100, 101, 104, 105});
  } else if (standardLayouts && channels == 6) {
    fill({100, 107, 102, 101, 108, 106});
  }
  return layout;
}

double AiffAudioFile::ExtendedToDouble(const uint8_t bytes[10]) {
  const bool negative = (bytes[0] & 0x80) != 0;
  const int exponent = ((bytes[0] & 0x7F) << 8 | bytes[1]) - 16383;
  // The mantissa as a binary fraction whose top bit weighs 1, summed from the
  // top bit down.
  double mantissa = 0.0;
  for (int k = 0; k < 64; ++k) {
    if (bytes[2 + k / 8] & (0x80 >> (k % 8))) mantissa += std::ldexp(1.0, -k);
  }
  double value = mantissa * std::pow(2.0, exponent);
  return negative ? -value : value;
}

int32_t AiffAudioFile::GetChannelCount() const { return state_->channelCount; }
uint32_t AiffAudioFile::GetFrameCount() const { return state_->frameCount; }
double AiffAudioFile::GetSampleRate() const { return state_->sampleRate; }
SampleKind AiffAudioFile::GetSampleKind() const { return state_->format.kind; }
int32_t AiffAudioFile::GetBytesPerSample() const { return state_->format.bitsPerSample / 8; }
SampleFormat AiffAudioFile::GetSampleFormat() const { return state_->format; }
AudioChannelLayout AiffAudioFile::GetChannelLayout() const { return state_->layout; }
const std::vector<ChunkRecord>& AiffAudioFile::GetChunks() const { return state_->chunks; }
uint64_t AiffAudioFile::GetDataStart() const { return state_->dataStart; }
int64_t AiffAudioFile::GetDataSize() const { return state_->dataSize; }

}  // namespace Sonolith
