// The AVX and AVX2 files' 256-bit loads, stores and joins and the transpose
// that splits six-channel frames (kernels_avx.cpp and kernels_avx2.cpp only). Internal linkage, as in isa_sse2.h: each file
// compiles its own copy with its own flags.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "kernels/isa_ssse3.h"

namespace Sonolith::kernels {
namespace {

inline __m256i Load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void Store256(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
inline __m256 LoadPs256(const void* p) { return _mm256_loadu_ps(static_cast<const float*>(p)); }
// lo in the lower 128 bits, hi in the upper; the integer form of the
// instruction where the file may use it.
inline __m256i Join(__m128i lo, __m128i hi) {
#if defined(__AVX2__)
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
#else
  return _mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1);
#endif
}
// Eight int32 lanes converted, scaled and stored.
inline void StoreScaled(float* p, __m256i v, float scale) {
  _mm256_storeu_ps(p, _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(scale)));
}

// In-lane transpose of four rows of two 4-float lanes.
inline void Transpose4x2(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
  const __m256 t1 = _mm256_unpacklo_ps(r2, r3);
  const __m256 t2 = _mm256_unpackhi_ps(r0, r1);
  const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
  r0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
  r1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
  r2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
  r3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Eight six-channel frames, stored as eight floats of each channel at
// channelBuffers[k] + o. In each 128-bit half, v0..v5 hold four frames in
// order (the lower halves frames 0..3, the upper halves frames 4..7), as the
// baseline's six loads hold them.
inline void Split6x8Halves(float** channelBuffers, uint32_t o, __m256 v0, __m256 v1, __m256 v2,
                           __m256 v3, __m256 v4, __m256 v5) {
  __m256 r0 = v0;
  __m256 r1 = _mm256_shuffle_ps(v1, v2, _MM_SHUFFLE(1, 0, 3, 2));
  __m256 r2 = v3;
  __m256 r3 = _mm256_shuffle_ps(v4, v5, _MM_SHUFFLE(1, 0, 3, 2));
  Transpose4x2(r0, r1, r2, r3);
  const __m256 p = _mm256_shuffle_ps(v1, v2, _MM_SHUFFLE(3, 2, 1, 0));
  const __m256 q = _mm256_shuffle_ps(v4, v5, _MM_SHUFFLE(3, 2, 1, 0));
  _mm256_storeu_ps(channelBuffers[0] + o, r0);
  _mm256_storeu_ps(channelBuffers[1] + o, r1);
  _mm256_storeu_ps(channelBuffers[2] + o, r2);
  _mm256_storeu_ps(channelBuffers[3] + o, r3);
  _mm256_storeu_ps(channelBuffers[4] + o, _mm256_shuffle_ps(p, q, _MM_SHUFFLE(2, 0, 2, 0)));
  _mm256_storeu_ps(channelBuffers[5] + o, _mm256_shuffle_ps(p, q, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Eight six-channel frames, y0..y2 holding frames 0..3 and y3..y5 frames
// 4..7 in order, split as Split6x8Halves splits them.
inline void Split6x8(float** channelBuffers, uint32_t o, __m256 y0, __m256 y1, __m256 y2, __m256 y3,
                     __m256 y4, __m256 y5) {
  Split6x8Halves(channelBuffers, o, _mm256_permute2f128_ps(y0, y3, 0x20),
                 _mm256_permute2f128_ps(y0, y3, 0x31), _mm256_permute2f128_ps(y1, y4, 0x20),
                 _mm256_permute2f128_ps(y1, y4, 0x31), _mm256_permute2f128_ps(y2, y5, 0x20),
                 _mm256_permute2f128_ps(y2, y5, 0x31));
}

}  // namespace
}  // namespace Sonolith::kernels
