// The choice of packet decoder for a stream: the project's own decoders by
// compression type first, FFmpeg's for the rest.
#include "decoder/packet_decoder.h"

#include "decoder/native_decoders.h"

namespace Sonolith::decoder {

std::unique_ptr<PacketDecoder> MakePacketDecoder(const StreamFormat& format) {
  if (auto own = MakeNativePacketDecoder(format)) return own;
  return MakeFfmpegPacketDecoder(format);
}

}  // namespace Sonolith::decoder
