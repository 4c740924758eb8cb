#include "legacy/chunk_parser.h"

#include <algorithm>
#include <cstring>

#include "aiff/byte_reader.h"
#include "aiff/bytes.h"
#include "aiff/chunk_walk.h"
#include "aiff/common_chunk.h"
#include "aiff/compression_type.h"
#include "aiff/container_scan.h"
#include "aiff/extended_rate.h"

#include "transfer/audio_handler.h"
#include "ulm/ulm_file.h"

namespace Sonolith {
namespace {

// The file's bytes at absolute positions, for the buffered walks: one
// positioning (from the start, unless the file already stands there) and one
// read per window. Keeps where the file stands and, when asked to, a copy of
// its last read.
class UlmFileSource final : public aiff::ByteSource {
 public:
  UlmFileSource(Ulm::File* file, bool keepLastRead) : file_(file), keepLastRead_(keepLastRead) {}
  int64_t ReadAt(uint64_t position, void* buffer, size_t count) override {
    if (file_ == nullptr || position > static_cast<uint64_t>(INT64_MAX)) return 0;
    const auto at = static_cast<int64_t>(position);
    if (at != standsAt_) {
      standsAt_ = -1;
      if (file_->SetFilePointer(at, 0) < 0) return 0;
    }
    uint32_t got = 0;
    const int32_t r =
        file_->Read(buffer, static_cast<uint32_t>(std::min<size_t>(count, UINT32_MAX)), got);
    if (r < 0) return r;
    standsAt_ = at + got;
    if (keepLastRead_) {
      lastPosition_ = at;
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      lastRead_.assign(bytes, bytes + got);
    }
    return got;
  }
  // The file has been moved to position (-1: not known) by another call.
  void MovedTo(int64_t position) { standsAt_ = position; }
  int64_t StandsAt() const { return standsAt_; }
  // The last read: its file offset (-1 before any) and bytes.
  int64_t LastPosition() const { return lastPosition_; }
  const std::vector<uint8_t>& LastRead() const { return lastRead_; }

