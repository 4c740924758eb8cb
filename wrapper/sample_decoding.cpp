#include "wrapper/sample_decoding.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "qelaccelerate/qelaccelerate.h"

namespace Sonolith {
namespace {

template <int kSize>
void SwapStrided(const uint8_t* source, uint8_t* destination, uint32_t samples, int32_t stride) {
  for (uint32_t i = 0; i < samples; ++i) {
    const uint8_t* in = source + static_cast<size_t>(i) * kSize;
    uint8_t* out = destination + static_cast<int64_t>(i) * stride * kSize;
    for (int b = 0; b < kSize; ++b) out[b] = in[kSize - 1 - b];
  }
}

inline const uint8_t* SampleAt(const uint8_t* source, uint32_t i, int32_t stride, int size) {
  return source + static_cast<int64_t>(i) * stride * size;
}

}  // namespace

void SwapSamples16(const uint8_t* source, uint8_t* destination, uint32_t byteCount,
                   int32_t destinationStride) {
  const uint32_t n = byteCount / 2;
  if (destinationStride == 1) {
    qelaccelerate::utility::SwapBytes(n, reinterpret_cast<const uint16_t*>(source),
                                      reinterpret_cast<uint16_t*>(destination));
  } else {
    SwapStrided<2>(source, destination, n, destinationStride);
  }
}

void SwapSamples24(const uint8_t* source, uint8_t* destination, uint32_t byteCount,
                   int32_t destinationStride) {
  const uint32_t n = byteCount / 3;
  if (destinationStride == 1) {
    qelaccelerate::utility::SwapBytes(n,
                                      reinterpret_cast<const qelcore::utility::int24_t*>(source),
                                      reinterpret_cast<qelcore::utility::int24_t*>(destination));
  } else {
    SwapStrided<3>(source, destination, n, destinationStride);
  }
}

void SwapSamples32(const uint8_t* source, uint8_t* destination, uint32_t byteCount,
                   int32_t destinationStride) {
  const uint32_t n = byteCount / 4;
  if (destinationStride == 1) {
    qelaccelerate::utility::SwapBytes(n, reinterpret_cast<const uint32_t*>(source),
                                      reinterpret_cast<uint32_t*>(destination));
  } else {
    SwapStrided<4>(source, destination, n, destinationStride);
  }
}

// ---- to-float ----
//
// Every routine below reads only the bytes of the samples it is given: from
// source up to the last byte of sample count - 1. The vector steps are sized
// so that their loads end within that span; what is left over goes through
// the scalar formula, which is also the whole job for strides below 1. The
// vector conversion (cvtdq2ps, then a multiply by the power of two) rounds the
// same way as the scalar one, so the results are bit for bit the same.
//
// Each body serves two byte orders: little-endian samples (the to-float
// routines proper) and big-endian ones, whose bytes are reversed in registers
// on the way, which gives the floats of the byte-swap routine followed by the
// to-float routine without the swapped copy.

namespace {

constexpr float kScale8 = 0.0078125f;                          // 2^-7
constexpr float kScale16 = 0.000030517578125f;                 // 2^-15
constexpr float kScale24 = 0.00000011920928955078125f;         // 2^-23
constexpr float kScale32 = 0.0000000004656612873077392578125f; // 2^-31

template <bool kBig>
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return kBig ? __builtin_bswap16(v) : v;
}

template <bool kBig>
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return kBig ? __builtin_bswap32(v) : v;
}

inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Reverses the bytes of each 16-bit lane.
inline __m128i Reverse16(__m128i x) {
  return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

// Reverses the bytes of each 32-bit lane.
inline __m128i Reverse32(__m128i x) {
  const __m128i halves = Reverse16(x);
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(halves, _MM_SHUFFLE(2, 3, 0, 1)),
                             _MM_SHUFFLE(2, 3, 0, 1));
}

template <bool kBig>
inline __m128i Order16(__m128i x) {
  return kBig ? Reverse16(x) : x;
}

template <bool kBig>
inline __m128i Order32(__m128i x) {
  return kBig ? Reverse32(x) : x;
}

// One sample by the formula; p holds the sample in the routine's byte order.
template <bool kBig>
inline float Scalar16(const uint8_t* p) {
  const uint8_t lo = kBig ? p[1] : p[0];
  const uint8_t hi = kBig ? p[0] : p[1];
  return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)))) * kScale16;
}

template <bool kBig>
inline float Scalar24(const uint8_t* p) {
  const uint8_t b0 = kBig ? p[2] : p[0];
  const uint8_t b2 = kBig ? p[0] : p[2];
  uint32_t v = static_cast<uint32_t>(b0) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(b2) << 16);
  if (v & 0x800000u) v |= 0xFF000000u;
  return static_cast<float>(static_cast<int32_t>(v)) * kScale24;
}

