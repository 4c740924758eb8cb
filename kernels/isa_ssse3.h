// The byte-shuffle masks of the SSSE3 and wider files (kernels_*.cpp only):
// byte-order reversal and the 24-bit placement. The XOP permutation takes the
// same selector bytes (0x80 gives a zero byte there too). Only masks live
// here, built with SSE2 instructions, so the baseline build of the XOP source
// can include this header as well. Internal linkage, as in isa_sse2.h.
#pragma once

#include "kernels/isa_sse2.h"

namespace Sonolith::kernels {
namespace {

// Reverses the bytes of every 16-bit lane.
inline __m128i Reverse16() {
  return _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
}
// Reverses the bytes of every 32-bit lane.
inline __m128i Reverse32() {
  return _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
}

// Reverses the bytes of every 32-bit lane and puts lanes 0 and 2 before
// lanes 1 and 3: L0 R0 L1 R1 of big-endian stereo floats become L0 L1 R0 R1.
inline __m128i Reverse32AndSplitPairs() {
  return _mm_setr_epi8(3, 2, 1, 0, 11, 10, 9, 8, 7, 6, 5, 4, 15, 14, 13, 12);
}

// Masks that place the three bytes of sample k (starting at byte b + 3k of
// the source) in the upper three bytes of 32-bit lane k, lowest byte 0.
inline __m128i Place24LE(char b) {
  return _mm_setr_epi8(-128, char(b + 0), char(b + 1), char(b + 2), -128, char(b + 3), char(b + 4),
                       char(b + 5), -128, char(b + 6), char(b + 7), char(b + 8), -128, char(b + 9),
                       char(b + 10), char(b + 11));
}
inline __m128i Place24BE(char b) {
  return _mm_setr_epi8(-128, char(b + 2), char(b + 1), char(b + 0), -128, char(b + 5), char(b + 4),
                       char(b + 3), -128, char(b + 8), char(b + 7), char(b + 6), -128, char(b + 11),
                       char(b + 10), char(b + 9));
}

}  // namespace
}  // namespace Sonolith::kernels
