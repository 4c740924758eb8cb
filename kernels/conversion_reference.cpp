// Scalar references for every slot of the conversion table. They define the
// exact results the vector variants must reproduce, serve the remainders of
// callers, and are compiled without auto-vectorisation so that benchmarks
// compare the variants against plain scalar code.
#include <cstring>

#include "kernels/conversion_kernels.h"

namespace Sonolith::reference {
namespace {

constexpr float kScale7 = 1.0f / 128.0f;          // 2^-7
constexpr float kScale15 = 1.0f / 32768.0f;       // 2^-15
constexpr float kScale31 = 1.0f / 2147483648.0f;  // 2^-31

inline uint32_t Load32LE(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint32_t Load32BE(const uint8_t* p) {
  return uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24;
}
inline float BitsToFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
inline const float* FrameAt(const float* frames, uint32_t i, uint32_t strideBytes) {
  return reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(frames) +
                                        static_cast<size_t>(i) * strideBytes);
}

template <int N>
void DeinterleaveN(float** channelBuffers, const float* frames, uint32_t frameCount,
                   uint32_t destinationOffset) {
  for (int k = 0; k < N; ++k) {
    float* out = channelBuffers[k] + destinationOffset;
    for (uint32_t i = 0; i < frameCount; ++i) out[i] = frames[static_cast<size_t>(i) * N + k];
  }
}

template <int N>
void DeinterleaveGroupN(float** channelBuffers, const float* frames, uint32_t frameCount,
                        uint32_t frameStrideBytes, uint32_t destinationOffset) {
  for (int k = 0; k < N; ++k) {
    float* out = channelBuffers[k] + destinationOffset;
    for (uint32_t i = 0; i < frameCount; ++i) {
      std::memcpy(&out[i], FrameAt(frames, i, frameStrideBytes) + k, sizeof(float));
    }
  }
}

// The G.711 segment expansions: a sign bit, three bits of segment and four of
// mantissa, stored inverted (mu-law) or with every other bit inverted (A-law).
inline int MuLawLinear(uint8_t code) {
  code = static_cast<uint8_t>(~code);
  const int magnitude = (((code & 0x0F) << 3) + 0x84) << ((code & 0x70) >> 4);
  return (code & 0x80) ? 0x84 - magnitude : magnitude - 0x84;
}
inline int ALawLinear(uint8_t code) {
  code ^= 0x55;
  const int mantissa = code & 0x0F;
  const int segment = (code & 0x70) >> 4;
  const int magnitude =
      segment != 0 ? (mantissa * 2 + 1 + 32) << (segment + 2) : (mantissa * 2 + 1) << 3;
  return (code & 0x80) ? magnitude : -magnitude;
}

// Frames of N samples of Bytes each: every sample through the conversion's
// own reference, into its channel's buffer.
template <int N, int Bytes, void (*Convert)(float*, const uint8_t*, uint32_t)>
void ConvertPlanarN(float** channelBuffers, const uint8_t* frames, uint32_t frameCount,
                    uint32_t destinationOffset) {
  for (int k = 0; k < N; ++k) {
    float* out = channelBuffers[k] + destinationOffset;
    for (uint32_t i = 0; i < frameCount; ++i) {
      Convert(out + i, frames + (static_cast<size_t>(i) * N + k) * Bytes, 1);
    }
  }
}

}  // namespace

void FromInt16BEStereo(float** channelBuffers, const uint8_t* frames, uint32_t frameCount,
                       uint32_t destinationOffset) {
  ConvertPlanarN<2, 2, FromInt16BE>(channelBuffers, frames, frameCount, destinationOffset);
}

void FromInt24BESix(float** channelBuffers, const uint8_t* frames, uint32_t frameCount,
                    uint32_t destinationOffset) {
  ConvertPlanarN<6, 3, FromInt24BE>(channelBuffers, frames, frameCount, destinationOffset);
}

void FromFloat32BEStereo(float** channelBuffers, const uint8_t* frames, uint32_t frameCount,
                         uint32_t destinationOffset) {
  ConvertPlanarN<2, 4, FromFloat32BE>(channelBuffers, frames, frameCount, destinationOffset);
}

void FromMuLaw(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    destination[i] = static_cast<float>(MuLawLinear(source[i])) * kScale15;
  }
}

void FromALaw(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    destination[i] = static_cast<float>(ALawLinear(source[i])) * kScale15;
  }
}

void FromInt8(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    destination[i] = static_cast<float>(static_cast<int8_t>(source[i])) * kScale7;
  }
}

void FromUInt8(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    destination[i] = static_cast<float>(int{source[i]} - 128) * kScale7;
  }
}

