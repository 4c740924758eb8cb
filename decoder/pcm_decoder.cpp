/*
 * Adapts the PCM conversion kernel to the packet decoder interface, with one frame as the unit. No
 * state passes from one Decode call to the next, so decoding can start at any unit. The factories
 * return null for input they cannot serve.
 */
#include "decoder/pcm_decoder.h"

#include "kernels/sample_type.h"

namespace Sonolith::decoder {
namespace {

using Sonolith::PcmEncoding;

class PcmDecoder final : public PacketDecoder {
 public:
  // The product is taken in 64 bits: 3-byte samples in 2 channels give 6 bytes.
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
    // Zero units succeed without touching data or out.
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

std::unique_ptr<PacketDecoder> MakePcmDecoder(PcmEncoding encoding, int channels) {
  // Checked before the constructor's unsigned cast, which would turn -1 into 4294967295.
  if (channels < 1) return nullptr;
  return std::make_unique<PcmDecoder>(encoding, channels);
}

std::unique_ptr<PacketDecoder> MakePcmPacketDecoder(const StreamFormat& format) {
  const std::optional<PcmEncoding> encoding =
      format.pcm ? Sonolith::EncodingOf(*format.pcm) : std::nullopt;
  return encoding ? MakePcmDecoder(*encoding, format.channels) : nullptr;
}

}  // namespace Sonolith::decoder
