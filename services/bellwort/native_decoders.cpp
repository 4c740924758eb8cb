#include "bellwort/native_decoders.h"

#include <cctype>

#include "bellwort/g711_decoder.h"
#include "bellwort/gsm610_decoder.h"
#include "bellwort/ima4_decoder.h"
#include "bellwort/pcm_decoder.h"

namespace Bellwort::internal {
namespace {

bool IsType(uint32_t compression, const char (&name)[5]) {
  for (int i = 0; i < 4; ++i) {
    int stored = static_cast<int>((compression >> (24 - 8 * i)) & 0xFF);
    if (std::tolower(stored) != name[i]) return false;
  }
  return true;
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

}  // namespace Bellwort::internal
