// The real XOP byte permutation, compiled with -mxop, so that a processor with
// XOP can check the portable model against it. Linked into tests only.
// Declared in support/xop_model.h, which is not included here: nothing inline
// may be compiled with -mxop.
#include <x86intrin.h>

#include <cstdint>

namespace Sonolith::kernels {

void PermXopForTest(const uint8_t a[16], const uint8_t b[16], const uint8_t selector[16],
                    uint8_t result[16]);

void PermXopForTest(const uint8_t a[16], const uint8_t b[16], const uint8_t selector[16],
                    uint8_t result[16]) {
  const auto load = [](const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  _mm_storeu_si128(reinterpret_cast<__m128i*>(result),
                   _mm_perm_epi8(load(a), load(b), load(selector)));
}

}  // namespace Sonolith::kernels
