// Decoding of the audio-file path: a byte-swap stage that turns a block of
// big-endian samples into little-endian order, and a to-float stage that
// reads one channel out of an interleaved little-endian block, with a stride,
// into consecutive floats.
#pragma once

#include <cstdint>

#include "aifffile/aiff_audio_file.h"

namespace Sonolith {

// Reverses the byte order of each sample of source (byteCount / sample size
// whole samples) into destination, advancing the destination by
// destinationStride samples per source sample. Source and destination must not
// overlap.
using ByteSwapRoutine = void (*)(const uint8_t* source, uint8_t* destination, uint32_t byteCount,
                                 int32_t destinationStride);
// Converts count samples, taken every stride samples from source (little-
// endian), into count consecutive floats at destination.
using ToFloatRoutine = void (*)(const uint8_t* source, float* destination, uint32_t count,
                                int32_t stride);

void SwapSamples16(const uint8_t* source, uint8_t* destination, uint32_t byteCount,
                   int32_t destinationStride);
void SwapSamples24(const uint8_t* source, uint8_t* destination, uint32_t byteCount,
                   int32_t destinationStride);
void SwapSamples32(const uint8_t* source, uint8_t* destination, uint32_t byteCount,
                   int32_t destinationStride);

// Signed integers scaled by 2^-(bits-1); the integer is rounded to single
// precision first, so the scaling is exact.
void Int8ToFloat(const uint8_t* source, float* destination, uint32_t count, int32_t stride);
void Int16ToFloat(const uint8_t* source, float* destination, uint32_t count, int32_t stride);
void Int24ToFloat(const uint8_t* source, float* destination, uint32_t count, int32_t stride);
void Int32ToFloat(const uint8_t* source, float* destination, uint32_t count, int32_t stride);
// The four bytes are the float's bits, copied unchanged (NaN and infinity too).
void Float32ToFloat(const uint8_t* source, float* destination, uint32_t count, int32_t stride);

// Big-endian samples straight to float: the same floats as the matching
// byte-swap routine followed by the to-float routine, in one pass and without
// the swapped copy.
void Int16BigEndianToFloat(const uint8_t* source, float* destination, uint32_t count,
                           int32_t stride);
void Int24BigEndianToFloat(const uint8_t* source, float* destination, uint32_t count,
                           int32_t stride);
void Int32BigEndianToFloat(const uint8_t* source, float* destination, uint32_t count,
                           int32_t stride);
void Float32BigEndianToFloat(const uint8_t* source, float* destination, uint32_t count,
                             int32_t stride);

// Returns the swap routine for big-endian samples (integer or float) of 2, 3
// or 4 bytes; returns none for 1-byte samples and little-endian integers.
ByteSwapRoutine GetByteSwapRoutine(int32_t bytesPerSample, SampleKind kind);
ByteSwapRoutine GetByteSwapRoutine(const AiffAudioFile& file);
// Returns the to-float routine for the sample size and kind; returns none for
// a combination that no opened file has (a float of other than 4 bytes).
ToFloatRoutine GetToFloatRoutine(int32_t bytesPerSample, SampleKind kind);
ToFloatRoutine GetToFloatRoutine(const AiffAudioFile& file);
// Returns the routine that turns samples as stored (in the file's byte order)
// into floats: the to-float routine for 1-byte and little-endian samples, the
// big-endian one above otherwise; none where GetToFloatRoutine has none. Its
// floats are those of GetByteSwapRoutine's routine followed by
// GetToFloatRoutine's.
ToFloatRoutine GetStoredToFloatRoutine(int32_t bytesPerSample, SampleKind kind);
ToFloatRoutine GetStoredToFloatRoutine(const AiffAudioFile& file);

}  // namespace Sonolith
