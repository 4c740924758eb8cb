#include "aiff/container_scan.h"

#include <algorithm>

#include "aiff/bytes.h"

namespace aiff {
namespace {

// The bytes of the sound chunk's header after the chunk header: the data
// offset and the block size.
constexpr uint64_t kSoundFieldBytes = 8;
// The legacy walk's offsets are 32-bit: a header starts below 4 GiB.
constexpr uint64_t kLegacyHeaderLimit = uint64_t{UINT32_MAX};

// Reads up to want bytes at position, as far as reach (an end position)
// allows; the bytes that arrived, 0 when the read fails.
size_t ReadWithin(BufferedReader& reader, uint64_t position, uint64_t reach, uint8_t* out,
                  size_t want) {
  if (position >= reach) return 0;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(want, reach - position));
  const int64_t got = reader.Read(position, out, count);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

}  // namespace

std::optional<CommonChunk> ContainerScan::Common() const {
  if (!comm) return std::nullopt;
  return ParseCommonChunk(commBytes, commHeld, IsAifc());
}

ContainerScan ScanContainer(BufferedReader& reader, uint64_t fileSize, const ScanRules& rules) {
  ContainerScan scan;
  scan.fileSize = fileSize;
  uint8_t form[12];
  scan.headerRead = reader.Read(0, form, sizeof form) == int64_t{sizeof form};
  if (scan.headerRead) {
    scan.formId = BE32(form) == FourCC("FORM");
    scan.formType = BE32(form + 8);
  }
  scan.formEnd = FormEnd(scan.headerRead ? BE32(form + 4) : 0, fileSize);
  // The readers that stay inside the FORM serve nothing else: no walk.
  if (!rules.pastForm && !scan.IsAiffForm()) return scan;

  const uint64_t formEnd = scan.formEnd;
  // A header is walked while a byte follows it inside the FORM; the legacy
  // walk goes on wherever the file holds a whole header below 4 GiB.
  const uint64_t bound = rules.pastForm ? std::min(fileSize, kLegacyHeaderLimit + kChunkHeaderBytes)
                                        : (formEnd > 0 ? formEnd - 1 : 0);
  // Where the bytes read at a kept chunk may lie.
  auto reachOf = [&](const ChunkPlace& place) {
    return rules.pastForm ? fileSize : place.DataPosition() + place.bytes;
  };
  auto place = [&](const ChunkHeader& header, uint64_t end) {
    ChunkPlace p;
    p.position = header.position;
    p.sizeField = header.size;
    p.bytes =
        rules.pastForm ? header.size : std::max(end, header.DataPosition()) - header.DataPosition();
    return p;
  };
  scan.walk = WalkChunks(
      reader, kFirstChunkPosition, bound, kChunkHeaderBytes,
      [&](const ChunkHeader& header, const uint8_t*) {
        const uint64_t dataEnd = std::min(header.DataPosition() + header.size, formEnd);
        if (header.id == FourCC("COMM") && !scan.comm) {
          scan.comm = place(header, dataEnd);
          scan.commHeld = ReadWithin(reader, header.DataPosition(), reachOf(*scan.comm),
                                     scan.commBytes, sizeof scan.commBytes);
        } else if (header.id == FourCC("SSND") && !scan.sound) {
          scan.sound = place(header, SoundChunkEnd(header.position, header.size, formEnd));
          uint8_t fields[kSoundFieldBytes];
          scan.soundFieldsRead = ReadWithin(reader, header.DataPosition(), reachOf(*scan.sound),
                                            fields, sizeof fields) == sizeof fields;
          if (scan.soundFieldsRead) {
            scan.soundOffset = BE32(fields);
            scan.data = LocateSoundData(header.position, header.size, scan.soundOffset, formEnd);
          }
          // Nothing follows a sound chunk that runs to the FORM's end.
          if (!rules.pastForm && SoundChunkIsLast(header.position, header.size, formEnd))
            return false;
        } else if (rules.chan && header.id == FourCC("CHAN") && !scan.chan) {
          scan.chan = place(header, dataEnd);
        } else if (rules.codecSetup && header.id == FourCC("wave") && !scan.codecSetup) {
          scan.codecSetup = place(header, dataEnd);
        }
        return !(scan.comm && scan.sound && (scan.chan || !rules.chan) &&
                 (scan.codecSetup || !rules.codecSetup));
      });
  return scan;
}

}  // namespace aiff