template <bool kBig>
inline float Scalar32(const uint8_t* p) {
  return static_cast<float>(static_cast<int32_t>(Load32<kBig>(p))) * kScale32;
}

// Four integers to floats, scaled, stored unaligned.
inline void StoreScaled(float* destination, __m128i integers, __m128 scale) {
  _mm_storeu_ps(destination, _mm_mul_ps(_mm_cvtepi32_ps(integers), scale));
}

inline void StoreBits(float* destination, __m128i bits) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), bits);
}

// The 32-bit values at p, p + step, p + 2 step and p + 3 step (each read in
// the given byte order) as the lanes of a vector.
template <bool kBig>
inline __m128i Gather32(const uint8_t* p, size_t step) {
  const __m128i a = _mm_cvtsi32_si128(static_cast<int32_t>(Load32<kBig>(p)));
  const __m128i b = _mm_cvtsi32_si128(static_cast<int32_t>(Load32<kBig>(p + step)));
  const __m128i c = _mm_cvtsi32_si128(static_cast<int32_t>(Load32<kBig>(p + 2 * step)));
  const __m128i d = _mm_cvtsi32_si128(static_cast<int32_t>(Load32<kBig>(p + 3 * step)));
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(a, b), _mm_unpacklo_epi32(c, d));
}

// The 16-bit values at p, p + step, p + 2 step and p + 3 step, each in the top
// half of a lane.
template <bool kBig>
inline __m128i GatherHigh16(const uint8_t* p, size_t step) {
  __m128i v = _mm_setzero_si128();
  v = _mm_insert_epi16(v, Load16<kBig>(p), 1);
  v = _mm_insert_epi16(v, Load16<kBig>(p + step), 3);
  v = _mm_insert_epi16(v, Load16<kBig>(p + 2 * step), 5);
  v = _mm_insert_epi16(v, Load16<kBig>(p + 3 * step), 7);
  return v;
}

// A lane whose low three bytes hold a 3-byte sample as stored (the fourth
// byte is whatever followed it), sign-extended.
template <bool kBig>
inline __m128i Extend24(__m128i v) {
  // Big-endian: reversing the lane puts the sample in the top three bytes.
  return kBig ? _mm_srai_epi32(Reverse32(v), 8) : _mm_srai_epi32(_mm_slli_epi32(v, 8), 8);
}

// Four packed 3-byte samples at bytes 0, 3, 6 and 9 of x, sign-extended into
// the four lanes.
template <bool kBig>
inline __m128i Unpack24(__m128i x) {
  const __m128i ab = _mm_unpacklo_epi32(x, _mm_srli_si128(x, 3));
  const __m128i cd = _mm_unpacklo_epi32(_mm_srli_si128(x, 6), _mm_srli_si128(x, 9));
  return Extend24<kBig>(_mm_unpacklo_epi64(ab, cd));
}

template <bool kBig>
void ToFloat16(const uint8_t* source, float* destination, uint32_t count, int32_t stride) {
  const __m128 scale = _mm_set1_ps(kScale16);
  uint32_t i = 0;
  if (stride == 1) {
    for (; i + 8 <= count; i += 8) {
      const __m128i x = Order16<kBig>(Load128(source + 2 * static_cast<size_t>(i)));
      StoreScaled(destination + i, _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16), scale);
      StoreScaled(destination + i + 4, _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16), scale);
    }
  } else if (stride == 2) {
    // Each 16-byte load holds four samples, each followed by the other
    // channel's; the second load of a step ends past the final sample unless
    // another sample follows the step.
    for (; i + 8 < count; i += 8) {
      const uint8_t* p = source + 4 * static_cast<size_t>(i);
      const __m128i a = Order16<kBig>(Load128(p));
      const __m128i b = Order16<kBig>(Load128(p + 16));
      StoreScaled(destination + i, _mm_srai_epi32(_mm_slli_epi32(a, 16), 16), scale);
      StoreScaled(destination + i + 4, _mm_srai_epi32(_mm_slli_epi32(b, 16), 16), scale);
    }
  }
  if (stride >= 1) {
    const size_t step = 2 * static_cast<size_t>(stride);
    for (; i + 4 <= count; i += 4) {
      StoreScaled(destination + i, _mm_srai_epi32(GatherHigh16<kBig>(source + i * step, step), 16),
                  scale);
    }
  }
  for (; i < count; ++i) destination[i] = Scalar16<kBig>(SampleAt(source, i, stride, 2));
}

