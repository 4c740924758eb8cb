#include "aiff/common_chunk.h"

#include <cstring>

#include "aiff/bytes.h"

namespace aiff {

std::optional<CommonChunk> ParseCommonChunk(const uint8_t* data, size_t size, bool compressed) {
  if (data == nullptr || size < kCommonChunkBytes) return std::nullopt;
  CommonChunk comm;
  comm.channels = BE16Signed(data);
  comm.frames = BE32(data + 2);
  comm.sampleSize = BE16Signed(data + 6);
  std::memcpy(comm.rate, data + 8, sizeof comm.rate);
  if (compressed && size >= kCompressedCommonChunkBytes) {
    comm.compressionType = BE32(data + kCompressionTypeOffset);
    comm.hasCompressionType = true;
  }
  return comm;
}

uint32_t FoldCompressionType(uint32_t type) {
  uint32_t folded = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const uint32_t c = (type >> shift) & 0xFF;
    folded = folded << 8 | (c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  }
  return folded;
}

}  // namespace aiff
