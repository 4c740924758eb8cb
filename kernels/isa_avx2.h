// The AVX2 file's 256-bit byte-shuffle masks (kernels_avx2.cpp only): the
// byte-order reversals of every 128-bit half, and the 24-bit placement of
// isa_ssse3.h in both halves. Internal linkage, as in isa_sse2.h.
#pragma once

#include "kernels/isa_avx.h"

namespace Sonolith::kernels {
namespace {

inline __m256i Reverse16x2() {
  return _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7,
                          6, 9, 8, 11, 10, 13, 12, 15, 14);
}
inline __m256i Reverse32x2() {
  return _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                          4, 11, 10, 9, 8, 15, 14, 13, 12);
}
inline __m256i Reverse32AndSplitPairsx2() {
  return Join(Reverse32AndSplitPairs(), Reverse32AndSplitPairs());
}
// The lower half places samples from byte lo of its load, the upper half from byte hi.
inline __m256i Place24LEx2(char lo, char hi) { return Join(Place24LE(lo), Place24LE(hi)); }
inline __m256i Place24BEx2(char lo, char hi) { return Join(Place24BE(lo), Place24BE(hi)); }

}  // namespace
}  // namespace Sonolith::kernels
