// Decoding for the file model: the stored sample bytes that the file
// model returns, interleaved and in the file's byte order, become one buffer
// of floats per channel, through the conversion kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "aifffile/aiff_audio_file.h"
#include "hostsdk/import_sdk.h"
#include "kernels/pcm_conversion.h"
#include "kernels/sample_type.h"

namespace Sonolith {

// Returns the encoding of the file's stored samples (its stored form): 8-bit
// samples are signed whatever the kind; 2, 3 and 4 bytes are integers of the
// kind's byte order, and 4-byte floats are big-endian IEEE singles. Returns
// none for a form that no opened file has.
std::optional<PcmEncoding> StoredPcmEncoding(const AiffAudioFile& file);

// Returns the host's sample type for the file's stored samples; Other where
// there is none.
HostSampleType StoredSampleType(const AiffAudioFile& file);

// Decodes frameCount interleaved frames of `channels` stored samples into the
// host's channel buffers: buffers[k][i] = float of sample k of frame i. The
// pointer array may stand at any alignment; a null pointer's channel is
// skipped. Integers are scaled by 2^-(bits-1) after rounding to single
// precision, so the scaling is exact; float bits are kept unchanged.
void DecodeStoredFrames(PcmEncoding encoding, const uint8_t* frames, size_t frameCount,
                        int32_t channels, float* const* buffers);

}  // namespace Sonolith
