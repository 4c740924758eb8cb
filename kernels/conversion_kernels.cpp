// The process-wide conversion table: every slot starts at its selector, which
// binds the slot to the best variant on its first call.
#include "kernels/conversion_kernels.h"

#include <array>

#include "cpuinfo/cpu_features.h"
#include "kernels/kernel_variants.h"

namespace Sonolith {
namespace {

using namespace kernels;

constexpr KernelVariant Cv(KernelIsa isa, uint32_t step, ConvertKernel k) {
  return {isa, step, k, nullptr, nullptr, nullptr};
}
constexpr KernelVariant Dv(KernelIsa isa, uint32_t step, DeinterleaveKernel k) {
  return {isa, step, nullptr, k, nullptr, nullptr};
}
constexpr KernelVariant Gv(KernelIsa isa, uint32_t step, DeinterleaveGroupKernel k) {
  return {isa, step, nullptr, nullptr, k, nullptr};
}
constexpr KernelVariant Pv(KernelIsa isa, uint32_t step, ConvertPlanarKernel k) {
  return {isa, step, nullptr, nullptr, nullptr, k};
}

using I = KernelIsa;

// Every slot's variants in the order its selector tests them; baseline last.
constexpr KernelVariant kFromInt8[] = {Cv(I::AVX2, 32, FromInt8_avx2), Cv(I::AVX, 32, FromInt8_avx),
                                       Cv(I::SSE41, 16, FromInt8_sse41),
                                       Cv(I::Baseline, 16, FromInt8_sse2)};
constexpr KernelVariant kFromUInt8[] = {
    Cv(I::AVX2, 32, FromUInt8_avx2), Cv(I::AVX, 32, FromUInt8_avx),
    Cv(I::SSE41, 16, FromUInt8_sse41), Cv(I::Baseline, 16, FromUInt8_sse2)};
constexpr KernelVariant kFromInt16LE[] = {
    Cv(I::AVX2, 32, FromInt16LE_avx2), Cv(I::AVX, 32, FromInt16LE_avx),
    Cv(I::SSE41, 16, FromInt16LE_sse41), Cv(I::Baseline, 16, FromInt16LE_sse2)};
constexpr KernelVariant kFromInt24LE[] = {
    Cv(I::XOP, 16, FromInt24LE_xop), Cv(I::AVX2, 32, FromInt24LE_avx2),
    Cv(I::AVX, 16, FromInt24LE_avx), Cv(I::SSSE3, 16, FromInt24LE_ssse3),
    Cv(I::Baseline, 16, FromInt24LE_sse2)};
constexpr KernelVariant kFromInt32LE[] = {Cv(I::AVX, 32, FromInt32LE_avx),
                                          Cv(I::Baseline, 16, FromInt32LE_sse2)};
constexpr KernelVariant kFromFloat32LE[] = {Cv(I::AVX, 32, FromFloat32LE_avx),
                                            Cv(I::Baseline, 16, FromFloat32LE_sse2)};
constexpr KernelVariant kFromFloat64LE[] = {Cv(I::AVX, 16, FromFloat64LE_avx),
                                            Cv(I::Baseline, 8, FromFloat64LE_sse2)};
constexpr KernelVariant kFromInt16BE[] = {
    Cv(I::AVX2, 32, FromInt16BE_avx2), Cv(I::SSE41, 16, FromInt16BE_sse41),
    Cv(I::SSSE3, 16, FromInt16BE_ssse3), Cv(I::Baseline, 16, FromInt16BE_sse2)};
constexpr KernelVariant kFromInt24BE[] = {
    Cv(I::XOP, 16, FromInt24BE_xop), Cv(I::AVX2, 32, FromInt24BE_avx2),
    Cv(I::AVX, 16, FromInt24BE_avx), Cv(I::SSSE3, 16, FromInt24BE_ssse3),
    Cv(I::Baseline, 16, FromInt24BE_sse2)};
constexpr KernelVariant kFromInt32BE[] = {
    Cv(I::AVX2, 32, FromInt32BE_avx2), Cv(I::AVX, 32, FromInt32BE_avx),
    Cv(I::SSSE3, 16, FromInt32BE_ssse3), Cv(I::Baseline, 16, FromInt32BE_sse2)};
constexpr KernelVariant kFromFloat32BE[] = {Cv(I::AVX2, 32, FromFloat32BE_avx2),
                                            Cv(I::SSSE3, 16, FromFloat32BE_ssse3),
                                            Cv(I::Baseline, 16, FromFloat32BE_sse2)};
constexpr KernelVariant kDeinterleave1[] = {Dv(I::AVX, 32, Deinterleave1_avx),
                                            Dv(I::Baseline, 16, Deinterleave1_sse2)};
constexpr KernelVariant kDeinterleaveGroup1[] = {Gv(I::SSE41, 4, DeinterleaveGroup1_sse41),
                                                 Gv(I::Baseline, 4, DeinterleaveGroup1_sse2)};
constexpr KernelVariant kDeinterleave2[] = {Dv(I::XOP, 8, Deinterleave2_xop),
                                            Dv(I::AVX2, 16, Deinterleave2_avx2),
                                            Dv(I::Baseline, 8, Deinterleave2_sse2)};
constexpr KernelVariant kDeinterleaveGroup2[] = {Gv(I::Baseline, 4, DeinterleaveGroup2_sse2)};
constexpr KernelVariant kDeinterleave4[] = {Dv(I::AVX, 8, Deinterleave4_avx),
                                            Dv(I::Baseline, 4, Deinterleave4_sse2)};
constexpr KernelVariant kDeinterleaveGroup4[] = {Gv(I::Baseline, 4, DeinterleaveGroup4_sse2)};
constexpr KernelVariant kDeinterleave6[] = {Dv(I::AVX, 8, Deinterleave6_avx),
                                            Dv(I::Baseline, 4, Deinterleave6_sse2)};
constexpr KernelVariant kDeinterleave8[] = {Dv(I::AVX, 4, Deinterleave8_avx),
                                            Dv(I::Baseline, 4, Deinterleave8_sse2)};
constexpr KernelVariant kDeinterleaveGroup8[] = {Gv(I::AVX, 4, DeinterleaveGroup8_avx),
                                                 Gv(I::Baseline, 4, DeinterleaveGroup8_sse2)};
constexpr KernelVariant kFromFloat64BE[] = {Cv(I::AVX2, 16, FromFloat64BE_avx2),
                                            Cv(I::SSSE3, 8, FromFloat64BE_ssse3),
                                            Cv(I::Baseline, 8, FromFloat64BE_sse2)};
constexpr KernelVariant kFromMuLaw[] = {Cv(I::AVX2, 32, FromMuLaw_avx2),
                                        Cv(I::Baseline, 16, FromMuLaw_sse2)};
constexpr KernelVariant kFromALaw[] = {Cv(I::AVX2, 32, FromALaw_avx2),
                                       Cv(I::Baseline, 16, FromALaw_sse2)};
constexpr KernelVariant kFromInt16BEStereo[] = {Pv(I::AVX2, 16, FromInt16BEStereo_avx2),
                                                Pv(I::Baseline, 8, FromInt16BEStereo_sse2)};
constexpr KernelVariant kFromInt24BESix[] = {Pv(I::AVX2, 8, FromInt24BESix_avx2),
                                             Pv(I::Baseline, 8, FromInt24BESix_sse2)};

// Per kind: the variant pointer a KernelVariant holds, the maker of a
// variant, and a routine's parameters and arguments.
#define SONOLITH_VARIANT_POINTER_Convert convert
#define SONOLITH_VARIANT_POINTER_Deinterleave deinterleave
#define SONOLITH_VARIANT_POINTER_DeinterleaveGroup group
#define SONOLITH_VARIANT_POINTER_ConvertPlanar planar
#define SONOLITH_MAKE_VARIANT_Convert Cv
#define SONOLITH_MAKE_VARIANT_Deinterleave Dv
#define SONOLITH_MAKE_VARIANT_DeinterleaveGroup Gv
#define SONOLITH_MAKE_VARIANT_ConvertPlanar Pv
#define SONOLITH_PARAMETERS_Convert float *destination, const uint8_t *source, uint32_t count
#define SONOLITH_ARGUMENTS_Convert destination, source, count
#define SONOLITH_PARAMETERS_Deinterleave \
  float **channelBuffers, const float *frames, uint32_t frameCount, uint32_t destinationOffset
#define SONOLITH_ARGUMENTS_Deinterleave channelBuffers, frames, frameCount, destinationOffset
#define SONOLITH_PARAMETERS_DeinterleaveGroup                                                  \
  float **channelBuffers, const float *frames, uint32_t frameCount, uint32_t frameStrideBytes, \
      uint32_t destinationOffset
#define SONOLITH_ARGUMENTS_DeinterleaveGroup \
  channelBuffers, frames, frameCount, frameStrideBytes, destinationOffset
#define SONOLITH_PARAMETERS_ConvertPlanar \
  float **channelBuffers, const uint8_t *frames, uint32_t frameCount, uint32_t destinationOffset
#define SONOLITH_ARGUMENTS_ConvertPlanar channelBuffers, frames, frameCount, destinationOffset
#define SONOLITH_CALL_ARGUMENTS_Convert(c) c.destination, c.source, c.count
#define SONOLITH_CALL_ARGUMENTS_ConvertPlanar(c) \
  c.channelBuffers, c.source, c.count, c.destinationOffset
#define SONOLITH_CALL_ARGUMENTS_Deinterleave(c) \
  c.channelBuffers, c.frames, c.count, c.destinationOffset
#define SONOLITH_CALL_ARGUMENTS_DeinterleaveGroup(c) \
  c.channelBuffers, c.frames, c.count, c.frameStrideBytes, c.destinationOffset

#define SONOLITH_SLOT_INFO(Kind, Name, ...)                    \
  KernelSlotInfo{{KernelSlotPropertiesOf(KernelSlotId::Name)}, \
                 k##Name,                                      \
                 std::size(k##Name),                           \
                 SONOLITH_MAKE_VARIANT_##Kind(I::Baseline, 1, reference::Name)},
constexpr std::array<KernelSlotInfo, kKernelSlotCount> kSlots = {
    SONOLITH_KERNEL_SLOTS(SONOLITH_SLOT_INFO)};
#undef SONOLITH_SLOT_INFO

// A slot's step is what its callers pass, so it must be a multiple of every
// variant's step, and a baseline must close each selector's order.
constexpr bool EverySlotsOrderIsSound() {
  for (const KernelSlotInfo& slot : kSlots) {
    if (slot.variantCount == 0 || slot.variants[slot.variantCount - 1].isa != I::Baseline) {
      return false;
    }
    for (size_t v = 0; v < slot.variantCount; ++v) {
      if (slot.step % slot.variants[v].step != 0) return false;
    }
  }
  return true;
}
static_assert(EverySlotsOrderIsSound());

// A slot with a single variant binds it without consulting CpuFeatures.
const KernelVariant& Choose(KernelSlotId id) {
  const KernelSlotInfo& info = kSlots[static_cast<size_t>(id)];
  if (info.variantCount == 1) return info.variants[0];
  return ChooseKernelVariant(info, cpuinfo::GetCpuFeatures());
}

ConversionKernelTable& Table();

// Each selector: choose, store into the slot with one relaxed pointer-sized
// store, run the chosen variant with the caller's arguments.
#define SONOLITH_SELECTOR(Kind, Name, ...)                                                  \
  void Select##Name(SONOLITH_PARAMETERS_##Kind) {                                           \
    const Kind##Kernel chosen = Choose(KernelSlotId::Name).SONOLITH_VARIANT_POINTER_##Kind; \
    Table().Name.store(chosen, std::memory_order_relaxed);                                  \
    chosen(SONOLITH_ARGUMENTS_##Kind);                                                      \
  }
SONOLITH_KERNEL_SLOTS(SONOLITH_SELECTOR)
#undef SONOLITH_SELECTOR

#define SONOLITH_SELECTOR_NAME(Kind, Name, ...) Select##Name,

// Constant-initialised, so the slots hold their selectors before any code of
// the process runs, whatever the order of static initialisation.
constinit ConversionKernelTable gTable{SONOLITH_KERNEL_SLOTS(SONOLITH_SELECTOR_NAME)};

ConversionKernelTable& Table() { return gTable; }

const ConversionKernelTable kSelectors{SONOLITH_KERNEL_SLOTS(SONOLITH_SELECTOR_NAME)};

#undef SONOLITH_SELECTOR_NAME

// Slot i of the table as an untyped address; every slot holds one function pointer.
const void* SlotAddress(const ConversionKernelTable& t, size_t i) {
  if (i >= kKernelSlotCount) return nullptr;
  switch (static_cast<KernelSlotId>(i)) {
#define SONOLITH_SLOT_CASE(Kind, Name, ...) \
  case KernelSlotId::Name:                  \
    return reinterpret_cast<const void*>(t.Name.load(std::memory_order_relaxed));
    SONOLITH_KERNEL_SLOTS(SONOLITH_SLOT_CASE)
#undef SONOLITH_SLOT_CASE
  }
  return nullptr;
}

}  // namespace

ConversionKernelTable& ConversionKernels() { return gTable; }

const KernelSlotInfo& KernelSlot(size_t i) { return kSlots.at(i); }

const char* KernelIsaName(KernelIsa isa) {
  switch (isa) {
    case KernelIsa::Baseline: return "baseline";
    case KernelIsa::SSSE3: return "ssse3";
    case KernelIsa::SSE41: return "sse4.1";
    case KernelIsa::AVX: return "avx";
    case KernelIsa::AVX2: return "avx2";
    case KernelIsa::XOP: return "xop";
  }
  return "?";
}

bool KernelIsaSupported(KernelIsa isa, const CpuFeatures& features) {
  switch (isa) {
    case KernelIsa::Baseline: return true;
    case KernelIsa::SSSE3: return features.ssse3;
    case KernelIsa::SSE41: return features.sse41;
    case KernelIsa::AVX: return features.avx;
    case KernelIsa::AVX2: return features.avx2;
    case KernelIsa::XOP: return features.xop;
  }
  return false;
}

const KernelVariant& ChooseKernelVariant(const KernelSlotInfo& slot, const CpuFeatures& features) {
  for (size_t v = 0; v + 1 < slot.variantCount; ++v) {
    if (KernelIsaSupported(slot.variants[v].isa, features)) return slot.variants[v];
  }
  return slot.variants[slot.variantCount - 1];
}

const void* BoundKernelAddress(size_t i) { return SlotAddress(gTable, i); }

const void* KernelSelectorAddress(size_t i) { return SlotAddress(kSelectors, i); }

void CallKernelSlot(size_t i, const KernelCall& c) {
  if (i >= kKernelSlotCount) return;
  switch (static_cast<KernelSlotId>(i)) {
#define SONOLITH_CALL_CASE(Kind, Name, ...)                                         \
  case KernelSlotId::Name:                                                          \
    gTable.Name.load(std::memory_order_relaxed)(SONOLITH_CALL_ARGUMENTS_##Kind(c)); \
    break;
    SONOLITH_KERNEL_SLOTS(SONOLITH_CALL_CASE)
#undef SONOLITH_CALL_CASE
  }
}

void CallKernelVariant(KernelKind kind, const KernelVariant& v, const KernelCall& c) {
  switch (kind) {
    case KernelKind::Convert: v.convert(c.destination, c.source, c.count); break;
    case KernelKind::Deinterleave:
      v.deinterleave(c.channelBuffers, c.frames, c.count, c.destinationOffset);
      break;
    case KernelKind::DeinterleaveGroup:
      v.group(c.channelBuffers, c.frames, c.count, c.frameStrideBytes, c.destinationOffset);
      break;
    case KernelKind::ConvertPlanar:
      v.planar(c.channelBuffers, c.source, c.count, c.destinationOffset);
      break;
  }
}

const void* KernelVariantAddress(const KernelVariant& v) {
  if (v.convert) return reinterpret_cast<const void*>(v.convert);
  if (v.deinterleave) return reinterpret_cast<const void*>(v.deinterleave);
  if (v.group) return reinterpret_cast<const void*>(v.group);
  return reinterpret_cast<const void*>(v.planar);
}

void ResetConversionKernelsForTest() {
#define SONOLITH_RESET(Kind, Name, ...) gTable.Name.store(Select##Name, std::memory_order_relaxed);
  SONOLITH_KERNEL_SLOTS(SONOLITH_RESET)
#undef SONOLITH_RESET
}

}  // namespace Sonolith