template <bool kBig>
void ToFloat24(const uint8_t* source, float* destination, uint32_t count, int32_t stride) {
  const __m128 scale = _mm_set1_ps(kScale24);
  uint32_t i = 0;
  if (stride == 1) {
    // Eight samples are 24 bytes, read as 16 at 0 and 16 at 12: the second
    // load ends 28 bytes on, so ten samples must remain.
    for (; i + 10 <= count; i += 8) {
      const uint8_t* p = source + 3 * static_cast<size_t>(i);
      StoreScaled(destination + i, Unpack24<kBig>(Load128(p)), scale);
      StoreScaled(destination + i + 4, Unpack24<kBig>(Load128(p + 12)), scale);
    }
  }
  if (stride >= 1) {
    // A 4-byte load of a sample takes one byte of what follows it, which is
    // there for every sample but the final one.
    const size_t step = 3 * static_cast<size_t>(stride);
    // Read as a big-endian 4-byte value, a big-endian sample already stands
    // in the top three bytes.
    for (; i + 4 < count; i += 4) {
      const __m128i v = Gather32<kBig>(source + i * step, step);
      StoreScaled(destination + i, kBig ? _mm_srai_epi32(v, 8) : Extend24<false>(v), scale);
    }
  }
  for (; i < count; ++i) destination[i] = Scalar24<kBig>(SampleAt(source, i, stride, 3));
}

// Four-byte samples: integers (converted and scaled) or float bits (copied).
template <bool kBig, bool kFloat>
void ToFloat32(const uint8_t* source, float* destination, uint32_t count, int32_t stride) {
  const __m128 scale = _mm_set1_ps(kScale32);
  const auto store = [&](float* d, __m128i v) {
    if constexpr (kFloat) {
      StoreBits(d, v);  // integer registers only: every pattern arrives unchanged
    } else {
      StoreScaled(d, v, scale);
    }
  };
  uint32_t i = 0;
  if (stride == 1) {
    if constexpr (kFloat && !kBig) {
      if (count > 0) std::memcpy(destination, source, static_cast<size_t>(count) * 4);
      return;
    }
    for (; i + 4 <= count; i += 4) {
      store(destination + i, Order32<kBig>(Load128(source + 4 * static_cast<size_t>(i))));
    }
  } else if (stride == 2) {
    // Two loads hold four samples, each followed by the other channel's; the
    // second ends past the final sample unless another sample follows.
    for (; i + 4 < count; i += 4) {
      const uint8_t* p = source + 8 * static_cast<size_t>(i);
      // Lanes 0 and 2 of each load: a0 a2 b0 b2.
      const __m128i a = _mm_shuffle_epi32(Load128(p), _MM_SHUFFLE(3, 1, 2, 0));
      const __m128i b = _mm_shuffle_epi32(Load128(p + 16), _MM_SHUFFLE(3, 1, 2, 0));
      store(destination + i, Order32<kBig>(_mm_unpacklo_epi64(a, b)));
    }
  }
  if (stride >= 1) {
    const size_t step = 4 * static_cast<size_t>(stride);
    for (; i + 4 <= count; i += 4) store(destination + i, Gather32<kBig>(source + i * step, step));
  }
  for (; i < count; ++i) {
    const uint8_t* p = SampleAt(source, i, stride, 4);
    if constexpr (kFloat) {
      const uint32_t bits = Load32<kBig>(p);
      std::memcpy(destination + i, &bits, 4);
    } else {
      destination[i] = Scalar32<kBig>(p);
    }
  }
}

}  // namespace

void Int8ToFloat(const uint8_t* source, float* destination, uint32_t count, int32_t stride) {
  const __m128 scale = _mm_set1_ps(kScale8);
  uint32_t i = 0;
  if (stride == 1) {
    for (; i + 16 <= count; i += 16) {
      const __m128i x = Load128(source + i);
      const __m128i lo = _mm_unpacklo_epi8(x, x);
      const __m128i hi = _mm_unpackhi_epi8(x, x);
      StoreScaled(destination + i, _mm_srai_epi32(_mm_unpacklo_epi16(lo, lo), 24), scale);
      StoreScaled(destination + i + 4, _mm_srai_epi32(_mm_unpackhi_epi16(lo, lo), 24), scale);
      StoreScaled(destination + i + 8, _mm_srai_epi32(_mm_unpacklo_epi16(hi, hi), 24), scale);
      StoreScaled(destination + i + 12, _mm_srai_epi32(_mm_unpackhi_epi16(hi, hi), 24), scale);
    }
  } else if (stride == 2) {
    // 16 bytes hold eight samples and the other channel's byte after each;
    // the last of those bytes lies past the final sample unless another
    // sample follows the step.
    for (; i + 8 < count; i += 8) {
      const __m128i x = Load128(source + 2 * static_cast<size_t>(i));
      const __m128i even = _mm_srai_epi16(_mm_slli_epi16(x, 8), 8);
      StoreScaled(destination + i, _mm_srai_epi32(_mm_unpacklo_epi16(even, even), 16), scale);
      StoreScaled(destination + i + 4, _mm_srai_epi32(_mm_unpackhi_epi16(even, even), 16), scale);
    }
  }
  if (stride >= 1) {
    const size_t step = static_cast<size_t>(stride);
    for (; i + 4 <= count; i += 4) {
      const uint8_t* p = source + i * step;
      __m128i v = _mm_setzero_si128();
      v = _mm_insert_epi16(v, static_cast<int8_t>(p[0]), 1);
      v = _mm_insert_epi16(v, static_cast<int8_t>(p[step]), 3);
      v = _mm_insert_epi16(v, static_cast<int8_t>(p[2 * step]), 5);
      v = _mm_insert_epi16(v, static_cast<int8_t>(p[3 * step]), 7);
      StoreScaled(destination + i, _mm_srai_epi32(v, 16), scale);
    }
  }
  for (; i < count; ++i) {
    const int8_t s = static_cast<int8_t>(*SampleAt(source, i, stride, 1));
    destination[i] = static_cast<float>(s) * kScale8;
  }
}

