#include "legacy/chunk_parser.h"

#include <cmath>
#include <cstring>

#include "transfer/audio_handler.h"
#include "ulm/ulm_file.h"

namespace Sonolith {
namespace {

uint32_t BE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
int16_t BE16(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

// Reads size bytes at offset. Returns the bytes that arrived, or the negative
// read result.
int64_t ReadAt(Ulm::File* file, int64_t offset, uint8_t* buffer, uint32_t size) {
  if (file == nullptr) return 0;
  file->SetFilePointer(offset, 0);
  uint32_t got = 0;
  int32_t r = file->Read(buffer, size, got);
  if (r < 0) return r;
  return got;
}

constexpr int32_t kBadFile = static_cast<int32_t>(HostResult::BadFile);
constexpr int32_t kBadSampleRate = static_cast<int32_t>(HostResult::BadSampleRate);
constexpr int32_t kUnhandledCompression = static_cast<int32_t>(HostResult::UnhandledCompression);
constexpr int32_t kBadSampleFormat = static_cast<int32_t>(HostResult::BadSampleFormat);

}  // namespace

int64_t FindChunk(Ulm::File* file, const char chunkId[4], uint8_t* buffer, uint32_t readSize) {
  uint32_t offset = 12;
  for (;;) {
    int64_t got = ReadAt(file, offset, buffer, readSize);
    if (got < 0) return got;
    if (got < readSize) return 0;
    if (std::memcmp(buffer, chunkId, 4) == 0) return offset;
    uint32_t size = BE32(buffer + 4);
    uint64_t next = uint64_t{offset} + 8 + size + (size & 1);
    // Offsets are 32-bit: a chunk that reaches past 4 GiB would wrap the walk
    // back to an earlier (or the same) place and never end.
    if (next > UINT32_MAX) return 0;
    offset = static_cast<uint32_t>(next);
  }
}

float ExtendedToFloat(const uint8_t bytes[10]) {
  bool negative = (bytes[0] & 0x80) != 0;
  int16_t e = static_cast<int16_t>(((bytes[0] & 0x7F) << 8 | bytes[1]) - 16383);
  // The upper 32 mantissa bits with the integer bit worth 1; the lower 32 bits
  // are not used.
  double m = static_cast<double>(BE32(bytes + 2)) / 2147483648.0;
  double value = m * std::pow(2.0, e);
  if (negative) value *= -1.0;
  return static_cast<float>(value);
}

int32_t ParseAIFFHeader(Ulm::File* file, AudioHandler& handler, float& sampleRate,
                        int32_t& sampleType) {
  uint8_t header[12] = {};
  bool isAiff = false;
  bool isAifc = false;
  if (ReadAt(file, 0, header, 12) == 12) {
    isAiff = std::memcmp(header + 8, "AIFF", 4) == 0;
    isAifc = std::memcmp(header + 8, "AIFC", 4) == 0;
  }

  uint8_t comm[32] = {};
  bool compressionRead = true;
  if (FindChunk(file, "COMM", comm, 32) <= 0) {
    std::memset(comm, 0, sizeof comm);
    if (FindChunk(file, "COMM", comm, 26) <= 0) return kBadFile;
    compressionRead = false;
  }
  uint32_t commSize = BE32(comm + 4);
  if (commSize == 18) {
    // The bytes after an 18-byte chunk belong to whatever follows it.
    std::memset(comm + 26, 0, 4);
    compressionRead = true;
  }

  int16_t channels = BE16(comm + 8);
  uint32_t frames = BE32(comm + 10);
  int16_t sampleBits = BE16(comm + 14);

  handler.totalFrames = frames;
  sampleRate = ExtendedToFloat(comm + 16);
  // A negative count cannot size a frame: refuse it with the zero count.
  if (channels <= 0) return kBadSampleFormat;
  if (sampleRate == 0.0f) return kBadSampleRate;

  // Samples occupy whole bytes, left-justified: 12 bits take 2 bytes.
  handler.bytesPerSample = static_cast<uint32_t>(sampleBits > 0 ? (sampleBits + 7) / 8 : 0);
  handler.SetChannels(static_cast<uint32_t>(channels), static_cast<uint32_t>(channels));

  StoredFormat format = StoredFormat::IntegerBE;
  if (isAifc) {
    // An AIFF-C COMM that ends the file before its compression type: the
    // encoding is unknown, so it is not read as plain samples.
    if (!compressionRead) return kUnhandledCompression;
    const uint8_t* type = comm + 26;
    static const uint8_t kZero[4] = {0, 0, 0, 0};
    if (std::memcmp(type, kZero, 4) == 0 || std::memcmp(type, "NONE", 4) == 0) {
      format = StoredFormat::IntegerBE;
    } else if (std::memcmp(type, "fl32", 4) == 0) {
      handler.bytesPerSample = 4;
      format = StoredFormat::FloatBE;
    } else if (std::memcmp(type, "in24", 4) == 0) {
      handler.bytesPerSample = 3;
      format = StoredFormat::IntegerBE;
    } else if (std::memcmp(type, "sowt", 4) == 0) {
      format = StoredFormat::IntegerLE;
    } else {
      return kUnhandledCompression;
    }
  } else if (!isAiff) {
    return kBadFile;
  }

  HostSampleType type = handler.SetStoredFormat(format);
  sampleType = static_cast<int32_t>(type);
  // No conversion for this sample size: let another reader try.
  if (type == HostSampleType::Other) return kBadSampleFormat;

  // A buffer fill holds at least one whole frame, however wide.
  uint32_t frameBytes = handler.bytesPerSample * handler.channelCount();
  handler.SetRawBufferSize(frameBytes > kLegacyRawBufferBytes ? frameBytes : kLegacyRawBufferBytes);

  uint8_t ssnd[16] = {};
  int64_t at = FindChunk(file, "SSND", ssnd, 16);
  if (at > 0) {
    uint64_t start = static_cast<uint64_t>(at) + 16 + BE32(ssnd + 8);
    // Sound data is addressed with a signed 32-bit offset.
    if (start > INT32_MAX) return kBadFile;
    handler.dataStart = static_cast<int32_t>(start);
    handler.dataEnd = at + 8 + static_cast<int64_t>(BE32(ssnd + 4));
  } else {
    // Without sound data a file can only describe zero frames; otherwise the
    // reads would deliver the container's own bytes as samples.
    if (frames != 0) return kBadFile;
    handler.dataStart = 0;
    handler.dataEnd = 0;
  }
  return 0;
}

}  // namespace Sonolith
