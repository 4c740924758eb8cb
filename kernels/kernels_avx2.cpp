// AVX2 variants: 256-bit integer extension, shuffles and lane permutes.
// Compiled with -mavx2 (no FMA, so nothing is fused); only selected when
// CPUID reports AVX2 and the OS saves YMM state.
#include "kernels/isa_avx2.h"
#include "kernels/kernel_variants.h"

namespace Sonolith::kernels {
namespace {

// 32 samples (96 bytes) in four 256-bit shuffles of 8 samples each; each
// lane loads the 16 bytes around its four samples. The very last lane loads
// bytes 80..95 (its samples at 84..95), so nothing past byte 95 is read.
inline void Convert24(float* d, const uint8_t* s, __m256i m00, __m256i m04) {
  StoreScaled(d + 0, _mm256_shuffle_epi8(Join(Load(s + 0), Load(s + 12)), m00), kScale31);
  StoreScaled(d + 8, _mm256_shuffle_epi8(Join(Load(s + 24), Load(s + 36)), m00), kScale31);
  StoreScaled(d + 16, _mm256_shuffle_epi8(Join(Load(s + 48), Load(s + 60)), m00), kScale31);
  StoreScaled(d + 24, _mm256_shuffle_epi8(Join(Load(s + 72), Load(s + 80)), m04), kScale31);
}

}  // namespace

void FromInt8_avx2(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 16) {
    const __m128i v = Load(source + i);
    StoreScaled(destination + i, _mm256_cvtepi8_epi32(v), kScale7);
    StoreScaled(destination + i + 8, _mm256_cvtepi8_epi32(_mm_srli_si128(v, 8)), kScale7);
  }
}

void FromUInt8_avx2(float* destination, const uint8_t* source, uint32_t count) {
  // u * 2^-7 - 1.0: both steps are exact, so this equals (u - 128) * 2^-7.
  const __m256 scale = _mm256_set1_ps(kScale7);
  const __m256 one = _mm256_set1_ps(1.0f);
  for (uint32_t i = 0; i < count; i += 16) {
    const __m128i v = Load(source + i);
    const __m256 a = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(v));
    const __m256 b = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(v, 8)));
    _mm256_storeu_ps(destination + i, _mm256_sub_ps(_mm256_mul_ps(a, scale), one));
    _mm256_storeu_ps(destination + i + 8, _mm256_sub_ps(_mm256_mul_ps(b, scale), one));
  }
}

void FromInt16LE_avx2(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 8) {
    StoreScaled(destination + i, _mm256_cvtepi16_epi32(Load(source + 2 * static_cast<size_t>(i))),
                kScale15);
  }
}

void FromInt16BE_avx2(float* destination, const uint8_t* source, uint32_t count) {
  const __m256i swap = Reverse16x2();
  for (uint32_t i = 0; i < count; i += 16) {
    const __m256i v = _mm256_shuffle_epi8(Load256(source + 2 * static_cast<size_t>(i)), swap);
    StoreScaled(destination + i, _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v)), kScale15);
    StoreScaled(destination + i + 8, _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1)),
                kScale15);
  }
}

void FromInt24LE_avx2(float* destination, const uint8_t* source, uint32_t count) {
  const __m256i m00 = Place24LEx2(0, 0);
  const __m256i m04 = Place24LEx2(0, 4);
  for (uint32_t i = 0; i < count; i += 32) {
    Convert24(destination + i, source + 3 * static_cast<size_t>(i), m00, m04);
  }
}

void FromInt24BE_avx2(float* destination, const uint8_t* source, uint32_t count) {
  const __m256i m00 = Place24BEx2(0, 0);
  const __m256i m04 = Place24BEx2(0, 4);
  for (uint32_t i = 0; i < count; i += 32) {
    Convert24(destination + i, source + 3 * static_cast<size_t>(i), m00, m04);
  }
}

void FromInt32BE_avx2(float* destination, const uint8_t* source, uint32_t count) {
  const __m256i swap = Reverse32x2();
  for (uint32_t i = 0; i < count; i += 8) {
    StoreScaled(destination + i,
                _mm256_shuffle_epi8(Load256(source + 4 * static_cast<size_t>(i)), swap), kScale31);
  }
}

void FromFloat32BE_avx2(float* destination, const uint8_t* source, uint32_t count) {
  const __m256i swap = Reverse32x2();
  for (uint32_t i = 0; i < count; i += 8) {
    Store256(destination + i,
             _mm256_shuffle_epi8(Load256(source + 4 * static_cast<size_t>(i)), swap));
  }
}

