// Vector routines of the host platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qelcore/qelcore.h"

namespace qelaccelerate::utility {

// Each destination element receives the source element with its bytes in
// reverse order. Source and destination must not overlap. Kept as part of the
// platform's interface although our readers reverse bytes inside the kernels.
void SwapBytes(size_t count, const uint16_t* source, uint16_t* destination);
void SwapBytes(size_t count, const qelcore::utility::int24_t* source,
               qelcore::utility::int24_t* destination);
void SwapBytes(size_t count, const uint32_t* source, uint32_t* destination);

// Sets count floats to 0.0.
void Zero(size_t count, float* destination);

}  // namespace qelaccelerate::utility
