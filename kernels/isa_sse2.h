// The baseline (SSE2) constants and load and store helpers, for the
// instruction-set files only (kernels_*.cpp). Everything here has internal
// linkage, so each file compiles its own copy with its own flags and the
// linker never picks one file's copy for another's callers.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace Sonolith::kernels {
namespace {

// The scales of 8-, 16- and 24/32-bit integers (2^-7, 2^-15, 2^-31).
constexpr float kScale7 = 0x1p-7f;
constexpr float kScale15 = 0x1p-15f;
constexpr float kScale31 = 0x1p-31f;

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline __m128 LoadPs(const void* p) { return _mm_loadu_ps(static_cast<const float*>(p)); }
inline void StorePs(float* p, __m128 v) { _mm_storeu_ps(p, v); }
// Four bytes at any address.
inline int Load32(const uint8_t* p) {
  int v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
// Four int32 lanes converted, scaled and stored.
inline void StoreScaled(float* p, __m128i v, float scale) {
  _mm_storeu_ps(p, _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(scale)));
}
// The first byte of frame i of frames that lie strideBytes apart.
inline const uint8_t* Frame(const float* frames, uint32_t i, uint32_t strideBytes) {
  return reinterpret_cast<const uint8_t*>(frames) + static_cast<size_t>(i) * strideBytes;
}

}  // namespace
}  // namespace Sonolith::kernels
