// The common chunk (COMM) of AIFF and AIFF-C files: its fields, parsed one
// way for every reader. Each reader keeps its own rules on top (the sizes it
// accepts, the compression types it serves, how it converts the rate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace aiff {

// Bytes of COMM data in the AIFF form: channel count (2), sample frame count
// (4), sample size (2) and the 80-bit sample rate (10).
inline constexpr size_t kCommonChunkBytes = 18;
// The AIFF-C form adds the compression type (4)...
inline constexpr size_t kCompressedCommonChunkBytes = kCommonChunkBytes + 4;
// ...and the compression name, of at least its count byte.
inline constexpr size_t kNamedCommonChunkBytes = kCompressedCommonChunkBytes + 1;
// Where the compression type lies in the COMM data.
inline constexpr size_t kCompressionTypeOffset = kCommonChunkBytes;

struct CommonChunk {
  int16_t channels = 0;    // as stored: a count of 32768 or more reads as negative
  uint32_t frames = 0;     // the sample frame count the writer stated
  int16_t sampleSize = 0;  // bits per sample, as stored
  uint8_t rate[10] = {};   // the 80-bit extended rate, for the reader's own conversion
  // The compression type as stored (first character most significant), when
  // it was asked for and the data holds it; 0 otherwise.
  uint32_t compressionType = 0;
  bool hasCompressionType = false;
};

// Parses the COMM data (the bytes after the chunk header), size bytes at data.
// Reads the compression type when compressed is true and the data holds it.
// Returns nullopt when the data is shorter than kCommonChunkBytes.
std::optional<CommonChunk> ParseCommonChunk(const uint8_t* data, size_t size, bool compressed);

// Returns the compression type with its ASCII letters in upper case, so that
// types that differ only in case compare equal.
uint32_t FoldCompressionType(uint32_t type);

// Returns true when a and b are the same compression type whatever the case
// of their letters.
inline bool SameCompressionTypeAnyCase(uint32_t a, uint32_t b) {
  return FoldCompressionType(a) == FoldCompressionType(b);
}

}  // namespace aiff
