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

// One row per type. Writers store most types in lower case and some in
// upper case ('GSM ', 'MAC3'); the name is the one they store.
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
    Codec("ulaw", Coding::MuLaw),
    Codec("alaw", Coding::ALaw),
    Codec("ima4", Coding::Ima4),
    Codec("GSM ", Coding::Gsm610),
    Codec("MAC3", Coding::Mace3),
    Codec("MAC6", Coding::Mace6),
    Codec("G722", Coding::G722),
    Codec("QDM2", Coding::Qdm2),
    Codec("QDMC", Coding::Qdmc),
    Codec("Qclp", Coding::Qcelp),
    Codec("G726", Coding::G726),
    Codec("SDX2", Coding::Sdx2),
    Codec("ADP4", Coding::ImaWs),
    Codec("DWVW", Coding::Dwvw),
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
