#include "decoder/pcm_decoder.h"

#include "aiff/bytes.h"
#include "aiff/common_chunk.h"
#include "aiff/sample_type.h"

namespace Sonolith::decoder {
namespace {

using aiff::FourCC;
using Sonolith::PcmEncoding;

class PcmDecoder final : public PacketDecoder {
 public:
  PcmDecoder(PcmEncoding encoding, int channels)
      : encoding_(encoding),
        channels_(static_cast<uint32_t>(channels)),
        frameBytes_(int64_t{Sonolith::PcmSampleBytes(encoding)} * channels) {}

  int64_t unitBytes() const override { return frameBytes_; }
  int64_t unitFrames() const override { return 1; }
  bool independentUnits() const override { return true; }
  int64_t preRollUnits() const override { return 0; }
  void Reset() override {}
  bool Decode(const uint8_t* data, int64_t units, float* const* out) override {
    if (units > 0)
      Sonolith::ConvertPcmToPlanar(encoding_, data, static_cast<size_t>(units), channels_, out, 0);
    return true;
  }

 private:
  PcmEncoding encoding_;
  uint32_t channels_;
  int64_t frameBytes_;
};

}  // namespace

std::optional<PcmEncoding> PcmEncodingFor(uint32_t compression, int bitsPerSample) {
  const uint32_t type = aiff::FoldCompressionType(compression);
  if (type == FourCC("FL32")) return PcmEncoding::Float32BE;
  if (type == FourCC("FL64")) return PcmEncoding::Float64BE;
  if (type == FourCC("RAW ")) return PcmEncoding::UInt8;
  // The integer types name a byte order; the sample size decides the width,
  // 'in24' and '42n1' included, as libsndfile reads them.
  const bool big = type == FourCC("NONE") || type == FourCC("TWOS") || type == FourCC("IN24") ||
                   type == FourCC("IN32");
  const bool little = type == FourCC("SOWT") || type == FourCC("42N1") || type == FourCC("23NI");
  if (!big && !little) return std::nullopt;
  if (bitsPerSample < 1 || bitsPerSample > 32) return std::nullopt;
  return aiff::EncodingOf({aiff::StoredNumber::SignedInteger, big, (bitsPerSample + 7) / 8});
}

std::unique_ptr<PacketDecoder> MakePcmDecoder(PcmEncoding encoding, int channels) {
  if (channels < 1) return nullptr;
  return std::make_unique<PcmDecoder>(encoding, channels);
}

}  // namespace Sonolith::decoder
