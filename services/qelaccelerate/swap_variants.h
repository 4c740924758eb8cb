// The variants behind SwapBytes and Zero, for tests and benchmarks: each one
// can be called directly whether or not it is the one the dispatcher chose.
// A variant named _ssse3 may only be called when Ssse3Available() is true.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qelcore/qelcore.h"

namespace qelaccelerate::variants {

using qelcore::utility::int24_t;

// True when the processor runs SSSE3 instructions.
bool Ssse3Available();

void SwapBytes16_scalar(size_t count, const uint16_t* source, uint16_t* destination);
void SwapBytes24_scalar(size_t count, const int24_t* source, int24_t* destination);
void SwapBytes32_scalar(size_t count, const uint32_t* source, uint32_t* destination);
void Zero_scalar(size_t count, float* destination);

#if defined(__x86_64__) || defined(__i386__)
#define QELACCELERATE_X86 1
void SwapBytes16_sse2(size_t count, const uint16_t* source, uint16_t* destination);
void SwapBytes32_sse2(size_t count, const uint32_t* source, uint32_t* destination);
void Zero_sse2(size_t count, float* destination);
void SwapBytes16_ssse3(size_t count, const uint16_t* source, uint16_t* destination);
void SwapBytes24_ssse3(size_t count, const int24_t* source, int24_t* destination);
void SwapBytes32_ssse3(size_t count, const uint32_t* source, uint32_t* destination);
#endif

}  // namespace qelaccelerate::variants
