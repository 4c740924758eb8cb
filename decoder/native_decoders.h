// The choice of packet decoder for a stream by its codec's row: the project's
// own decoders (uncompressed PCM in every form through the conversion
// kernels, mu-law, A-law, IMA 4:1 and GSM 6.10 for one channel), FFmpeg's for
// the rest.
#pragma once

#include <memory>

#include "decoder/packet_decoder.h"

namespace Sonolith::decoder {

// The decoder of ours for format, found by its compression type's row (and,
// where format has none, the stored form that COMM's sample size gives a PCM
// type), or null when none of ours decodes it (or its channel count is not
// positive).
std::unique_ptr<PacketDecoder> MakeNativePacketDecoder(const StreamFormat& format);

}  // namespace Sonolith::decoder