 private:
  Ulm::File* file_;
  bool keepLastRead_;
  int64_t standsAt_ = -1;
  int64_t lastPosition_ = -1;
  std::vector<uint8_t> lastRead_;
};

// The legacy walk: from offset 12, readSize bytes at every chunk header, until
// a read comes up short. The FORM size is not looked at, so chunks past the
// end of the FORM are found too. Offsets are 32-bit: a header must start
// below 4 GiB. A header of eight zero bytes (a zero-filled or sparse region)
// ends the walk without a find.
int64_t FindChunkIn(aiff::BufferedReader& reader, const char chunkId[4], uint8_t* buffer,
                    uint32_t readSize) {
  const uint32_t id = aiff::FourCCAt(chunkId);
  int64_t found = 0;
  const aiff::WalkOutcome outcome =
      aiff::WalkChunks(reader, aiff::kFirstChunkPosition, uint64_t{UINT32_MAX} + readSize, readSize,
                       [&](const aiff::ChunkHeader& header, const uint8_t* bytes) {
                         if (header.id != id) return true;
                         std::memcpy(buffer, bytes, readSize);
                         found = static_cast<int64_t>(header.position);
                         return false;
                       });
  if (outcome.end == aiff::WalkEnd::ReadFailed) return outcome.error;
  return found;
}

// The file's length, or -1 when it cannot be told.
int64_t FileLength(Ulm::File* file) {
  if (file == nullptr) return -1;
  return file->SetFilePointer(0, 2);
}

// The compression types the legacy reader serves, compared byte for byte:
// "FL32" is not "fl32".
bool IsLegacyCompressionType(uint32_t type) {
  using aiff::FourCC;
  return type == 0 || type == FourCC("NONE") || type == FourCC("in24") || type == FourCC("fl32") ||
         type == FourCC("sowt");
}

}  // namespace

int64_t FindChunk(Ulm::File* file, const char chunkId[4], uint8_t* buffer, uint32_t readSize) {
  UlmFileSource source(file, false);
  aiff::BufferedReader reader(source);
  return FindChunkIn(reader, chunkId, buffer, readSize);
}

HostResult ParseAIFFHeader(Ulm::File* file, AudioHandler& handler, float& sampleRate,
                           int32_t& sampleType) {
  LegacyFileHead head;
  return ParseAIFFHeader(file, handler, sampleRate, sampleType, head);
}

namespace {

// The parse proper; source is the file's, through which every read goes.
HostResult Parse(Ulm::File* file, UlmFileSource& source, AudioHandler& handler, float& sampleRate,
                 int32_t& sampleType) {
  aiff::BufferedReader reader(source, kLegacyParseReadBytes);
  // Without the file's length the walk goes on until a read comes up short.
  const int64_t length = FileLength(file);
  source.MovedTo(length);
  const uint64_t fileSize = length >= 0 ? static_cast<uint64_t>(length) : UINT64_MAX;
  const aiff::ContainerScan scan = aiff::ScanContainer(reader, fileSize, aiff::ScanRules::Legacy());
  const bool isAiff = scan.headerRead && scan.IsAiff();
  const bool isAifc = scan.headerRead && scan.IsAifc();

  // The walk reads the AIFF-C form's shortest chunk at the COMM header (the
  // compression type, then an empty name's count byte and pad byte); a COMM
  // of the AIFF form that ends the file holds only its 18 bytes.
  if (!scan.comm || scan.commHeld < aiff::kCommonChunkBytes) return HostResult::BadFile;
  const size_t commRead =
      scan.commHeld >= aiff::kScannedCommBytes ? aiff::kScannedCommBytes : aiff::kCommonChunkBytes;
  const uint32_t commSize = scan.comm->sizeField;
  // The bytes after an 18-byte chunk belong to whatever follows it: such a
  // chunk states no compression type, and its samples are plain. Otherwise the
  // type is whatever the walk read where it stands.
  const size_t held = commSize == aiff::kCommonChunkBytes ? aiff::kCommonChunkBytes : commRead;
  const aiff::CommonChunk common = *aiff::ParseCommonChunk(scan.commBytes, held, isAifc);
  const bool typeKnown = common.hasCompressionType || commSize == aiff::kCommonChunkBytes;

  const int16_t channels = common.channels;
  handler.totalFrames = common.frames;
  const float rate = aiff::ExtendedUpperMantissaToFloat(common.rate);
  // A rate that cannot describe sound (zero, negative, infinite, not a
  // number or past what 32 bits of hertz state) is refused like a rate of 0,
  // and written where a host reads it only when it is 0. Whether it can is
  // judged on its full value, as in every reader; the rate reported is the
  // one from the upper half of the mantissa.
  const bool servableRate = aiff::IsServableRate(common.rate) && rate != 0.0f;
  if (servableRate || rate == 0.0f) sampleRate = rate;
  // A negative count cannot size a frame: refuse it with the zero count.
  if (channels <= 0) return HostResult::BadSampleFormat;
  if (!servableRate) return HostResult::BadSampleRate;

  // Samples occupy whole bytes, left-justified: 12 bits take 2 bytes.
  const int16_t sampleBits = common.sampleSize;
  handler.bytesPerSample = static_cast<uint32_t>(sampleBits > 0 ? (sampleBits + 7) / 8 : 0);
  handler.SetChannels(static_cast<uint32_t>(channels), static_cast<uint32_t>(channels));

  // The compression type's row; the AIFF form's samples are plain big-endian
  // integers.
  const aiff::CompressionForm* row = &aiff::UncompressedForm();
  if (isAifc) {
    // An AIFF-C COMM that ends the file before its compression type: the
    // encoding is unknown, so it is not read as plain samples.
    if (!typeKnown) return HostResult::UnhandledCompression;
    const uint32_t type = common.compressionType;
    if (!IsLegacyCompressionType(type)) return HostResult::UnhandledCompression;
    row = aiff::FindCompression(type, false);
    if (row->fixedBits != 0) handler.bytesPerSample = static_cast<uint32_t>(row->fixedBits / 8);
  } else if (!isAiff) {
    return HostResult::BadFile;
  }

  // The handler converts the row's stored form at COMM's sample size.
  HostSampleType type = handler.SetStoredFormat(aiff::StoredFormFor(*row, sampleBits));
  sampleType = static_cast<int32_t>(type);
  // No conversion for this sample size: let another reader try.
  if (type == HostSampleType::Other) return HostResult::BadSampleFormat;

  // A buffer fill holds at least one whole frame, however wide.
  uint32_t frameBytes = handler.bytesPerSample * handler.channelCount();
  handler.SetRawBufferSize(frameBytes > kLegacyRawBufferBytes ? frameBytes : kLegacyRawBufferBytes);

  if (scan.sound && scan.soundFieldsRead) {
    // The frame count is the whole frames that the sound data holds, whatever
    // COMM states: a writer stopped before it rewrote its header leaves a
    // count below the data, and a file cut short holds fewer frames than its
    // count.
    handler.dataStart = static_cast<int64_t>(scan.data.start);
    handler.dataEnd = static_cast<int64_t>(scan.data.End());
    handler.totalFrames = scan.data.Frames(frameBytes);
  } else {
    // Without sound data a file can only describe zero frames; otherwise the
    // reads would deliver the container's own bytes as samples.
    if (common.frames != 0) return HostResult::BadFile;
    handler.dataStart = 0;
    handler.dataEnd = 0;
    handler.totalFrames = 0;
  }
  return HostResult::Ok;
}

}  // namespace

HostResult ParseAIFFHeader(Ulm::File* file, AudioHandler& handler, float& sampleRate,
                           int32_t& sampleType, LegacyFileHead& head) {
  head = LegacyFileHead();
  UlmFileSource source(file, true);
  const HostResult result = Parse(file, source, handler, sampleRate, sampleType);
  head.fileStandsAt = source.StandsAt();
  if (result != HostResult::Ok) return result;
  // The sound data's first bytes, where the last read holds them: the first
  // fill takes them from here instead of the file.
  const int64_t last = source.LastPosition();
  const std::vector<uint8_t>& bytes = source.LastRead();
  const int64_t start = handler.dataStart;
  if (last >= 0 && start >= last && start - last < static_cast<int64_t>(bytes.size())) {
    head.position = start;
    head.bytes.assign(bytes.begin() + (start - last), bytes.end());
  }
  return HostResult::Ok;
}

}  // namespace Sonolith
