#include "decoder/native_decoders.h"

#include "aiff/bytes.h"
#include "aiff/common_chunk.h"
#include "decoder/g711_decoder.h"
#include "decoder/gsm610_decoder.h"
#include "decoder/ima4_decoder.h"
#include "decoder/pcm_decoder.h"

namespace Sonolith::decoder {
namespace {

// Compression types match in either case.
bool IsType(uint32_t compression, const char (&name)[5]) {
  return aiff::SameCompressionTypeAnyCase(compression, aiff::FourCC(name));
}

}  // namespace

std::unique_ptr<PacketDecoder> MakeNativePacketDecoder(const StreamFormat& format) {
  if (format.channels < 1) return nullptr;
  if (IsType(format.compression, "ima4")) return MakeIma4Decoder(format.channels);
  if (IsType(format.compression, "ulaw")) return MakeG711Decoder(G711Law::Mu, format.channels);
  if (IsType(format.compression, "alaw")) return MakeG711Decoder(G711Law::A, format.channels);
  if (IsType(format.compression, "gsm ")) return MakeGsm610Decoder(format.channels);
  if (auto encoding = PcmEncodingFor(format.compression, format.bitsPerSample)) {
    return MakePcmDecoder(*encoding, format.channels);
  }
  return nullptr;
}

}  // namespace Sonolith::decoder
