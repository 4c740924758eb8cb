#include "aiff/compression_type.h"

#include "aiff/bytes.h"
#include "aiff/common_chunk.h"

namespace aiff {
namespace {

constexpr StoredNumber kSigned = StoredNumber::SignedInteger;
constexpr StoredNumber kFloat = StoredNumber::Float;

constexpr CompressionForm Codec(const char (&type)[5], Coding coding) {
  return CompressionForm{FourCC(type), coding, kSigned, true, 0};
}

// One row per type: the plain integers and floats, then the codecs. Writers
// store most types in lower case and some in upper case ('GSM ', 'MAC3');
// the name is the one they store.
constexpr CompressionForm kTable[] = {
    {FourCC("NONE"), Coding::Pcm, kSigned, true, 0},
    {FourCC("twos"), Coding::Pcm, kSigned, true, 0},
    {FourCC("sowt"), Coding::Pcm, kSigned, false, 0},
    {FourCC("in24"), Coding::Pcm, kSigned, true, 24},
    {FourCC("in32"), Coding::Pcm, kSigned, true, 32},
    // Little-endian integers as libsndfile writes them: the sample size
    // decides the width.
    {FourCC("42n1"), Coding::Pcm, kSigned, false, 0},
    {FourCC("23ni"), Coding::Pcm, kSigned, false, 0},
    {FourCC("fl32"), Coding::Pcm, kFloat, true, 32},
    {FourCC("fl64"), Coding::Pcm, kFloat, true, 64},
    {FourCC("raw "), Coding::Pcm, StoredNumber::UnsignedInteger, true, 8},
    // One row per codec, from the codec list.
#define SONOLITH_NO_ROW(...)
#define SONOLITH_CODEC_ROW(coding, type, ...) Codec(type, Coding::coding),
    SONOLITH_CODECS(SONOLITH_NO_ROW, SONOLITH_CODEC_ROW)
#undef SONOLITH_CODEC_ROW
#undef SONOLITH_NO_ROW
};

}  // namespace

const CompressionForm* FindCompression(uint32_t type, bool anyCase) {
  if (type == 0) return &kTable[0];
  for (const CompressionForm& row : kTable) {
    if (row.type == type || (anyCase && SameCompressionTypeAnyCase(row.type, type))) return &row;
  }
  return nullptr;
}

const CompressionForm& UncompressedForm() { return kTable[0]; }

std::optional<StoredSampleForm> StoredFormFor(const CompressionForm& row, int sampleSize) {
  if (row.coding != Coding::Pcm) return std::nullopt;
  int bits = row.fixedBits;
  if (bits == 0) {
    if (sampleSize < 1 || sampleSize > 32) return std::nullopt;
    bits = sampleSize;
  }
  return StoredSampleForm{row.number, row.bigEndian, (bits + 7) / 8};
}

}  // namespace aiff
