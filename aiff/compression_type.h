// The one table from an AIFF-C compression type to the form of its stored
// sound data: plain integers or floats (their byte order and width), or the
// codec that compresses them (one row per codec of codecs/codec_list.h, which
// the decoder's codec table extends). Every reader takes a type's form from
// here and keeps its own list of the types it serves, a subset of the table.
#pragma once

#include <cstdint>
#include <optional>

#include "aiff/stored_form.h"
#include "codecs/codec_list.h"

namespace aiff {

// What a type's sound data holds: Pcm, integers or floats as the row's
// stored form says, or one of the codecs of codecs/codec_list.h, in its order.
#define SONOLITH_CODING_NAME(coding, ...) coding,
enum class Coding : uint8_t { SONOLITH_CODECS(SONOLITH_CODING_NAME, SONOLITH_CODING_NAME) };
#undef SONOLITH_CODING_NAME

struct CompressionForm {
  uint32_t type = 0;  // the type as writers store it
  Coding coding = Coding::Pcm;
  // For Pcm: how a sample's bytes encode its value, and their byte order.
  StoredNumber number = StoredNumber::SignedInteger;
  bool bigEndian = true;
  // The bits a sample occupies whatever COMM's sample size states ('in24',
  // 'fl32'); 0 where the sample size decides.
  int16_t fixedBits = 0;
};

// Returns the row of type, compared byte for byte, or with anyCase whatever
// the case of its letters ('FL32' finds 'fl32'). Four zero bytes find the
// row of "NONE". Null for a type outside the table.
const CompressionForm* FindCompression(uint32_t type, bool anyCase);

// The row of the AIFF form, whose samples are plain big-endian integers.
const CompressionForm& UncompressedForm();

// Returns the stored form of one sample of a Pcm row for COMM's sample size:
// the row's fixed width, or the fewest whole bytes that hold sampleSize bits
// (the sample in the high bits). nullopt where the width follows a sample
// size outside 1..32, and for rows of a codec.
std::optional<StoredSampleForm> StoredFormFor(const CompressionForm& row, int sampleSize);

}  // namespace aiff
