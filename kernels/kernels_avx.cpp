// AVX variants: 256-bit float conversion, multiplication, loads and stores,
// with 128-bit (VEX-encoded) integer work, since AVX has no 256-bit integer
// instructions. Compiled with -mavx; only selected when the OS saves YMM state.
#include "kernels/isa_avx.h"
#include "kernels/kernel_variants.h"

namespace Sonolith::kernels {
namespace {

// Sixteen 24-bit samples: shuffles of 16-byte loads at bytes 0, 12, 24 and
// 32, joined in pairs; the last load ends exactly at byte 47.
inline void Convert24(float* d, const uint8_t* s, __m128i m0, __m128i m4) {
  StoreScaled(d + 0, Join(_mm_shuffle_epi8(Load(s + 0), m0), _mm_shuffle_epi8(Load(s + 12), m0)),
              kScale31);
  StoreScaled(d + 8, Join(_mm_shuffle_epi8(Load(s + 24), m0), _mm_shuffle_epi8(Load(s + 32), m4)),
              kScale31);
}

// Four 8-channel frames (rows) to eight channels of four frames.
inline void Store8x4(float** channelBuffers, uint32_t o, __m256 r0, __m256 r1, __m256 r2,
                     __m256 r3) {
  Transpose4x2(r0, r1, r2, r3);
  _mm_storeu_ps(channelBuffers[0] + o, _mm256_castps256_ps128(r0));
  _mm_storeu_ps(channelBuffers[1] + o, _mm256_castps256_ps128(r1));
  _mm_storeu_ps(channelBuffers[2] + o, _mm256_castps256_ps128(r2));
  _mm_storeu_ps(channelBuffers[3] + o, _mm256_castps256_ps128(r3));
  _mm_storeu_ps(channelBuffers[4] + o, _mm256_extractf128_ps(r0, 1));
  _mm_storeu_ps(channelBuffers[5] + o, _mm256_extractf128_ps(r1, 1));
  _mm_storeu_ps(channelBuffers[6] + o, _mm256_extractf128_ps(r2, 1));
  _mm_storeu_ps(channelBuffers[7] + o, _mm256_extractf128_ps(r3, 1));
}

}  // namespace

void FromInt8_avx(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 16) {
    const __m128i v = Load(source + i);
    float* d = destination + i;
    StoreScaled(d + 0, Join(_mm_cvtepi8_epi32(v), _mm_cvtepi8_epi32(_mm_srli_si128(v, 4))),
                kScale7);
    StoreScaled(
        d + 8,
        Join(_mm_cvtepi8_epi32(_mm_srli_si128(v, 8)), _mm_cvtepi8_epi32(_mm_srli_si128(v, 12))),
        kScale7);
  }
}

void FromUInt8_avx(float* destination, const uint8_t* source, uint32_t count) {
  const __m128i bias = _mm_set1_epi32(128);
  for (uint32_t i = 0; i < count; i += 16) {
    const __m128i v = Load(source + i);
    const __m128i a = _mm_sub_epi32(_mm_cvtepu8_epi32(v), bias);
    const __m128i b = _mm_sub_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(v, 4)), bias);
    const __m128i c = _mm_sub_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(v, 8)), bias);
    const __m128i d = _mm_sub_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(v, 12)), bias);
    StoreScaled(destination + i, Join(a, b), kScale7);
    StoreScaled(destination + i + 8, Join(c, d), kScale7);
  }
}

void FromInt16LE_avx(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 8) {
    const __m128i v = Load(source + 2 * static_cast<size_t>(i));
    StoreScaled(destination + i,
                Join(_mm_cvtepi16_epi32(v), _mm_cvtepi16_epi32(_mm_srli_si128(v, 8))), kScale15);
  }
}

void FromInt24LE_avx(float* destination, const uint8_t* source, uint32_t count) {
  const __m128i m0 = Place24LE(0), m4 = Place24LE(4);
  for (uint32_t i = 0; i < count; i += 16) {
    Convert24(destination + i, source + 3 * static_cast<size_t>(i), m0, m4);
  }
}

void FromInt24BE_avx(float* destination, const uint8_t* source, uint32_t count) {
  const __m128i m0 = Place24BE(0), m4 = Place24BE(4);
  for (uint32_t i = 0; i < count; i += 16) {
    Convert24(destination + i, source + 3 * static_cast<size_t>(i), m0, m4);
  }
}

void FromInt32LE_avx(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 8) {
    StoreScaled(destination + i, Load256(source + 4 * static_cast<size_t>(i)), kScale31);
  }
}

