// Stored PCM samples to 32-bit floats through the conversion table, for any
// count and any channel count: the readers' one way to turn stored samples
// into the host's floats.
//
// Every integer form is converted to single precision (to nearest, ties to
// even) and scaled by the power of two of its width (2^-7, 2^-15, 2^-23 for
// 24-bit, 2^-31), so its range maps onto [-1.0, 1.0); unsigned 8-bit is
// first offset by -128. 32-bit floats keep their bits (NaN and infinity
// included); 64-bit floats are rounded to single precision, to nearest with
// ties to even. These are the floats libsndfile's sf_read_float gives for the
// same stored samples. G.711 codes (mu-law, A-law) expand to their 16-bit
// linear values scaled by 2^-15, as FFmpeg's pcm_mulaw and pcm_alaw decoders
// give them.
//
// The bulk of every run goes through the conversion table's slots, in whole
// multiples of the slot's step; only the short remainder goes through the
// scalar references, which give the same floats. Frames that have a planar
// entry (16-bit big-endian stereo, 24-bit big-endian six channels) are
// converted and split in one pass by that entry.
//
// Failures: none. These functions have no result codes: given buffers of the
// stated sizes they cannot fail. Only ConvertPcmToPlanar allocates (for
// frames of more than 16 channels, or a sink for a null channel buffer), and
// ConvertPcmChannel through it, so only those may throw std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Sonolith {

enum class PcmEncoding : uint8_t {
  Int8,
  UInt8,
  Int16BE,
  Int16LE,
  Int24BE,
  Int24LE,
  Int32BE,
  Int32LE,
  Float32BE,
  Float32LE,
  Float64BE,
  Float64LE,
  MuLaw,  // G.711 codes, one byte each
  ALaw,
};

// Returns the bytes of one stored sample: 1, 2, 3, 4 or 8 (1 for G.711 codes).
uint32_t PcmSampleBytes(PcmEncoding encoding);

// destination[i] = float of the stored sample at source + i * PcmSampleBytes,
// for i below count. Samples are packed with no gaps, so interleaved frames
// stay interleaved. A count of 0 writes nothing. Reads exactly count samples
// and writes exactly count floats; no alignment needed.
void ConvertPcm(PcmEncoding encoding, const uint8_t* source, size_t count, float* destination);

// Interleaved frames to one buffer per channel:
//   channelBuffers[k][destinationOffset + i] = float of sample k of frame i
// for every frame i below frameCount and channel k below channels, where frame
// i starts at frames + i * channels * PcmSampleBytes. A null channel buffer is
// skipped. Reads exactly frameCount frames and writes only those floats.
// channels must be at least 1 (0 does nothing).
void ConvertPcmToPlanar(PcmEncoding encoding, const uint8_t* frames, size_t frameCount,
                        uint32_t channels, float* const* channelBuffers, size_t destinationOffset);

// One channel of interleaved frames to one buffer:
//   destination[i] = float of sample `channel` of frame i
// for every frame i below frameCount, frames laid out as for
// ConvertPcmToPlanar. channel must be below channels; writes only those
// floats. May throw std::bad_alloc.
void ConvertPcmChannel(PcmEncoding encoding, const uint8_t* frames, size_t frameCount,
                       uint32_t channels, uint32_t channel, float* destination);

// Interleaved floats to one buffer per channel:
//   channelBuffers[k][destinationOffset + i] = frames[i * channels + k]
// for every frame i below frameCount and channel k below channels. Channel
// counts 1, 2, 4, 6 and 8 go through their whole-frame routines, others in
// groups of 8, 4, 2 and 1 adjacent channels, on the largest multiple of 32
// frames (one or two channels) or 8 frames (more); the remaining frames are
// copied one at a time. Reads exactly frameCount frames and writes only those
// floats. channels 0 or frameCount 0 does nothing.
void DeinterleaveFloats(const float* frames, uint32_t frameCount, uint32_t channels,
                        float** channelBuffers, uint32_t destinationOffset);

}  // namespace Sonolith
