/*
 * Turns a codec row into a display name and into the byte size of one unit. TextOf prefers the
 * row's own literal and falls back to the stored PCM form. UnitBytes scales the row's byte count
 * by channels or sample width, or hands the setup chunk to the row's own function.
 */
#include "decoder/codec_table.h"

#include <algorithm>
#include <climits>

#include "aiff/bytes.h"

namespace Sonolith::decoder {
namespace {

// The @0 is filled from CodecText::bits; literals that spell out their width go with bits 0.
constexpr const char* kIntegerBE = "$$$/Bellwort/Codec/IntegerBE=@0-bit Integer (Big-Endian)";
constexpr const char* kIntegerLE = "$$$/Bellwort/Codec/IntegerLE=@0-bit Integer (Little-Endian)";
constexpr const char* kUnsigned8 =
    "$$$/Bellwort/Codec/Unsigned8=8-bit Unsigned Integer (Offset Binary)";
constexpr const char* kFloat32BE =
    "$$$/Bellwort/Codec/Float32BE=32-bit Floating Point (IEEE) (Big-Endian)";
constexpr const char* kFloat32LE =
    "$$$/Bellwort/Codec/Float32LE=32-bit Floating Point (IEEE) (Little-Endian)";
constexpr const char* kFloat64BE =
    "$$$/Bellwort/Codec/Float64BE=64-bit Floating Point (IEEE) (Big-Endian)";
constexpr const char* kFloat64LE =
    "$$$/Bellwort/Codec/Float64LE=64-bit Floating Point (IEEE) (Little-Endian)";
constexpr const char* kUnknown = "$$$/Bellwort/Codec/Unknown=Unknown Codec";

CodecText PcmText(const aiff::StoredSampleForm& form) {
  const bool big = form.bigEndian;
  const int bytes = form.bytesPerSample;
  switch (form.number) {
    case aiff::StoredNumber::SignedInteger:
      // One byte has no byte order: it is named as a big-endian integer.
      if (bytes == 1) return {kIntegerBE, 8};
      // The width is that of the stored bytes, so a 20-bit sample kept in 3 bytes is named 24-bit.
      if (bytes >= 2 && bytes <= 4) return {big ? kIntegerBE : kIntegerLE, bytes * 8};
      return {kUnknown, 0};
    case aiff::StoredNumber::UnsignedInteger: return {bytes == 1 ? kUnsigned8 : kUnknown, 0};
    case aiff::StoredNumber::Float:
      if (bytes == 4) return {big ? kFloat32BE : kFloat32LE, 0};
      if (bytes == 8) return {big ? kFloat64BE : kFloat64LE, 0};
      return {kUnknown, 0};
  }
  return {kUnknown, 0};
}

}  // namespace

int QdesignBlockBytes(const std::vector<uint8_t>& setup) {
  // Bytes 44 to 47 exist only from size 48 on. Clamping before the cast keeps a value such as
  // 0xFFFFFFFF from turning negative.
  return setup.size() >= 48 ? static_cast<int>(std::min<uint32_t>(aiff::BE32(&setup[44]), INT_MAX))
                            : 0;
}

int QcelpBlockBytes(const std::vector<uint8_t>& setup) {
  // The size test must come first, as an empty setup has no byte 24.
  return setup.size() >= 25 && setup[24] == 'H' ? 17 : 35;
}

int UnitGeometry::UnitBytes(int channels, int sampleBytes,
                            const std::vector<uint8_t>& setup) const {
  switch (per) {
    case Per::Channel: return bytes * channels;
    case Per::Unit: return bytes;
    // Three channels of 3-byte samples give 9 bytes, one PCM frame.
    case Per::Sample: return sampleBytes * channels;
    // Needs a row built with a setup function; the other constructor leaves fromSetup null.
    case Per::Setup: return fromSetup(setup);
    case Per::None: return 0;
  }
  return 0;
}

CodecText TextOf(const Codec& codec, const std::optional<aiff::StoredSampleForm>& pcm) {
  if (codec.text) return {codec.text, 0};
  return pcm ? PcmText(*pcm) : CodecText{kUnknown, 0};
}

}  // namespace Sonolith::decoder
