// The stored form of a sample: integer or float, byte order, bytes per
// sample. The compression table gives each type's form; what decodes a form
// and what a host is told of it are decided above this layer.
#pragma once

#include <cstdint>

namespace aiff {

// How a sample's bytes encode its value.
enum class StoredNumber {
  SignedInteger,    // two's complement
  UnsignedInteger,  // offset binary, 8-bit only
  Float,            // IEEE 754, 4 or 8 bytes
};

struct StoredSampleForm {
  StoredNumber number = StoredNumber::SignedInteger;
  bool bigEndian = true;  // byte order of multi-byte samples
  int32_t bytesPerSample = 0;
};

}  // namespace aiff
