#include "qelaccelerate/qelaccelerate.h"

#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define QELACCELERATE_X86 1
#endif

namespace qelaccelerate {
namespace {

void ZeroScalar(size_t count, float* destination) {
  for (size_t i = 0; i < count; ++i) destination[i] = 0.0f;
}

#if defined(QELACCELERATE_X86)
// SSE2 is part of every x86-64 processor.
void ZeroSse2(size_t count, float* destination) {
  const __m128 zero = _mm_setzero_ps();
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm_storeu_ps(destination + i, zero);
    _mm_storeu_ps(destination + i + 4, zero);
  }
  if (i + 4 <= count) {
    _mm_storeu_ps(destination + i, zero);
    i += 4;
  }
  ZeroScalar(count - i, destination + i);
}
#endif

// The loads and stores go through memcpy so that any alignment of the
// caller's blocks is fine.
template <typename T>
void ReverseEach(size_t count, const T* source, T* destination) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, source + i, sizeof(T));
    for (size_t b = 0; b < sizeof(T) / 2; ++b) std::swap(bytes[b], bytes[sizeof(T) - 1 - b]);
    std::memcpy(destination + i, bytes, sizeof(T));
  }
}

}  // namespace

namespace utility {

void SwapBytes(size_t count, const uint16_t* source, uint16_t* destination) {
  ReverseEach(count, source, destination);
}

void SwapBytes(size_t count, const qelcore::utility::int24_t* source,
               qelcore::utility::int24_t* destination) {
  ReverseEach(count, source, destination);
}

void SwapBytes(size_t count, const uint32_t* source, uint32_t* destination) {
  ReverseEach(count, source, destination);
}

void Zero(size_t count, float* destination) {
#if defined(QELACCELERATE_X86)
  // Long blocks go to the C library's memset, which picks the widest stores
  // the processor has (all-zero bytes are +0.0f); short ones avoid the call.
  if (count >= 256) {
    std::memset(destination, 0, count * sizeof(float));
    return;
  }
  ZeroSse2(count, destination);
#else
  ZeroScalar(count, destination);
#endif
}

}  // namespace utility
}  // namespace qelaccelerate
