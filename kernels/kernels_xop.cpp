// XOP variants: one two-source byte permutation (VPPERM) per group of four
// output lanes, which needs no merging of loads. Compiled with -mxop; only
// selected when CPUID reports XOP and the OS saves YMM state.
//
// The tests build this same source a second time (tests/support/
// kernels_xop_model.cpp), for the baseline instruction set, with the
// permutation replaced by its portable model and the variants renamed
// <entry>_xopmodel, so the variant checker can run this logic on any x86-64.
#include <cstdint>

#include <x86intrin.h>

// A build that includes this file may first define both macros to put its own
// permutation and names in place of the instruction's.
#if !defined(SONOLITH_PERM)
#define SONOLITH_PERM(a, b, selector) _mm_perm_epi8(a, b, selector)
#define SONOLITH_XOP_NAME(entry) entry##_xop
#endif

#include "kernels/isa_ssse3.h"
#include "kernels/kernel_variants.h"

namespace Sonolith::kernels {
namespace {

// The placement masks of isa_ssse3.h serve as permutation selectors: 0x80
// yields a zero byte (operation 4), and lane k takes the sample whose bytes
// start at index base + 3k of the two sources. Sixteen samples in three
// loads x (bytes 0..15), y (16..31), z (32..47): samples 0..7 from x:y at
// indexes 0 and 12, samples 8..15 from y:z at indexes 8 and 20.
template <bool kBigEndian>
inline void Convert24(float* d, const uint8_t* s) {
  const __m128i x = Load(s), y = Load(s + 16), z = Load(s + 32);
  const __m128i m0 = kBigEndian ? Place24BE(0) : Place24LE(0);
  const __m128i m12 = kBigEndian ? Place24BE(12) : Place24LE(12);
  const __m128i m8 = kBigEndian ? Place24BE(8) : Place24LE(8);
  const __m128i m20 = kBigEndian ? Place24BE(20) : Place24LE(20);
  StoreScaled(d + 0, SONOLITH_PERM(x, y, m0), kScale31);
  StoreScaled(d + 4, SONOLITH_PERM(x, y, m12), kScale31);
  StoreScaled(d + 8, SONOLITH_PERM(y, z, m8), kScale31);
  StoreScaled(d + 12, SONOLITH_PERM(y, z, m20), kScale31);
}

}  // namespace

void SONOLITH_XOP_NAME(FromInt24LE)(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 16)
    Convert24<false>(destination + i, source + 3 * static_cast<size_t>(i));
}

void SONOLITH_XOP_NAME(FromInt24BE)(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 16)
    Convert24<true>(destination + i, source + 3 * static_cast<size_t>(i));
}

void SONOLITH_XOP_NAME(Deinterleave2)(float** channelBuffers, const float* frames,
                                      uint32_t frameCount, uint32_t destinationOffset) {
  float* left = channelBuffers[0] + destinationOffset;
  float* right = channelBuffers[1] + destinationOffset;
  // From two registers of L R L R: the even floats, and the odd floats.
  const __m128i even = _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
  const __m128i odd = _mm_setr_epi8(4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
  for (uint32_t i = 0; i < frameCount; i += 4) {
    const float* f = frames + 2 * static_cast<size_t>(i);
    const __m128i a = Load(f), b = Load(f + 4);
    Store(left + i, SONOLITH_PERM(a, b, even));
    Store(right + i, SONOLITH_PERM(a, b, odd));
  }
}

}  // namespace Sonolith::kernels

#undef SONOLITH_PERM
#undef SONOLITH_XOP_NAME
