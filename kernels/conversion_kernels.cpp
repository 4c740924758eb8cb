// The process-wide conversion table: every slot starts at its selector, which
// binds the slot to the best variant on its first call.
#include "kernels/conversion_kernels.h"

#include <array>

#include "cpuinfo/cpu_features.h"
#include "kernels/kernel_variants.h"

namespace Sonolith {
namespace {

using I = KernelIsa;

// A variant of each kind, its pointer in the field of its kind.
constexpr KernelVariant MakeVariant(I isa, uint32_t step, ConvertKernel k) {
  return {isa, step, k, nullptr, nullptr, nullptr};
}
constexpr KernelVariant MakeVariant(I isa, uint32_t step, DeinterleaveKernel k) {
  return {isa, step, nullptr, k, nullptr, nullptr};
}
constexpr KernelVariant MakeVariant(I isa, uint32_t step, DeinterleaveGroupKernel k) {
  return {isa, step, nullptr, nullptr, k, nullptr};
}
constexpr KernelVariant MakeVariant(I isa, uint32_t step, ConvertPlanarKernel k) {
  return {isa, step, nullptr, nullptr, nullptr, k};
}

// Every variant of the list, and the slot each serves.
#define SONOLITH_VARIANT_ROW(Slot, Isa, step) \
  MakeVariant(I::Isa, step, kernels::SONOLITH_VARIANT_NAME(Slot, Isa)),
constexpr KernelVariant kVariants[] = {SONOLITH_KERNEL_VARIANTS(SONOLITH_VARIANT_ROW)};
#undef SONOLITH_VARIANT_ROW
#define SONOLITH_VARIANT_SLOT(Slot, ...) KernelSlotId::Slot,
constexpr KernelSlotId kVariantSlots[] = {SONOLITH_KERNEL_VARIANTS(SONOLITH_VARIANT_SLOT)};
#undef SONOLITH_VARIANT_SLOT
constexpr size_t kVariantCount = std::size(kVariants);

// The rows of slot id: they stand together, so they are the ones from the
// first row of the slot on.
constexpr size_t FirstVariantOf(KernelSlotId id) {
  size_t v = 0;
  while (v < kVariantCount && kVariantSlots[v] != id) ++v;
  return v;
}
constexpr size_t VariantCountOf(KernelSlotId id) {
  size_t n = 0;
  for (size_t v = FirstVariantOf(id); v < kVariantCount && kVariantSlots[v] == id; ++v) ++n;
  return n;
}
// Each slot's rows stand together and in table order.
constexpr bool VariantRowsAreInTableOrder() {
  for (size_t v = 1; v < kVariantCount; ++v) {
    if (kVariantSlots[v] < kVariantSlots[v - 1]) return false;
  }
  return true;
}
static_assert(VariantRowsAreInTableOrder());

#define SONOLITH_SLOT_INFO(Kind, Name, ...)                      \
  KernelSlotInfo{{KernelSlotPropertiesOf(KernelSlotId::Name)},   \
                 kVariants + FirstVariantOf(KernelSlotId::Name), \
                 VariantCountOf(KernelSlotId::Name),             \
                 MakeVariant(I::Baseline, 1, reference::Name)},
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

// The routine of a kernel type in a variant.
constexpr ConvertKernel RoutineOf(const KernelVariant& v, ConvertKernel) { return v.convert; }
constexpr DeinterleaveKernel RoutineOf(const KernelVariant& v, DeinterleaveKernel) {
  return v.deinterleave;
}
constexpr DeinterleaveGroupKernel RoutineOf(const KernelVariant& v, DeinterleaveGroupKernel) {
  return v.group;
}
constexpr ConvertPlanarKernel RoutineOf(const KernelVariant& v, ConvertPlanarKernel) {
  return v.planar;
}

// The selector of the slot `id`, held in the table's field `slot`: choose,
// store into the slot with one relaxed pointer-sized store, run the chosen
// variant with the caller's arguments.
template <KernelSlotId id, auto slot, typename Kernel>
struct Selector;
template <KernelSlotId id, auto slot, typename... Args>
struct Selector<id, slot, void (*)(Args...)> {
  static void Run(Args... args) {
    using Kernel = void (*)(Args...);
    const Kernel chosen = RoutineOf(Choose(id), Kernel{});
    (Table().*slot).store(chosen, std::memory_order_relaxed);
    chosen(args...);
  }
};

#define SONOLITH_SELECTOR(Kind, Name, ...) \
  Selector<KernelSlotId::Name, &ConversionKernelTable::Name, Kind##Kernel>::Run,

// Constant-initialised, so the slots hold their selectors before any code of
// the process runs, whatever the order of static initialisation.
constinit ConversionKernelTable gTable{SONOLITH_KERNEL_SLOTS(SONOLITH_SELECTOR)};

ConversionKernelTable& Table() { return gTable; }

const ConversionKernelTable kSelectors{SONOLITH_KERNEL_SLOTS(SONOLITH_SELECTOR)};

#undef SONOLITH_SELECTOR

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

const ConversionKernelTable& ConversionKernelSelectors() { return kSelectors; }

}  // namespace Sonolith
