// SSSE3 variants: byte shuffles for the byte-order reversals and the 24-bit
// placement. Compiled with -mssse3; only selected when CPUID reports SSSE3.
#include <tmmintrin.h>

#include "kernels/isa_ssse3.h"
#include "kernels/kernel_variants.h"

namespace Sonolith::kernels {
namespace {

// Sixteen 24-bit samples (48 bytes): four shuffles of loads at bytes 0, 12, 24
// and 32; the last load ends exactly at byte 47.
inline void Convert24(float* d, const uint8_t* s, __m128i m0, __m128i m4) {
  StoreScaled(d + 0, _mm_shuffle_epi8(Load(s + 0), m0), kScale31);
  StoreScaled(d + 4, _mm_shuffle_epi8(Load(s + 12), m0), kScale31);
  StoreScaled(d + 8, _mm_shuffle_epi8(Load(s + 24), m0), kScale31);
  // Samples 12 to 15 start at byte 36, but a load there would run to byte 51. Loading from 32 puts
  // them 4 bytes into the register, so m4 must be the mask built with base 4.
  StoreScaled(d + 12, _mm_shuffle_epi8(Load(s + 32), m4), kScale31);
}

// Eight int16 lanes sign-extended (interleave with itself, arithmetic shift) and scaled.
inline void Shorts8(float* d, __m128i v) {
  // Interleaving v with itself puts a copy of the sample in the upper half of each lane, and the
  // shift brings it down with its sign: 0x8000 becomes 0x80008000, then 0xFFFF8000 = -32768,
  // stored as -1.0.
  StoreScaled(d + 0, _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), kScale15);
  StoreScaled(d + 4, _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16), kScale15);
}

}  // namespace

void FromInt24LE_ssse3(float* destination, const uint8_t* source, uint32_t count) {
  const __m128i m0 = Place24LE(0), m4 = Place24LE(4);
  for (uint32_t i = 0; i < count; i += 16) {
    Convert24(destination + i, source + 3 * static_cast<size_t>(i), m0, m4);
  }
}

void FromInt24BE_ssse3(float* destination, const uint8_t* source, uint32_t count) {
  const __m128i m0 = Place24BE(0), m4 = Place24BE(4);
  for (uint32_t i = 0; i < count; i += 16) {
    Convert24(destination + i, source + 3 * static_cast<size_t>(i), m0, m4);
  }
}

// The swap must come before Shorts8, which takes the sign from the top bit of each lane.
void FromInt16BE_ssse3(float* destination, const uint8_t* source, uint32_t count) {
  const __m128i swap = Reverse16();
  for (uint32_t i = 0; i < count; i += 16) {
    const uint8_t* s = source + 2 * static_cast<size_t>(i);
    Shorts8(destination + i, _mm_shuffle_epi8(Load(s), swap));
    Shorts8(destination + i + 8, _mm_shuffle_epi8(Load(s + 16), swap));
  }
}

void FromInt32BE_ssse3(float* destination, const uint8_t* source, uint32_t count) {
  const __m128i swap = Reverse32();
  for (uint32_t i = 0; i < count; i += 16) {
    const uint8_t* s = source + 4 * static_cast<size_t>(i);
    for (int j = 0; j < 4; ++j) {
      StoreScaled(destination + i + 4 * j, _mm_shuffle_epi8(Load(s + 16 * j), swap), kScale31);
    }
  }
}

// Only the byte order changes, so NaNs and values outside -1 to 1 are kept.
void FromFloat32BE_ssse3(float* destination, const uint8_t* source, uint32_t count) {
  const __m128i swap = Reverse32();
  for (uint32_t i = 0; i < count; i += 16) {
    const uint8_t* s = source + 4 * static_cast<size_t>(i);
    for (int j = 0; j < 4; ++j)
      Store(destination + i + 4 * j, _mm_shuffle_epi8(Load(s + 16 * j), swap));
  }
}

void FromFloat64BE_ssse3(float* destination, const uint8_t* source, uint32_t count) {
  // Reverses each 8-byte half separately, so the two doubles keep their order.
  const __m128i swap = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  for (uint32_t i = 0; i < count; i += 8) {
    const uint8_t* s = source + 8 * static_cast<size_t>(i);
    __m128 half[4];
    for (int j = 0; j < 4; ++j)
      half[j] = _mm_cvtpd_ps(_mm_castsi128_pd(_mm_shuffle_epi8(Load(s + 16 * j), swap)));
    // Each entry of half carries two floats in its low lanes; movelh packs two entries into four
    // consecutive samples.
    _mm_storeu_ps(destination + i, _mm_movelh_ps(half[0], half[1]));
    _mm_storeu_ps(destination + i + 4, _mm_movelh_ps(half[2], half[3]));
  }
}

// Four stereo frames per step: one shuffle per two frames reverses the bytes
// and groups them L L R R, and 64-bit unpacks join the halves.
void FromFloat32BEStereo_ssse3(float** channelBuffers, const uint8_t* frames, uint32_t frameCount,
                               uint32_t destinationOffset) {
  float* left = channelBuffers[0] + destinationOffset;
  float* right = channelBuffers[1] + destinationOffset;
  const __m128i split = Reverse32AndSplitPairs();
  for (uint32_t i = 0; i < frameCount; i += 4) {
    const uint8_t* f = frames + 8 * static_cast<size_t>(i);
    const __m128i a = _mm_shuffle_epi8(Load(f), split);
    const __m128i b = _mm_shuffle_epi8(Load(f + 16), split);
    Store(left + i, _mm_unpacklo_epi64(a, b));
    Store(right + i, _mm_unpackhi_epi64(a, b));
  }
}

}  // namespace Sonolith::kernels