void Int16ToFloat(const uint8_t* source, float* destination, uint32_t count, int32_t stride) {
  ToFloat16<false>(source, destination, count, stride);
}

void Int24ToFloat(const uint8_t* source, float* destination, uint32_t count, int32_t stride) {
  ToFloat24<false>(source, destination, count, stride);
}

void Int32ToFloat(const uint8_t* source, float* destination, uint32_t count, int32_t stride) {
  ToFloat32<false, false>(source, destination, count, stride);
}

void Float32ToFloat(const uint8_t* source, float* destination, uint32_t count, int32_t stride) {
  ToFloat32<false, true>(source, destination, count, stride);
}

void Int16BigEndianToFloat(const uint8_t* source, float* destination, uint32_t count,
                           int32_t stride) {
  ToFloat16<true>(source, destination, count, stride);
}

void Int24BigEndianToFloat(const uint8_t* source, float* destination, uint32_t count,
                           int32_t stride) {
  ToFloat24<true>(source, destination, count, stride);
}

void Int32BigEndianToFloat(const uint8_t* source, float* destination, uint32_t count,
                           int32_t stride) {
  ToFloat32<true, false>(source, destination, count, stride);
}

void Float32BigEndianToFloat(const uint8_t* source, float* destination, uint32_t count,
                             int32_t stride) {
  ToFloat32<true, true>(source, destination, count, stride);
}

ByteSwapRoutine GetByteSwapRoutine(int32_t bytesPerSample, SampleKind kind) {
  if (kind == SampleKind::LittleEndianInteger) return nullptr;
  switch (bytesPerSample) {
    case 2: return &SwapSamples16;
    case 3: return &SwapSamples24;
    case 4: return &SwapSamples32;
    default: return nullptr;
  }
}

ToFloatRoutine GetToFloatRoutine(int32_t bytesPerSample, SampleKind kind) {
  if (kind == SampleKind::Float) return bytesPerSample == 4 ? &Float32ToFloat : nullptr;
  switch (bytesPerSample) {
    case 1: return &Int8ToFloat;
    case 2: return &Int16ToFloat;
    case 3: return &Int24ToFloat;
    case 4: return &Int32ToFloat;
    default: return nullptr;
  }
}

ToFloatRoutine GetStoredToFloatRoutine(int32_t bytesPerSample, SampleKind kind) {
  if (kind == SampleKind::LittleEndianInteger || bytesPerSample == 1) {
    return GetToFloatRoutine(bytesPerSample, kind);
  }
  if (kind == SampleKind::Float) return bytesPerSample == 4 ? &Float32BigEndianToFloat : nullptr;
  switch (bytesPerSample) {
    case 2: return &Int16BigEndianToFloat;
    case 3: return &Int24BigEndianToFloat;
    case 4: return &Int32BigEndianToFloat;
    default: return nullptr;
  }
}

ByteSwapRoutine GetByteSwapRoutine(const AiffAudioFile& file) {
  return GetByteSwapRoutine(file.GetBytesPerSample(), file.GetSampleKind());
}

ToFloatRoutine GetToFloatRoutine(const AiffAudioFile& file) {
  return GetToFloatRoutine(file.GetBytesPerSample(), file.GetSampleKind());
}

ToFloatRoutine GetStoredToFloatRoutine(const AiffAudioFile& file) {
  return GetStoredToFloatRoutine(file.GetBytesPerSample(), file.GetSampleKind());
}

}  // namespace Sonolith
