// The variants behind every slot of the conversion table, in the order the
// slot's selector tests them, for the selectors, tests, probe and benchmarks.
// Readers go through ConversionKernels() or the PCM conversions instead.
//
// This header holds declarations only: it is included by the instruction-set
// files, which must not instantiate shared inline code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/conversion_kernels.h"

namespace cpuinfo {
struct CpuFeatures;
}

namespace Sonolith {

using cpuinfo::CpuFeatures;

enum class KernelIsa : uint8_t { Baseline, SSSE3, SSE41, AVX, AVX2, XOP };

// One variant: exactly one of the four pointers is set, by the slot's kind.
struct KernelVariant {
  KernelIsa isa;
  uint32_t step;  // samples (Convert) or frames per step; counts are multiples of it
  ConvertKernel convert;
  DeinterleaveKernel deinterleave;
  DeinterleaveGroupKernel group;
  ConvertPlanarKernel planar;
};

// Returns the address of the variant's routine, whichever kind it is.
const void* KernelVariantAddress(const KernelVariant& variant);

// A slot's properties from the list, with its variants and its reference.
struct KernelSlotInfo : KernelSlotProperties {
  const KernelVariant* variants;  // in the selector's order; the last is the baseline
  size_t variantCount;
  KernelVariant reference;  // the scalar reference, isa Baseline, step 1
};

// Returns slot i's description, for i below kKernelSlotCount, in table order.
const KernelSlotInfo& KernelSlot(size_t i);

// Returns "baseline", "ssse3", "sse4.1", "avx", "avx2" or "xop".
const char* KernelIsaName(KernelIsa isa);

// Returns whether a processor with these features runs variants of this isa.
bool KernelIsaSupported(KernelIsa isa, const CpuFeatures& features);

// Returns the variant the selector of slot `slot` binds on such a processor.
const KernelVariant& ChooseKernelVariant(const KernelSlotInfo& slot, const CpuFeatures& features);

// Returns the address slot i holds now, as an untyped pointer (selector or variant).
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

// The variants, named <entry>_<isa>. Each requires its count to be a positive
// multiple of its step; none reads or writes outside count elements.
namespace kernels {
#define SONOLITH_DECLARE_CONVERT(Name) \
  void Name(float* destination, const uint8_t* source, uint32_t count);
#define SONOLITH_DECLARE_DEINTERLEAVE(Name)                                   \
  void Name(float** channelBuffers, const float* frames, uint32_t frameCount, \
            uint32_t destinationOffset);
#define SONOLITH_DECLARE_GROUP(Name)                                          \
  void Name(float** channelBuffers, const float* frames, uint32_t frameCount, \
            uint32_t frameStrideBytes, uint32_t destinationOffset);
#define SONOLITH_DECLARE_PLANAR(Name)                                           \
  void Name(float** channelBuffers, const uint8_t* frames, uint32_t frameCount, \
            uint32_t destinationOffset);

// Baseline (SSE2).
SONOLITH_DECLARE_CONVERT(FromInt8_sse2)
SONOLITH_DECLARE_CONVERT(FromUInt8_sse2)
SONOLITH_DECLARE_CONVERT(FromInt16LE_sse2)
SONOLITH_DECLARE_CONVERT(FromInt24LE_sse2)
SONOLITH_DECLARE_CONVERT(FromInt32LE_sse2)
SONOLITH_DECLARE_CONVERT(FromFloat32LE_sse2)
SONOLITH_DECLARE_CONVERT(FromFloat64LE_sse2)
SONOLITH_DECLARE_CONVERT(FromInt16BE_sse2)
SONOLITH_DECLARE_CONVERT(FromInt24BE_sse2)
SONOLITH_DECLARE_CONVERT(FromInt32BE_sse2)
SONOLITH_DECLARE_CONVERT(FromFloat32BE_sse2)
SONOLITH_DECLARE_DEINTERLEAVE(Deinterleave1_sse2)
SONOLITH_DECLARE_GROUP(DeinterleaveGroup1_sse2)
SONOLITH_DECLARE_DEINTERLEAVE(Deinterleave2_sse2)
SONOLITH_DECLARE_GROUP(DeinterleaveGroup2_sse2)
SONOLITH_DECLARE_DEINTERLEAVE(Deinterleave4_sse2)
SONOLITH_DECLARE_GROUP(DeinterleaveGroup4_sse2)
SONOLITH_DECLARE_DEINTERLEAVE(Deinterleave6_sse2)
SONOLITH_DECLARE_DEINTERLEAVE(Deinterleave8_sse2)
SONOLITH_DECLARE_GROUP(DeinterleaveGroup8_sse2)
SONOLITH_DECLARE_CONVERT(FromFloat64BE_sse2)
SONOLITH_DECLARE_CONVERT(FromMuLaw_sse2)
SONOLITH_DECLARE_CONVERT(FromALaw_sse2)
SONOLITH_DECLARE_PLANAR(FromInt16BEStereo_sse2)
SONOLITH_DECLARE_PLANAR(FromInt24BESix_sse2)

// SSSE3.
SONOLITH_DECLARE_CONVERT(FromInt24LE_ssse3)
SONOLITH_DECLARE_CONVERT(FromInt16BE_ssse3)
SONOLITH_DECLARE_CONVERT(FromInt24BE_ssse3)
SONOLITH_DECLARE_CONVERT(FromInt32BE_ssse3)
SONOLITH_DECLARE_CONVERT(FromFloat32BE_ssse3)
SONOLITH_DECLARE_CONVERT(FromFloat64BE_ssse3)

// SSE4.1.
SONOLITH_DECLARE_CONVERT(FromInt8_sse41)
SONOLITH_DECLARE_CONVERT(FromUInt8_sse41)
SONOLITH_DECLARE_CONVERT(FromInt16LE_sse41)
SONOLITH_DECLARE_CONVERT(FromInt16BE_sse41)
SONOLITH_DECLARE_GROUP(DeinterleaveGroup1_sse41)

// AVX.
SONOLITH_DECLARE_CONVERT(FromInt8_avx)
SONOLITH_DECLARE_CONVERT(FromUInt8_avx)
SONOLITH_DECLARE_CONVERT(FromInt16LE_avx)
SONOLITH_DECLARE_CONVERT(FromInt24LE_avx)
SONOLITH_DECLARE_CONVERT(FromInt32LE_avx)
SONOLITH_DECLARE_CONVERT(FromFloat32LE_avx)
SONOLITH_DECLARE_CONVERT(FromFloat64LE_avx)
SONOLITH_DECLARE_CONVERT(FromInt24BE_avx)
SONOLITH_DECLARE_CONVERT(FromInt32BE_avx)
SONOLITH_DECLARE_DEINTERLEAVE(Deinterleave1_avx)
SONOLITH_DECLARE_DEINTERLEAVE(Deinterleave4_avx)
SONOLITH_DECLARE_DEINTERLEAVE(Deinterleave6_avx)
SONOLITH_DECLARE_DEINTERLEAVE(Deinterleave8_avx)
SONOLITH_DECLARE_GROUP(DeinterleaveGroup8_avx)

// AVX2.
SONOLITH_DECLARE_CONVERT(FromInt8_avx2)
SONOLITH_DECLARE_CONVERT(FromUInt8_avx2)
SONOLITH_DECLARE_CONVERT(FromInt16LE_avx2)
SONOLITH_DECLARE_CONVERT(FromInt24LE_avx2)
SONOLITH_DECLARE_CONVERT(FromInt16BE_avx2)
SONOLITH_DECLARE_CONVERT(FromInt24BE_avx2)
SONOLITH_DECLARE_CONVERT(FromInt32BE_avx2)
SONOLITH_DECLARE_CONVERT(FromFloat32BE_avx2)
SONOLITH_DECLARE_DEINTERLEAVE(Deinterleave2_avx2)
SONOLITH_DECLARE_CONVERT(FromFloat64BE_avx2)
SONOLITH_DECLARE_CONVERT(FromMuLaw_avx2)
SONOLITH_DECLARE_CONVERT(FromALaw_avx2)
SONOLITH_DECLARE_PLANAR(FromInt16BEStereo_avx2)
SONOLITH_DECLARE_PLANAR(FromInt24BESix_avx2)

// XOP.
SONOLITH_DECLARE_CONVERT(FromInt24LE_xop)
SONOLITH_DECLARE_CONVERT(FromInt24BE_xop)
SONOLITH_DECLARE_DEINTERLEAVE(Deinterleave2_xop)

#undef SONOLITH_DECLARE_CONVERT
#undef SONOLITH_DECLARE_DEINTERLEAVE
#undef SONOLITH_DECLARE_GROUP
#undef SONOLITH_DECLARE_PLANAR
}  // namespace kernels

}  // namespace Sonolith
