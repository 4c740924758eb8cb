// The variants behind every slot of the conversion table, for the selectors,
// the instruction-set files, tests, probe and benchmarks. Readers go through
// ConversionKernels() or the PCM conversions instead.
//
// This header holds declarations and constants only: it is included by the
// instruction-set files, which must not instantiate shared inline code.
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

// The one list of variants, one row per variant:
//   X(Slot, Isa, step)
// Slot   the slot of SONOLITH_KERNEL_SLOTS it serves; each slot's rows stand
//        together, in table order
// Isa    the KernelIsa it needs; within a slot, the rows are in the order the
//        selector tests them, the Baseline (SSE2) last
// step   elements per step (samples for conversions, else frames); every
//        count it is given is a positive multiple of it
// Each row declares kernels::<Slot>_<isa> with the slot's routine type (isa
// as in the file names: sse2, ssse3, sse41, avx, avx2, xop) and puts it in
// its slot's selector order. The routine itself is defined in
// kernels_<isa>.cpp; none reads or writes outside count elements.
#define SONOLITH_KERNEL_VARIANTS(X)  \
  X(FromInt8, AVX2, 32)              \
  X(FromInt8, AVX, 32)               \
  X(FromInt8, SSE41, 16)             \
  X(FromInt8, Baseline, 16)          \
  X(FromUInt8, AVX2, 32)             \
  X(FromUInt8, AVX, 32)              \
  X(FromUInt8, SSE41, 16)            \
  X(FromUInt8, Baseline, 16)         \
  X(FromInt16LE, AVX2, 32)           \
  X(FromInt16LE, AVX, 32)            \
  X(FromInt16LE, SSE41, 16)          \
  X(FromInt16LE, Baseline, 16)       \
  X(FromInt24LE, XOP, 16)            \
  X(FromInt24LE, AVX2, 32)           \
  X(FromInt24LE, AVX, 16)            \
  X(FromInt24LE, SSSE3, 16)          \
  X(FromInt24LE, Baseline, 16)       \
  X(FromInt32LE, AVX, 32)            \
  X(FromInt32LE, Baseline, 16)       \
  X(FromFloat32LE, AVX, 32)          \
  X(FromFloat32LE, Baseline, 16)     \
  X(FromFloat64LE, AVX, 16)          \
  X(FromFloat64LE, Baseline, 8)      \
  X(FromInt16BE, AVX2, 32)           \
  X(FromInt16BE, SSE41, 16)          \
  X(FromInt16BE, SSSE3, 16)          \
  X(FromInt16BE, Baseline, 16)       \
  X(FromInt24BE, XOP, 16)            \
  X(FromInt24BE, AVX2, 32)           \
  X(FromInt24BE, AVX, 16)            \
  X(FromInt24BE, SSSE3, 16)          \
  X(FromInt24BE, Baseline, 16)       \
  X(FromInt32BE, AVX2, 32)           \
  X(FromInt32BE, AVX, 32)            \
  X(FromInt32BE, SSSE3, 16)          \
  X(FromInt32BE, Baseline, 16)       \
  X(FromFloat32BE, AVX2, 32)         \
  X(FromFloat32BE, SSSE3, 16)        \
  X(FromFloat32BE, Baseline, 16)     \
  X(Deinterleave1, AVX, 32)          \
  X(Deinterleave1, Baseline, 16)     \
  X(DeinterleaveGroup1, SSE41, 4)    \
  X(DeinterleaveGroup1, Baseline, 4) \
  X(Deinterleave2, XOP, 8)           \
  X(Deinterleave2, AVX2, 16)         \
  X(Deinterleave2, Baseline, 8)      \
  X(DeinterleaveGroup2, Baseline, 4) \
  X(Deinterleave4, AVX, 8)           \
  X(Deinterleave4, Baseline, 4)      \
  X(DeinterleaveGroup4, Baseline, 4) \
  X(Deinterleave6, AVX, 8)           \
  X(Deinterleave6, Baseline, 4)      \
  X(Deinterleave8, AVX, 4)           \
  X(Deinterleave8, Baseline, 4)      \
  X(DeinterleaveGroup8, AVX, 4)      \
  X(DeinterleaveGroup8, Baseline, 4) \
  X(FromFloat64BE, AVX2, 16)         \
  X(FromFloat64BE, SSSE3, 8)         \
  X(FromFloat64BE, Baseline, 8)      \
  X(FromMuLaw, AVX2, 32)             \
  X(FromMuLaw, Baseline, 16)         \
  X(FromALaw, AVX2, 32)              \
  X(FromALaw, Baseline, 16)          \
  X(FromInt16BEStereo, AVX2, 16)     \
  X(FromInt16BEStereo, Baseline, 8)  \
  X(FromInt24BESix, AVX2, 8)         \
  X(FromInt24BESix, Baseline, 8)     \
  X(FromFloat32BEStereo, AVX2, 8)    \
  X(FromFloat32BEStereo, SSSE3, 4)   \
  X(FromFloat32BEStereo, Baseline, 4)

// The file-name suffix of each instruction set's variants.
#define SONOLITH_ISA_SUFFIX_Baseline sse2
#define SONOLITH_ISA_SUFFIX_SSSE3 ssse3
#define SONOLITH_ISA_SUFFIX_SSE41 sse41
#define SONOLITH_ISA_SUFFIX_AVX avx
#define SONOLITH_ISA_SUFFIX_AVX2 avx2
#define SONOLITH_ISA_SUFFIX_XOP xop
// <Slot>_<suffix>: the name of a row's routine in namespace kernels.
#define SONOLITH_VARIANT_NAME(Slot, Isa) SONOLITH_VARIANT_JOIN(Slot, SONOLITH_ISA_SUFFIX_##Isa)
#define SONOLITH_VARIANT_JOIN(Slot, suffix) SONOLITH_VARIANT_PASTE(Slot, suffix)
#define SONOLITH_VARIANT_PASTE(Slot, suffix) Slot##_##suffix

// Each slot's routine type under the slot's name, as the list gives its kind.
struct KernelSlotRoutine {
#define SONOLITH_SLOT_ROUTINE(Kind, Name, ...) using Name = Kind##Routine;
  SONOLITH_KERNEL_SLOTS(SONOLITH_SLOT_ROUTINE)
#undef SONOLITH_SLOT_ROUTINE
};

namespace kernels {
#define SONOLITH_DECLARE_VARIANT(Slot, Isa, step) \
  KernelSlotRoutine::Slot SONOLITH_VARIANT_NAME(Slot, Isa);
SONOLITH_KERNEL_VARIANTS(SONOLITH_DECLARE_VARIANT)
#undef SONOLITH_DECLARE_VARIANT
}  // namespace kernels

// One variant: exactly one of the four pointers is set, by the slot's kind.
struct KernelVariant {
  KernelIsa isa;
  uint32_t step;  // samples (Convert) or frames per step; counts are multiples of it
  ConvertKernel convert;
  DeinterleaveKernel deinterleave;
  DeinterleaveGroupKernel group;
  ConvertPlanarKernel planar;
};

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

// Returns the table as it starts, every slot holding its selector.
const ConversionKernelTable& ConversionKernelSelectors();

}  // namespace Sonolith
