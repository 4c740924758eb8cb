// Sample rates stored as 80-bit extended numbers: a sign bit, a 15-bit
// exponent biased by 16383 and a 64-bit mantissa with an explicit integer bit,
// in ten big-endian bytes. The readers convert them by different rules, one
// function each.
#pragma once

#include <cstdint>

namespace aiff {

// Returns the value in double precision from the whole 64-bit mantissa: the
// mantissa as a binary fraction whose top bit weighs 1, summed from the top bit
// down, times 2 to the unbiased exponent, negated for the sign. No special case
// for the largest or the zero exponent: an overflow gives infinity.
double ExtendedToDouble(const uint8_t bytes[10]);

// Returns the value from the upper 32 mantissa bits only: they are scaled in
// double precision by pow(2, exponent - 16383) (the unbiased exponent as a
// signed 16-bit value), negated for the sign, then rounded once to single
// precision. The lower 32 mantissa bits are not used.
float ExtendedUpperMantissaToFloat(const uint8_t bytes[10]);

// Returns true for a rate that can describe sound: finite and above zero.
bool IsFinitePositiveRate(double rate);

// The highest rate a reader serves: the most whole hertz that 32 bits state.
// No writer stores a higher one, and no WAV file can carry it.
inline constexpr double kMaxSampleRate = 4294967295.0;

// Returns true for a rate that every reader serves: finite, above zero and
// at most kMaxSampleRate.
bool IsServableRate(double rate);

// Returns true when the 80-bit rate is one that every reader serves, judged
// by its full value (ExtendedToDouble), whatever rule a reader reports it by.
// A reader refuses any other rate with the code it gives a rate of zero.
inline bool IsServableRate(const uint8_t bytes[10]) {
  return IsServableRate(ExtendedToDouble(bytes));
}

}  // namespace aiff
