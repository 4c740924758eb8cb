// SSE4.1 variants: sign- and zero-extending loads, and for the single-channel
// gather lane shuffles of 16-byte loads (3-channel frames) or 32-bit inserts.
// Compiled with -msse4.1; only selected when CPUID reports SSE4.1.
#include <smmintrin.h>

#include "kernels/isa_ssse3.h"
#include "kernels/kernel_variants.h"

namespace Sonolith::kernels {
namespace {

inline void Shorts8(float* d, __m128i v) {
  StoreScaled(d + 0, _mm_cvtepi16_epi32(v), kScale15);
  StoreScaled(d + 4, _mm_cvtepi16_epi32(_mm_srli_si128(v, 8)), kScale15);
}

}  // namespace

void FromInt8_sse41(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 16) {
    const __m128i v = Load(source + i);
    float* d = destination + i;
    StoreScaled(d + 0, _mm_cvtepi8_epi32(v), kScale7);
    StoreScaled(d + 4, _mm_cvtepi8_epi32(_mm_srli_si128(v, 4)), kScale7);
    StoreScaled(d + 8, _mm_cvtepi8_epi32(_mm_srli_si128(v, 8)), kScale7);
    StoreScaled(d + 12, _mm_cvtepi8_epi32(_mm_srli_si128(v, 12)), kScale7);
  }
}

void FromUInt8_sse41(float* destination, const uint8_t* source, uint32_t count) {
  const __m128i bias = _mm_set1_epi32(128);
  for (uint32_t i = 0; i < count; i += 16) {
    const __m128i v = Load(source + i);
    float* d = destination + i;
    StoreScaled(d + 0, _mm_sub_epi32(_mm_cvtepu8_epi32(v), bias), kScale7);
    StoreScaled(d + 4, _mm_sub_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(v, 4)), bias), kScale7);
    StoreScaled(d + 8, _mm_sub_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(v, 8)), bias), kScale7);
    StoreScaled(d + 12, _mm_sub_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(v, 12)), bias), kScale7);
  }
}

void FromInt16LE_sse41(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 16) {
    const uint8_t* s = source + 2 * static_cast<size_t>(i);
    Shorts8(destination + i, Load(s));
    Shorts8(destination + i + 8, Load(s + 16));
  }
}

void FromInt16BE_sse41(float* destination, const uint8_t* source, uint32_t count) {
  const __m128i swap = Reverse16();
  for (uint32_t i = 0; i < count; i += 16) {
    const uint8_t* s = source + 2 * static_cast<size_t>(i);
    Shorts8(destination + i, _mm_shuffle_epi8(Load(s), swap));
    Shorts8(destination + i + 8, _mm_shuffle_epi8(Load(s + 16), swap));
  }
}

void DeinterleaveGroup1_sse41(float** channelBuffers, const float* frames, uint32_t frameCount,
                              uint32_t frameStrideBytes, uint32_t destinationOffset) {
  float* out = channelBuffers[0] + destinationOffset;
  const size_t stride = frameStrideBytes;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(frames);
  uint32_t i = 0;
  if (stride == 12) {
    // Three-channel frames: of a group of four, frames 0 and 1 lie in lanes 0 and 3
    // of the 16 bytes at frame 0, frames 2 and 3 in lanes 0 and 3 of the 16 bytes
    // at frame 2, so one shuffle of two loads gathers four frames. The second load
    // ends with the first float of frame 3, so even the last step reads nothing
    // beyond the frames it is given.
    for (; i + 8 <= frameCount; i += 8, p += 8 * 12) {
      const __m128 a = LoadPs(p);
      const __m128 b = LoadPs(p + 24);
      const __m128 c = LoadPs(p + 48);
      const __m128 d = LoadPs(p + 72);
      _mm_storeu_ps(out + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 0, 3, 0)));
      _mm_storeu_ps(out + i + 4, _mm_shuffle_ps(c, d, _MM_SHUFFLE(3, 0, 3, 0)));
    }
    if (i < frameCount)
      _mm_storeu_ps(out + i, _mm_shuffle_ps(LoadPs(p), LoadPs(p + 24), _MM_SHUFFLE(3, 0, 3, 0)));
    return;
  }
  // Other strides: two independent groups of four frames per pass, each gathered
  // with 32-bit inserts, so that the insert chains of the two overlap.
  for (; i + 8 <= frameCount; i += 8, p += 8 * stride) {
    __m128i v = _mm_cvtsi32_si128(Load32(p));
    __m128i w = _mm_cvtsi32_si128(Load32(p + 4 * stride));
    v = _mm_insert_epi32(v, Load32(p + stride), 1);
    w = _mm_insert_epi32(w, Load32(p + 5 * stride), 1);
    v = _mm_insert_epi32(v, Load32(p + 2 * stride), 2);
    w = _mm_insert_epi32(w, Load32(p + 6 * stride), 2);
    v = _mm_insert_epi32(v, Load32(p + 3 * stride), 3);
    w = _mm_insert_epi32(w, Load32(p + 7 * stride), 3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), w);
  }
  for (; i < frameCount; i += 4, p += 4 * stride) {
    __m128i v = _mm_cvtsi32_si128(Load32(p));
    v = _mm_insert_epi32(v, Load32(p + stride), 1);
    v = _mm_insert_epi32(v, Load32(p + 2 * stride), 2);
    v = _mm_insert_epi32(v, Load32(p + 3 * stride), 3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
  }
}

}  // namespace Sonolith::kernels
