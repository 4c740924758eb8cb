#include "wrapper/sample_decoding.h"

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

void Int8ToFloat(const uint8_t* source, float* destination, uint32_t count, int32_t stride) {
  for (uint32_t i = 0; i < count; ++i) {
    const int8_t s = static_cast<int8_t>(*SampleAt(source, i, stride, 1));
    destination[i] = static_cast<float>(s) * 0.0078125f;
  }
}

void Int16ToFloat(const uint8_t* source, float* destination, uint32_t count, int32_t stride) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = SampleAt(source, i, stride, 2);
    const int16_t s = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    destination[i] = static_cast<float>(s) * 0.000030517578125f;
  }
}

void Int24ToFloat(const uint8_t* source, float* destination, uint32_t count, int32_t stride) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = SampleAt(source, i, stride, 3);
    uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16);
    if (v & 0x800000u) v |= 0xFF000000u;
    destination[i] = static_cast<float>(static_cast<int32_t>(v)) * 0.00000011920928955078125f;
  }
}

void Int32ToFloat(const uint8_t* source, float* destination, uint32_t count, int32_t stride) {
  for (uint32_t i = 0; i < count; ++i) {
    int32_t s;
    std::memcpy(&s, SampleAt(source, i, stride, 4), 4);
    destination[i] = static_cast<float>(s) * 0.0000000004656612873077392578125f;
  }
}

void Float32ToFloat(const uint8_t* source, float* destination, uint32_t count, int32_t stride) {
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(destination + i, SampleAt(source, i, stride, 4), 4);
  }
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

ByteSwapRoutine GetByteSwapRoutine(const AiffAudioFile& file) {
  return GetByteSwapRoutine(file.GetBytesPerSample(), file.GetSampleKind());
}

ToFloatRoutine GetToFloatRoutine(const AiffAudioFile& file) {
  return GetToFloatRoutine(file.GetBytesPerSample(), file.GetSampleKind());
}

}  // namespace Sonolith