void Deinterleave2_avx2(float** channelBuffers, const float* frames, uint32_t frameCount,
                        uint32_t destinationOffset) {
  float* left = channelBuffers[0] + destinationOffset;
  float* right = channelBuffers[1] + destinationOffset;
  // L0 R0 L1 R1 .. L3 R3 -> L0 L1 L2 L3 R0 R1 R2 R3 across the whole register.
  const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  for (uint32_t i = 0; i < frameCount; i += 8) {
    const float* f = frames + 2 * static_cast<size_t>(i);
    const __m256i a = _mm256_permutevar8x32_epi32(Load256(f), split);
    const __m256i b = _mm256_permutevar8x32_epi32(Load256(f + 8), split);
    Store256(left + i, _mm256_permute2x128_si256(a, b, 0x20));
    Store256(right + i, _mm256_permute2x128_si256(a, b, 0x31));
  }
}

void FromFloat64BE_avx2(float* destination, const uint8_t* source, uint32_t count) {
  const __m256i swap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                        5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  for (uint32_t i = 0; i < count; i += 16) {
    const uint8_t* s = source + 8 * static_cast<size_t>(i);
    __m128 quarter[4];
    for (int j = 0; j < 4; ++j) {
      quarter[j] =
          _mm256_cvtpd_ps(_mm256_castsi256_pd(_mm256_shuffle_epi8(Load256(s + 32 * j), swap)));
    }
    _mm256_storeu_ps(destination + i,
                     _mm256_insertf128_ps(_mm256_castps128_ps256(quarter[0]), quarter[1], 1));
    _mm256_storeu_ps(destination + i + 8,
                     _mm256_insertf128_ps(_mm256_castps128_ps256(quarter[2]), quarter[3], 1));
  }
}

namespace {

// G.711 codes in 32-bit lanes to their linear values, computed as the
// reference computes them, so the floats are the reference's.
inline __m256i MuLawLanes(__m256i code) {
  const __m256i c = _mm256_xor_si256(code, _mm256_set1_epi32(0xFF));
  const __m256i mantissa = _mm256_and_si256(c, _mm256_set1_epi32(0x0F));
  const __m256i segment = _mm256_and_si256(_mm256_srli_epi32(c, 4), _mm256_set1_epi32(7));
  const __m256i magnitude = _mm256_sllv_epi32(
      _mm256_add_epi32(_mm256_slli_epi32(mantissa, 3), _mm256_set1_epi32(0x84)), segment);
  const __m256i negative =
      _mm256_cmpeq_epi32(_mm256_and_si256(c, _mm256_set1_epi32(0x80)), _mm256_set1_epi32(0x80));
  const __m256i positive = _mm256_sub_epi32(magnitude, _mm256_set1_epi32(0x84));
  return _mm256_blendv_epi8(positive, _mm256_sub_epi32(_mm256_setzero_si256(), positive), negative);
}

inline __m256i ALawLanes(__m256i code) {
  const __m256i c = _mm256_xor_si256(code, _mm256_set1_epi32(0x55));
  const __m256i mantissa = _mm256_and_si256(c, _mm256_set1_epi32(0x0F));
  const __m256i segment = _mm256_and_si256(_mm256_srli_epi32(c, 4), _mm256_set1_epi32(7));
  // Segment 0: (2m + 1) << 3; segment s > 0: (2m + 33) << (s + 2).
  const __m256i first = _mm256_cmpeq_epi32(segment, _mm256_setzero_si256());
  const __m256i base =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(mantissa, 1), _mm256_set1_epi32(33)),
                       _mm256_and_si256(first, _mm256_set1_epi32(-32)));
  const __m256i shift = _mm256_sub_epi32(_mm256_add_epi32(segment, _mm256_set1_epi32(2)), first);
  const __m256i magnitude = _mm256_sllv_epi32(base, shift);
  // Codes with the top bit clear are negative.
  const __m256i positive =
      _mm256_cmpeq_epi32(_mm256_and_si256(c, _mm256_set1_epi32(0x80)), _mm256_set1_epi32(0x80));
  return _mm256_blendv_epi8(_mm256_sub_epi32(_mm256_setzero_si256(), magnitude), magnitude,
                            positive);
}

// 32 codes per step, eight per 32-bit lane group.
template <__m256i (*Lanes)(__m256i)>
inline void G711(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 32) {
    const __m256i codes = Load256(source + i);
    const __m128i lo = _mm256_castsi256_si128(codes);
    const __m128i hi = _mm256_extracti128_si256(codes, 1);
    StoreScaled(destination + i, Lanes(_mm256_cvtepu8_epi32(lo)), kScale15);
    StoreScaled(destination + i + 8, Lanes(_mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8))), kScale15);
    StoreScaled(destination + i + 16, Lanes(_mm256_cvtepu8_epi32(hi)), kScale15);
    StoreScaled(destination + i + 24, Lanes(_mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8))), kScale15);
  }
}

}  // namespace

