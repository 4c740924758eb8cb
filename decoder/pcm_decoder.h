// Uncompressed AIFF and AIFF-C sound data to 32-bit float through the
// project's conversion kernels: every integer and float form, big- and
// little-endian, decoded exactly as libsndfile's sf_read_float decodes it.
#pragma once

#include <cstdint>
#include <memory>

#include "decoder/packet_decoder.h"
#include "kernels/pcm_conversion.h"

namespace Sonolith::decoder {

// A decoder of whole frames (one unit = one frame of channels samples) in
// encoding; channels must be at least 1.
std::unique_ptr<PacketDecoder> MakePcmDecoder(Sonolith::PcmEncoding encoding, int channels);

}  // namespace Sonolith::decoder
