// The decoder's codec table: one row per coding of codecs/codec_list.h,
// holding everything the decoder reader decodes a coding with and says of
// it. The decoding stream picks a row by the compression type's coding
// (aiff/compression_type.h) and does what its fields say; no code below it
// asks which codec a stream holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "aiff/bytes.h"
#include "aiff/compression_type.h"
#include "codecs/codec_list.h"

namespace Sonolith::decoder {

class PacketDecoder;
struct StreamFormat;

// How a stream of a coding is decoded (decoding_strategy.h).
enum class Strategy : uint8_t {
  Units,    // units of constant size read by position (UnitStrategy)
  Packets,  // FFmpeg's packets of as many whole blocks as fit 4096 bytes
  Blocks,   // FFmpeg's packets of one block each
  Source,   // the project's own frame source (NativeSource)
};

// The bytes of a codec's block as its setup chunk ('wave') tells them; 0
// where it cannot be told.
using SetupBlockBytes = int (*)(const std::vector<uint8_t>& setup);
// QDesign: the block size at bytes 44..47 of the setup.
int QdesignBlockBytes(const std::vector<uint8_t>& setup);
// QCELP: 17 bytes at half rate ('H' at byte 24), 35 at full rate, also
// without a setup.
int QcelpBlockBytes(const std::vector<uint8_t>& setup);

// What one unit of a stored stream holds.
struct UnitGeometry {
  enum class Per : uint8_t { Channel, Unit, Sample, Setup, None };
  // The frames one unit decodes to; 0 where the stream is not decoded by
  // units of constant size.
  int64_t frames = 0;
  int bytes = 0;
  Per per = Per::None;
  SetupBlockBytes fromSetup = nullptr;

  constexpr UnitGeometry(int64_t f, int b, Per p) : frames(f), bytes(b), per(p) {}
  constexpr UnitGeometry(int64_t f, SetupBlockBytes setup, Per p)
      : frames(f), per(p), fromSetup(setup) {}

  // The bytes of one unit (FFmpeg's block) of a stream of channels channels
  // whose samples, for PCM, take sampleBytes bytes; 0 where none is told.
  int UnitBytes(int channels, int sampleBytes, const std::vector<uint8_t>& setup) const;
};

// The factory of one of the project's own packet decoders: null when it does
// not serve format.
using NativeFactory = std::unique_ptr<PacketDecoder> (*)(const StreamFormat& format);
std::unique_ptr<PacketDecoder> MakePcmPacketDecoder(const StreamFormat& format);
std::unique_ptr<PacketDecoder> MakeMuLawPacketDecoder(const StreamFormat& format);
std::unique_ptr<PacketDecoder> MakeALawPacketDecoder(const StreamFormat& format);
std::unique_ptr<PacketDecoder> MakeIma4PacketDecoder(const StreamFormat& format);
std::unique_ptr<PacketDecoder> MakeGsm610PacketDecoder(const StreamFormat& format);
std::unique_ptr<PacketDecoder> MakeMace3PacketDecoder(const StreamFormat& format);
std::unique_ptr<PacketDecoder> MakeMace6PacketDecoder(const StreamFormat& format);

struct Codec {
  aiff::Coding coding;
  uint32_t type;  // the compression type as writers store it, big-endian
  UnitGeometry units;
  bool mono;  // only one channel is served
  Strategy strategy;
  // The project's own decoder; null where FFmpeg's decodes the stream.
  NativeFactory native;
  // FFmpeg's codec where FFmpeg decodes the stream; AV_CODEC_ID_NONE where
  // the project decodes it. A stream of a row with a codec here is the only
  // kind that needs FFmpeg.
  AVCodecID ffmpeg;
  int codedBits;  // FFmpeg's bits per coded sample; 0 for COMM's sample size
  // The localization literal naming the coding in a description; null for
  // PCM, which is named by its stored form (PcmText).
  const char* text;
  // How far `sonolith check` lets libsndfile's floats stand from FFmpeg's.
  float checkTolerance;

  bool ServedByFfmpeg() const { return ffmpeg != AV_CODEC_ID_NONE; }
};

namespace codec_table_internal {
#define SONOLITH_CODEC(coding, type, frames, bytes, per, mono, strategy, decoder, ffmpeg, bits, \
                       text, tolerance, reference)                                             \
  Codec{aiff::Coding::coding,                                                                  \
        aiff::FourCC(type),                                                                          \
        UnitGeometry(frames, bytes, UnitGeometry::Per::per),                                   \
        mono != 0,                                                                             \
        Strategy::strategy,                                                                    \
        decoder,                                                                               \
        AV_CODEC_ID_##ffmpeg,                                                                  \
        bits,                                                                                  \
        text,                                                                                  \
        tolerance},
inline constexpr Codec kCodecs[] = {SONOLITH_CODECS(SONOLITH_CODEC, SONOLITH_CODEC)};
#undef SONOLITH_CODEC

constexpr bool InCodingOrder() {
  for (size_t i = 0; i < std::size(kCodecs); ++i) {
    if (static_cast<size_t>(kCodecs[i].coding) != i) return false;
  }
  return true;
}
static_assert(InCodingOrder(), "the rows are indexed by their coding");
}  // namespace codec_table_internal

// The row of coding.
constexpr const Codec& CodecOf(aiff::Coding coding) {
  return codec_table_internal::kCodecs[static_cast<size_t>(coding)];
}

// Every row, in the order of the codings.
constexpr std::span<const Codec> AllCodecs() { return codec_table_internal::kCodecs; }

// How a stream's stored samples are named in a description: a localization
// literal, with bits as its @0 where bits is not 0.
struct CodecText {
  const char* literal;
  int bits;
};
// The name of the codec's stored samples; for PCM, of the stored form pcm
// (integers by width and byte order, 1-byte integers as big-endian ones,
// floats), and the literal of an unknown codec for a form with none.
CodecText TextOf(const Codec& codec, const std::optional<aiff::StoredSampleForm>& pcm);

}  // namespace Sonolith::decoder
