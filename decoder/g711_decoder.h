// G.711 mu-law and A-law samples to 32-bit float, the way FFmpeg's pcm_mulaw
// and pcm_alaw decoders do it: each byte expands to a 16-bit value, which is
// then scaled by 1/32768. The expansion is the conversion table's FromMuLaw
// and FromALaw slots (kernels/pcm_conversion.h).
#pragma once

#include <cstdint>
#include <memory>

#include "decoder/packet_decoder.h"

namespace Sonolith::decoder {

enum class G711Law { Mu, A };

// Decodes frames interleaved frames of channels bytes each from in into
// out[c] + at for every channel c whose pointer is not null.
void DecodeG711(G711Law law, const uint8_t* in, int64_t frames, int channels, float* const* out,
                int64_t at);

// A packet decoder of whole frames (one unit = one frame, a byte per
// channel); channels must be at least 1.
std::unique_ptr<PacketDecoder> MakeG711Decoder(G711Law law, int channels);

}  // namespace Sonolith::decoder
