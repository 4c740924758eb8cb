// What only the tests, the dispatch probe and the benchmarks use of the
// conversion table: calls of any slot or variant by index, the address a slot
// holds, and the reset to the selectors. Product code includes
// kernels/conversion_kernels.h (and the selectors kernels/kernel_variants.h)
// only; the definitions are in the sonolith_kernels_testing library, which
// the plug-in does not link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/conversion_kernels.h"
#include "kernels/kernel_variants.h"

namespace Sonolith::kernel_testing {

// Returns the address of the variant's routine, whichever kind it is.
const void* KernelVariantAddress(const KernelVariant& variant);

// Returns the address slot i holds now, as an untyped pointer (selector or
// variant); nullptr for i at or above kKernelSlotCount.
const void* BoundKernelAddress(size_t i);

// Returns the address of slot i's selector.
const void* KernelSelectorAddress(size_t i);

// The arguments of one call of any slot; each kind takes its own from here.
struct KernelCall {
  float* destination = nullptr;      // conversions
  const uint8_t* source = nullptr;   // conversions and planar entries
  float** channelBuffers = nullptr;  // de-interleaving and planar entries
  const float* frames = nullptr;     // de-interleaving entries
  uint32_t count = 0;                // samples (conversions) or frames
  uint32_t frameStrideBytes = 0;     // group entries
  uint32_t destinationOffset = 0;    // de-interleaving and planar entries
};

// Calls slot i through the table, as a caller does (binding it on first use).
void CallKernelSlot(size_t i, const KernelCall& call);

// Calls one variant of a slot of this kind, or its reference.
void CallKernelVariant(KernelKind kind, const KernelVariant& variant, const KernelCall& call);

// Stores every slot's selector back into the table, so that a test can watch
// first-use binding again. Not for use while other threads call the table.
void ResetConversionKernelsForTest();

}  // namespace Sonolith::kernel_testing