void FromInt16LE(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = source + 2 * static_cast<size_t>(i);
    const auto v = static_cast<int16_t>(uint16_t(p[0] | p[1] << 8));
    destination[i] = static_cast<float>(v) * kScale15;
  }
}

void FromInt24LE(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = source + 3 * static_cast<size_t>(i);
    const uint32_t bits = uint32_t{p[2]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 8;
    destination[i] = static_cast<float>(static_cast<int32_t>(bits)) * kScale31;
  }
}

void FromInt32LE(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const auto v = static_cast<int32_t>(Load32LE(source + 4 * static_cast<size_t>(i)));
    destination[i] = static_cast<float>(v) * kScale31;
  }
}

void FromFloat32LE(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    destination[i] = BitsToFloat(Load32LE(source + 4 * static_cast<size_t>(i)));
  }
}

void FromFloat64LE(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = source + 8 * static_cast<size_t>(i);
    const uint64_t bits = uint64_t{Load32LE(p)} | uint64_t{Load32LE(p + 4)} << 32;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    destination[i] = static_cast<float>(d);
  }
}

void FromFloat64BE(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = source + 8 * static_cast<size_t>(i);
    const uint64_t bits = uint64_t{Load32BE(p)} << 32 | uint64_t{Load32BE(p + 4)};
    double d;
    std::memcpy(&d, &bits, sizeof d);
    destination[i] = static_cast<float>(d);
  }
}

void FromInt16BE(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = source + 2 * static_cast<size_t>(i);
    const auto v = static_cast<int16_t>(uint16_t(p[0] << 8 | p[1]));
    destination[i] = static_cast<float>(v) * kScale15;
  }
}

void FromInt24BE(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = source + 3 * static_cast<size_t>(i);
    const uint32_t bits = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8;
    destination[i] = static_cast<float>(static_cast<int32_t>(bits)) * kScale31;
  }
}

void FromInt32BE(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const auto v = static_cast<int32_t>(Load32BE(source + 4 * static_cast<size_t>(i)));
    destination[i] = static_cast<float>(v) * kScale31;
  }
}

void FromFloat32BE(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    destination[i] = BitsToFloat(Load32BE(source + 4 * static_cast<size_t>(i)));
  }
}

void Deinterleave1(float** channelBuffers, const float* frames, uint32_t frameCount,
                   uint32_t destinationOffset) {
  DeinterleaveN<1>(channelBuffers, frames, frameCount, destinationOffset);
}
void DeinterleaveGroup1(float** channelBuffers, const float* frames, uint32_t frameCount,
                        uint32_t frameStrideBytes, uint32_t destinationOffset) {
  DeinterleaveGroupN<1>(channelBuffers, frames, frameCount, frameStrideBytes, destinationOffset);
}
void Deinterleave2(float** channelBuffers, const float* frames, uint32_t frameCount,
                   uint32_t destinationOffset) {
  DeinterleaveN<2>(channelBuffers, frames, frameCount, destinationOffset);
}
void DeinterleaveGroup2(float** channelBuffers, const float* frames, uint32_t frameCount,
                        uint32_t frameStrideBytes, uint32_t destinationOffset) {
  DeinterleaveGroupN<2>(channelBuffers, frames, frameCount, frameStrideBytes, destinationOffset);
}
void Deinterleave4(float** channelBuffers, const float* frames, uint32_t frameCount,
                   uint32_t destinationOffset) {
  DeinterleaveN<4>(channelBuffers, frames, frameCount, destinationOffset);
}
void DeinterleaveGroup4(float** channelBuffers, const float* frames, uint32_t frameCount,
                        uint32_t frameStrideBytes, uint32_t destinationOffset) {
  DeinterleaveGroupN<4>(channelBuffers, frames, frameCount, frameStrideBytes, destinationOffset);
}
void Deinterleave6(float** channelBuffers, const float* frames, uint32_t frameCount,
                   uint32_t destinationOffset) {
  DeinterleaveN<6>(channelBuffers, frames, frameCount, destinationOffset);
}
void Deinterleave8(float** channelBuffers, const float* frames, uint32_t frameCount,
                   uint32_t destinationOffset) {
  DeinterleaveN<8>(channelBuffers, frames, frameCount, destinationOffset);
}
void DeinterleaveGroup8(float** channelBuffers, const float* frames, uint32_t frameCount,
                        uint32_t frameStrideBytes, uint32_t destinationOffset) {
  DeinterleaveGroupN<8>(channelBuffers, frames, frameCount, frameStrideBytes, destinationOffset);
}

}  // namespace Sonolith::reference
