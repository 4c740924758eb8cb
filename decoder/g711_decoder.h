// G.711 mu-law and A-law samples to 32-bit float, the way FFmpeg's pcm_mulaw
// and pcm_alaw decoders do it: each byte expands to a 16-bit value, which is
// then scaled by 1/32768.
#pragma once

#include <cstdint>
#include <memory>

#include "decoder/packet_decoder.h"

namespace Sonolith::decoder {

enum class G711Law { Mu, A };

// The 16-bit linear value of one encoded byte.
int16_t G711ToLinear(G711Law law, uint8_t code);

// The float of every byte value: G711ToLinear(law, code) / 32768.
const float* G711FloatTable(G711Law law);

// The ways of decoding: looking each byte up in the float table, or (one and
// two channels) computing eight samples at a time with AVX2. Both give the
// same floats bit for bit.
enum class G711Variant { Table, Avx2 };

// Whether the running processor can run variant.
bool G711VariantRuns(G711Variant variant);

// Decodes frames interleaved frames of channels bytes each from in into
// out[c] + at for every channel c whose pointer is not null, with the best
// variant the processor runs, or with the given one (which must run).
void DecodeG711(G711Law law, const uint8_t* in, int64_t frames, int channels, float* const* out,
                int64_t at);
void DecodeG711(G711Law law, const uint8_t* in, int64_t frames, int channels, float* const* out,
                int64_t at, G711Variant variant);

// A packet decoder of whole frames (one unit = one frame, a byte per
// channel); channels must be at least 1.
std::unique_ptr<PacketDecoder> MakeG711Decoder(G711Law law, int channels);

}  // namespace Sonolith::decoder
