#include "decoder/native_decoders.h"

#include "aiff/compression_type.h"
#include "decoder/g711_decoder.h"
#include "decoder/gsm610_decoder.h"
#include "decoder/ima4_decoder.h"
#include "decoder/mace_decoder.h"
#include "decoder/pcm_decoder.h"

namespace Sonolith::decoder {

std::unique_ptr<PacketDecoder> MakeNativePacketDecoder(const StreamFormat& format) {
  if (format.channels < 1) return nullptr;
  const aiff::CompressionForm* row = aiff::FindCompression(format.compression, true);
  if (row == nullptr) return nullptr;
  switch (row->coding) {
    case aiff::Coding::Ima4: return MakeIma4Decoder(format.channels);
    case aiff::Coding::MuLaw: return MakeG711Decoder(G711Law::Mu, format.channels);
    case aiff::Coding::ALaw: return MakeG711Decoder(G711Law::A, format.channels);
    case aiff::Coding::Gsm610: return MakeGsm610Decoder(format.channels);
    case aiff::Coding::Mace3: return MakeMaceDecoder(MaceRatio::ThreeToOne, format.channels);
    case aiff::Coding::Mace6: return MakeMaceDecoder(MaceRatio::SixToOne, format.channels);
    case aiff::Coding::Pcm:
      if (auto encoding = PcmEncodingFor(format.compression, format.bitsPerSample))
        return MakePcmDecoder(*encoding, format.channels);
      return nullptr;
    default: return nullptr;
  }
}

}  // namespace Sonolith::decoder