// Eight frames per register: after the byte swap each 32-bit lane holds one
// frame, left in its low half and right in its high half; shifts sign-extend
// each half to 32 bits.
void FromInt16BEStereo_avx2(float** channelBuffers, const uint8_t* frames, uint32_t frameCount,
                            uint32_t destinationOffset) {
  float* left = channelBuffers[0] + destinationOffset;
  float* right = channelBuffers[1] + destinationOffset;
  const __m256i swap = Reverse16x2();
  for (uint32_t i = 0; i < frameCount; i += 16) {
    const uint8_t* f = frames + 4 * static_cast<size_t>(i);
    const __m256i a = _mm256_shuffle_epi8(Load256(f), swap);
    const __m256i b = _mm256_shuffle_epi8(Load256(f + 32), swap);
    StoreScaled(left + i, _mm256_srai_epi32(_mm256_slli_epi32(a, 16), 16), kScale15);
    StoreScaled(right + i, _mm256_srai_epi32(a, 16), kScale15);
    StoreScaled(left + i + 8, _mm256_srai_epi32(_mm256_slli_epi32(b, 16), 16), kScale15);
    StoreScaled(right + i + 8, _mm256_srai_epi32(b, 16), kScale15);
  }
}

// Eight six-channel frames (144 bytes) per step: six 256-bit shuffles place
// four samples in the upper three bytes of each 32-bit lane of each half, as
// FromInt24BE_avx2 does; the lower halves load frames 0..3 (bytes 0..71), the
// upper halves frames 4..7 (bytes 72..143), so the in-lane 6 x 4 transposes
// split them with no exchange between the halves. The last shuffle loads
// bytes 128..143, so nothing past the step's last byte is read.
void FromInt24BESix_avx2(float** channelBuffers, const uint8_t* frames, uint32_t frameCount,
                         uint32_t destinationOffset) {
  const __m256i m00 = Place24BEx2(0, 0);
  const __m256i m04 = Place24BEx2(0, 4);
  const __m256 scale = _mm256_set1_ps(kScale31);
  auto floats = [&](const uint8_t* s, int lo, int hi, __m256i mask) {
    return _mm256_mul_ps(
        _mm256_cvtepi32_ps(_mm256_shuffle_epi8(Join(Load(s + lo), Load(s + hi)), mask)), scale);
  };
  for (uint32_t i = 0; i < frameCount; i += 8) {
    const uint8_t* s = frames + 18 * static_cast<size_t>(i);
    Split6x8Halves(channelBuffers, destinationOffset + i, floats(s, 0, 72, m00),
                   floats(s, 12, 84, m00), floats(s, 24, 96, m00), floats(s, 36, 108, m00),
                   floats(s, 48, 120, m00), floats(s, 60, 128, m04));
  }
}

// Eight stereo frames (64 bytes) per step: each half of a register takes two
// frames from the first 32 bytes and two from the next, so that after the
// shuffle (bytes reversed, pairs grouped L L R R) 64-bit unpacks give four
// left and four right floats in each half, in order.
void FromFloat32BEStereo_avx2(float** channelBuffers, const uint8_t* frames, uint32_t frameCount,
                              uint32_t destinationOffset) {
  float* left = channelBuffers[0] + destinationOffset;
  float* right = channelBuffers[1] + destinationOffset;
  const __m256i split = Reverse32AndSplitPairsx2();
  for (uint32_t i = 0; i < frameCount; i += 8) {
    const uint8_t* f = frames + 8 * static_cast<size_t>(i);
    const __m256i a = _mm256_shuffle_epi8(Join(Load(f), Load(f + 32)), split);
    const __m256i b = _mm256_shuffle_epi8(Join(Load(f + 16), Load(f + 48)), split);
    Store256(left + i, _mm256_unpacklo_epi64(a, b));
    Store256(right + i, _mm256_unpackhi_epi64(a, b));
  }
}

void FromMuLaw_avx2(float* destination, const uint8_t* source, uint32_t count) {
  G711<MuLawLanes>(destination, source, count);
}

void FromALaw_avx2(float* destination, const uint8_t* source, uint32_t count) {
  G711<ALawLanes>(destination, source, count);
}

}  // namespace Sonolith::kernels
