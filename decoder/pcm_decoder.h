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

// The encoding of one sample for an AIFF-C compression type (big-endian
// FourCC; 'NONE' for plain AIFF, any case) and COMM's sample size in bits,
// by the one table (aiff/compression_type.h): integers of 1 to 32 bits take
// the fewest whole bytes that hold them, the sample in the high bits, in the
// type's byte order; 'in24' and 'in32' hold 24 and 32 bits whatever the size
// says, 'fl32' and 'fl64' are big-endian floats, 'raw ' unsigned 8-bit.
// nullopt for a type of a codec or outside the table, or an integer size
// outside 1..32 where the size decides.
std::optional<Sonolith::PcmEncoding> PcmEncodingFor(uint32_t compression, int bitsPerSample);

// A decoder of whole frames (one unit = one frame of channels samples) in
// encoding; channels must be at least 1.
std::unique_ptr<PacketDecoder> MakePcmDecoder(Sonolith::PcmEncoding encoding, int channels);

}  // namespace Sonolith::decoder
