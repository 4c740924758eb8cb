// Test-only helpers shared by the legacy reader's and the transfer engine's
// tests: an independent decoder of stored sample bytes to the floats the reader
// must deliver, and stored-byte generators for each encoding.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hostsdk/import_sdk.h"

namespace legacy_testing {

struct Encoding {
  const char* name;
  HostSampleType type;
  uint32_t bytes;
};

inline const std::vector<Encoding>& AllEncodings() {
  static const std::vector<Encoding> kAll = {
      {"Int8", HostSampleType::Int8, 1},           {"UInt8", HostSampleType::UInt8, 1},
      {"Int16LE", HostSampleType::Int16LE, 2},     {"Int24LE", HostSampleType::Int24LE, 3},
      {"Int32LE", HostSampleType::Int32LE, 4},     {"Float32LE", HostSampleType::Float32LE, 4},
      {"Float64LE", HostSampleType::Float64LE, 8}, {"Int16BE", HostSampleType::Int16BE, 2},
      {"Int24BE", HostSampleType::Int24BE, 3},     {"Int32BE", HostSampleType::Int32BE, 4},
      {"Float32BE", HostSampleType::Float32BE, 4},
  };
  return kAll;
}

// The float that one stored sample must become: integers scaled to [-1, 1)
// by their full range, floats with their bits unchanged (doubles rounded).
inline float DecodeSample(HostSampleType type, const uint8_t* p) {
  auto le = [&](int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
  };
  auto be = [&](int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
  };
  auto bitsToFloat = [](uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
  };
  switch (type) {
    case HostSampleType::Int8: return static_cast<float>(static_cast<int8_t>(p[0])) / 128.0f;
    case HostSampleType::UInt8: return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
    case HostSampleType::Int16LE: return static_cast<int16_t>(le(2)) / 32768.0f;
    case HostSampleType::Int16BE: return static_cast<int16_t>(be(2)) / 32768.0f;
    case HostSampleType::Int24LE:
      return static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(le(3)) << 8) / 256) /
             8388608.0f;
    case HostSampleType::Int24BE:
      return static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(be(3)) << 8) / 256) /
             8388608.0f;
    case HostSampleType::Int32LE: return static_cast<float>(static_cast<int32_t>(le(4))) * 0x1p-31f;
    case HostSampleType::Int32BE: return static_cast<float>(static_cast<int32_t>(be(4))) * 0x1p-31f;
    case HostSampleType::Float32LE: return bitsToFloat(static_cast<uint32_t>(le(4)));
    case HostSampleType::Float32BE: return bitsToFloat(static_cast<uint32_t>(be(4)));
    case HostSampleType::Float64LE: {
      uint64_t b = le(8);
      double d;
      std::memcpy(&d, &b, 8);
      return static_cast<float>(d);
    }
    default: return 0.0f;
  }
}

inline uint32_t FloatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Planar output buffers for a host request, pre-filled with a marker value.
struct HostBuffers {
  HostBuffers(uint32_t channels, uint32_t frames, float marker = -7.0f)
      : storage(channels, std::vector<float>(frames, marker)) {
    for (auto& c : storage) pointers.push_back(c.data());
  }
  float** data() { return pointers.data(); }
  std::vector<std::vector<float>> storage;
  std::vector<float*> pointers;
};

}  // namespace legacy_testing
