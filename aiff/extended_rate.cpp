#include "aiff/extended_rate.h"

#include <cmath>

#include "aiff/bytes.h"

namespace aiff {

double ExtendedToDouble(const uint8_t bytes[10]) {
  const bool negative = (bytes[0] & 0x80) != 0;
  const int exponent = ((bytes[0] & 0x7F) << 8 | bytes[1]) - 16383;
  double mantissa = 0.0;
  for (int k = 0; k < 64; ++k) {
    if (bytes[2 + k / 8] & (0x80 >> (k % 8))) mantissa += std::ldexp(1.0, -k);
  }
  const double value = mantissa * std::pow(2.0, exponent);
  return negative ? -value : value;
}

float ExtendedUpperMantissaToFloat(const uint8_t bytes[10]) {
  const bool negative = (bytes[0] & 0x80) != 0;
  const int16_t exponent = static_cast<int16_t>(((bytes[0] & 0x7F) << 8 | bytes[1]) - 16383);
  // Bytes 2..5 over 2^31: exact in double precision.
  const double mantissa = static_cast<double>(BE32(bytes + 2)) / 2147483648.0;
  double value = mantissa * std::pow(2.0, exponent);
  if (negative) value *= -1.0;
  return static_cast<float>(value);
}

bool IsFinitePositiveRate(double rate) { return std::isfinite(rate) && rate > 0.0; }

bool IsServableRate(double rate) { return IsFinitePositiveRate(rate) && rate <= kMaxSampleRate; }

}  // namespace aiff