void FromInt32BE_avx(float* destination, const uint8_t* source, uint32_t count) {
  const __m128i swap = Reverse32();
  for (uint32_t i = 0; i < count; i += 8) {
    const uint8_t* s = source + 4 * static_cast<size_t>(i);
    StoreScaled(destination + i,
                Join(_mm_shuffle_epi8(Load(s), swap), _mm_shuffle_epi8(Load(s + 16), swap)),
                kScale31);
  }
}

void FromFloat32LE_avx(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 8)
    Store256(destination + i, Load256(source + 4 * static_cast<size_t>(i)));
}

void FromFloat64LE_avx(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 16) {
    const double* s = reinterpret_cast<const double*>(source + 8 * static_cast<size_t>(i));
    const __m128 a = _mm256_cvtpd_ps(_mm256_loadu_pd(s));
    const __m128 b = _mm256_cvtpd_ps(_mm256_loadu_pd(s + 4));
    const __m128 c = _mm256_cvtpd_ps(_mm256_loadu_pd(s + 8));
    const __m128 d = _mm256_cvtpd_ps(_mm256_loadu_pd(s + 12));
    _mm256_storeu_ps(destination + i, _mm256_insertf128_ps(_mm256_castps128_ps256(a), b, 1));
    _mm256_storeu_ps(destination + i + 8, _mm256_insertf128_ps(_mm256_castps128_ps256(c), d, 1));
  }
}

void Deinterleave1_avx(float** channelBuffers, const float* frames, uint32_t frameCount,
                       uint32_t destinationOffset) {
  float* out = channelBuffers[0] + destinationOffset;
  for (uint32_t i = 0; i < frameCount; i += 8) Store256(out + i, Load256(frames + i));
}

void Deinterleave4_avx(float** channelBuffers, const float* frames, uint32_t frameCount,
                       uint32_t destinationOffset) {
  for (uint32_t i = 0; i < frameCount; i += 8) {
    const float* f = frames + 4 * static_cast<size_t>(i);
    const __m256 y0 = LoadPs256(f), y1 = LoadPs256(f + 8), y2 = LoadPs256(f + 16),
                 y3 = LoadPs256(f + 24);
    // Pair frame k with frame k + 4 so the in-lane transpose yields eight frames per channel.
    __m256 r0 = _mm256_permute2f128_ps(y0, y2, 0x20);
    __m256 r1 = _mm256_permute2f128_ps(y0, y2, 0x31);
    __m256 r2 = _mm256_permute2f128_ps(y1, y3, 0x20);
    __m256 r3 = _mm256_permute2f128_ps(y1, y3, 0x31);
    Transpose4x2(r0, r1, r2, r3);
    const uint32_t o = destinationOffset + i;
    _mm256_storeu_ps(channelBuffers[0] + o, r0);
    _mm256_storeu_ps(channelBuffers[1] + o, r1);
    _mm256_storeu_ps(channelBuffers[2] + o, r2);
    _mm256_storeu_ps(channelBuffers[3] + o, r3);
  }
}

void Deinterleave6_avx(float** channelBuffers, const float* frames, uint32_t frameCount,
                       uint32_t destinationOffset) {
  for (uint32_t i = 0; i < frameCount; i += 8) {
    const float* f = frames + 6 * static_cast<size_t>(i);
    Split6x8(channelBuffers, destinationOffset + i, LoadPs256(f), LoadPs256(f + 8),
             LoadPs256(f + 16), LoadPs256(f + 24), LoadPs256(f + 32), LoadPs256(f + 40));
  }
}

void Deinterleave8_avx(float** channelBuffers, const float* frames, uint32_t frameCount,
                       uint32_t destinationOffset) {
  for (uint32_t i = 0; i < frameCount; i += 4) {
    const float* f = frames + 8 * static_cast<size_t>(i);
    Store8x4(channelBuffers, destinationOffset + i, LoadPs256(f), LoadPs256(f + 8),
             LoadPs256(f + 16), LoadPs256(f + 24));
  }
}

void DeinterleaveGroup8_avx(float** channelBuffers, const float* frames, uint32_t frameCount,
                            uint32_t frameStrideBytes, uint32_t destinationOffset) {
  for (uint32_t i = 0; i < frameCount; i += 4) {
    Store8x4(channelBuffers, destinationOffset + i, LoadPs256(Frame(frames, i, frameStrideBytes)),
             LoadPs256(Frame(frames, i + 1, frameStrideBytes)),
             LoadPs256(Frame(frames, i + 2, frameStrideBytes)),
             LoadPs256(Frame(frames, i + 3, frameStrideBytes)));
  }
}

}  // namespace Sonolith::kernels
