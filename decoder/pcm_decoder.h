// Uncompressed AIFF and AIFF-C sound data to 32-bit float through the
// project's conversion kernels: every integer and float form, big- and
// little-endian, decoded exactly as libsndfile's sf_read_float decodes it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "decoder/packet_decoder.h"
#include "kernels/pcm_conversion.h"

namespace Sonolith::decoder {

// The stored form of one sample for an AIFF-C compression type (big-endian
// FourCC; 'NONE' for plain AIFF) and COMM's sample size in bits, as
// libsndfile reads it. Integer samples of 1 to 32 bits take the fewest whole
// bytes that hold them, the sample in the high bits, big-endian for 'NONE',
// 'twos', 'in24' and 'in32', little-endian for 'sowt', '42n1' and '23ni' (so
// an 'in24' file of 16-bit samples holds two bytes a sample); 'raw ' is
// unsigned 8-bit; 'fl32' and 'fl64' are big-endian floats whatever the size
// says. Type names match in either case. nullopt for any other type or an
// integer size outside 1..32.
std::optional<Sonolith::PcmEncoding> PcmEncodingFor(uint32_t compression, int bitsPerSample);

// A decoder of whole frames (one unit = one frame of channels samples) in
// encoding; channels must be at least 1.
std::unique_ptr<PacketDecoder> MakePcmDecoder(Sonolith::PcmEncoding encoding, int channels);

}  // namespace Sonolith::decoder
