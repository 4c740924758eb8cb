// The project's own packet decoders, chosen by the AIFF-C compression type:
// uncompressed PCM in every form (through the conversion kernels), mu-law,
// A-law, IMA 4:1 and GSM 6.10 (one channel).
#pragma once

#include <memory>

#include "decoder/packet_decoder.h"

namespace Sonolith::decoder {

// The decoder of ours for format, or null when none of ours decodes its
// compression type (or its channel count is not positive).
std::unique_ptr<PacketDecoder> MakeNativePacketDecoder(const StreamFormat& format);

}  // namespace Sonolith::decoder
