/*
 * Turns interleaved G.711 bytes into one float array per channel by handing a whole run of frames
 * to ConvertPcmToPlanar. The two factories that take a StreamFormat fix the law and go through
 * MakeG711Decoder, whose decoder calls DecodeG711 for each run. Nothing is carried from one call
 * to the next.
 */
#include "decoder/g711_decoder.h"

#include "kernels/pcm_conversion.h"

namespace Sonolith::decoder {

void DecodeG711(G711Law law, const uint8_t* in, int64_t frames, int channels, float* const* out,
                int64_t at) {
  // The casts below would turn a negative count into a huge unsigned one.
  if (frames <= 0 || channels < 1) return;
  ConvertPcmToPlanar(law == G711Law::Mu ? PcmEncoding::MuLaw : PcmEncoding::ALaw, in,
                     static_cast<size_t>(frames), static_cast<uint32_t>(channels), out,
                     static_cast<size_t>(at));
}

namespace {

class G711Decoder final : public PacketDecoder {
 public:
  G711Decoder(G711Law law, int channels) : law_(law), channels_(channels) {}
  int64_t unitBytes() const override { return channels_; }
  int64_t unitFrames() const override { return 1; }
  // Each byte expands by itself, so decoding can start at any frame with no pre-roll and nothing
  // to reset.
  bool independentUnits() const override { return true; }
  int64_t preRollUnits() const override { return 0; }
  void Reset() override {}
  bool Decode(const uint8_t* data, int64_t units, float* const* out) override {
    DecodeG711(law_, data, units, channels_, out, 0);
    return true;
  }

 private:
  G711Law law_;
  int channels_;
};

}  // namespace

std::unique_ptr<PacketDecoder> MakeG711Decoder(G711Law law, int channels) {
  if (channels < 1) return nullptr;
  return std::make_unique<G711Decoder>(law, channels);
}

std::unique_ptr<PacketDecoder> MakeMuLawPacketDecoder(const StreamFormat& format) {
  return MakeG711Decoder(G711Law::Mu, format.channels);
}

std::unique_ptr<PacketDecoder> MakeALawPacketDecoder(const StreamFormat& format) {
  return MakeG711Decoder(G711Law::A, format.channels);
}

}  // namespace Sonolith::decoder
