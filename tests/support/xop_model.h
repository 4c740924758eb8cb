// A portable model of the XOP two-source byte permutation (VPPERM), so that
// the XOP variants' logic can run on processors without XOP.
//
// Semantics, per result byte i, with selector byte s = selector[i]:
//   bits 4..0 pick byte (s & 31) of the 32-byte concatenation, bytes 0..15
//   from the first source and 16..31 from the second;
//   bits 7..5 then apply an operation to the picked byte:
//   0 the byte, 1 its complement, 2 its bits reversed, 3 its bits reversed
//   and complemented, 4 0x00, 5 0xFF, 6 its sign bit replicated, 7 the
//   complement of its sign bit replicated.
//
// Only for code compiled for the baseline instruction set.
#pragma once

#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "kernels/kernel_variants.h"

namespace Sonolith::xop_model {

inline uint8_t ReverseBits(uint8_t b) {
  uint8_t r = 0;
  for (int k = 0; k < 8; ++k) r = static_cast<uint8_t>(r | (((b >> k) & 1) << (7 - k)));
  return r;
}

inline void PermBytes(const uint8_t a[16], const uint8_t b[16], const uint8_t selector[16],
                      uint8_t result[16]) {
  for (int i = 0; i < 16; ++i) {
    const uint8_t s = selector[i];
    const uint8_t index = s & 31;
    const uint8_t x = index < 16 ? a[index] : b[index - 16];
    const uint8_t sign = (x & 0x80) ? 0xFF : 0x00;
    uint8_t out = 0;
    switch (s >> 5) {
      case 0: out = x; break;
      case 1: out = static_cast<uint8_t>(~x); break;
      case 2: out = ReverseBits(x); break;
      case 3: out = static_cast<uint8_t>(~ReverseBits(x)); break;
      case 4: out = 0x00; break;
      case 5: out = 0xFF; break;
      case 6: out = sign; break;
      default: out = static_cast<uint8_t>(~sign); break;
    }
    result[i] = out;
  }
}

// Returns what VPPERM a, b, selector gives (the operand order of _mm_perm_epi8).
inline __m128i Perm(__m128i a, __m128i b, __m128i selector) {
  uint8_t x[16], y[16], s[16], r[16];
  std::memcpy(x, &a, 16);
  std::memcpy(y, &b, 16);
  std::memcpy(s, &selector, 16);
  PermBytes(x, y, s, r);
  __m128i out;
  std::memcpy(&out, r, 16);
  return out;
}

}  // namespace Sonolith::xop_model

// The XOP variants' source built for the baseline instruction set against
// Perm above (kernels_xop_model.cpp), and the real instruction
// (xop_instruction.cpp, needs XOP), for the variant checker: one
// <Slot>_xopmodel for every XOP row of the variant list.
namespace Sonolith::kernels {
#define SONOLITH_XOP_MODEL_Baseline(Slot)
#define SONOLITH_XOP_MODEL_SSSE3(Slot)
#define SONOLITH_XOP_MODEL_SSE41(Slot)
#define SONOLITH_XOP_MODEL_AVX(Slot)
#define SONOLITH_XOP_MODEL_AVX2(Slot)
#define SONOLITH_XOP_MODEL_XOP(Slot) KernelSlotRoutine::Slot Slot##_xopmodel;
#define SONOLITH_XOP_MODEL(Slot, Isa, step) SONOLITH_XOP_MODEL_##Isa(Slot)
SONOLITH_KERNEL_VARIANTS(SONOLITH_XOP_MODEL)
#undef SONOLITH_XOP_MODEL
#undef SONOLITH_XOP_MODEL_Baseline
#undef SONOLITH_XOP_MODEL_SSSE3
#undef SONOLITH_XOP_MODEL_SSE41
#undef SONOLITH_XOP_MODEL_AVX
#undef SONOLITH_XOP_MODEL_AVX2
#undef SONOLITH_XOP_MODEL_XOP

// result = VPPERM a, b, selector executed by the processor.
void PermXopForTest(const uint8_t a[16], const uint8_t b[16], const uint8_t selector[16],
                    uint8_t result[16]);
}  // namespace Sonolith::kernels
