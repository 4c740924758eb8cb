// The tests' access to the conversion table: by index, for every slot of the list.
#include "kernels/kernel_testing.h"

#include <atomic>

namespace Sonolith::kernel_testing {
namespace {

// Slot i of the table as an untyped address; every slot holds one function pointer.
const void* SlotAddress(const ConversionKernelTable& t, size_t i) {
  // The range check comes before the cast, so an index past the list never becomes a KernelSlotId
  // and gives nullptr.
  if (i >= kKernelSlotCount) return nullptr;
  // The table's slots are separate named members rather than an array, so the slot list expands
  // into one case per slot to turn an index into a member.
  switch (static_cast<KernelSlotId>(i)) {
#define SONOLITH_SLOT_CASE(Kind, Name, ...) \
  case KernelSlotId::Name:                  \
    return reinterpret_cast<const void*>(t.Name.load(std::memory_order_relaxed));
    SONOLITH_KERNEL_SLOTS(SONOLITH_SLOT_CASE)
#undef SONOLITH_SLOT_CASE
  }
  return nullptr;
}

// A call's arguments as each kind takes them.
#define SONOLITH_CALL_ARGUMENTS_Convert(c) c.destination, c.source, c.count
// The offset goes last here, and in the group form it follows the stride. Both are plain uint32_t
// values, so the compiler would not notice a swap.
#define SONOLITH_CALL_ARGUMENTS_ConvertPlanar(c) \
  c.channelBuffers, c.source, c.count, c.destinationOffset
#define SONOLITH_CALL_ARGUMENTS_Deinterleave(c) \
  c.channelBuffers, c.frames, c.count, c.destinationOffset
#define SONOLITH_CALL_ARGUMENTS_DeinterleaveGroup(c) \
  c.channelBuffers, c.frames, c.count, c.frameStrideBytes, c.destinationOffset

}  // namespace

// Relies on one pointer being set: the first non-null one is returned, and planar is the fallback,
// so a variant with none set gives nullptr.
const void* KernelVariantAddress(const KernelVariant& v) {
  if (v.convert) return reinterpret_cast<const void*>(v.convert);
  if (v.deinterleave) return reinterpret_cast<const void*>(v.deinterleave);
  if (v.group) return reinterpret_cast<const void*>(v.group);
  return reinterpret_cast<const void*>(v.planar);
}

const void* BoundKernelAddress(size_t i) { return SlotAddress(ConversionKernels(), i); }

const void* KernelSelectorAddress(size_t i) { return SlotAddress(ConversionKernelSelectors(), i); }

void CallKernelSlot(size_t i, const KernelCall& c) {
  if (i >= kKernelSlotCount) return;
  ConversionKernelTable& table = ConversionKernels();
  switch (static_cast<KernelSlotId>(i)) {
// Pasting Kind selects the argument macro that matches the slot's routine type. The pointer is
// loaded afresh on each call, so a call after binding reaches the variant instead of the selector.
#define SONOLITH_CALL_CASE(Kind, Name, ...)                                        \
  case KernelSlotId::Name:                                                         \
    table.Name.load(std::memory_order_relaxed)(SONOLITH_CALL_ARGUMENTS_##Kind(c)); \
    break;
    SONOLITH_KERNEL_SLOTS(SONOLITH_CALL_CASE)
#undef SONOLITH_CALL_CASE
  }
}

// The kind must match the pointer that is set in v, since it alone decides which one is called.
void CallKernelVariant(KernelKind kind, const KernelVariant& v, const KernelCall& c) {
  switch (kind) {
    case KernelKind::Convert: v.convert(SONOLITH_CALL_ARGUMENTS_Convert(c)); break;
    case KernelKind::Deinterleave: v.deinterleave(SONOLITH_CALL_ARGUMENTS_Deinterleave(c)); break;
    case KernelKind::DeinterleaveGroup:
      v.group(SONOLITH_CALL_ARGUMENTS_DeinterleaveGroup(c));
      break;
    case KernelKind::ConvertPlanar: v.planar(SONOLITH_CALL_ARGUMENTS_ConvertPlanar(c)); break;
  }
}

void ResetConversionKernelsForTest() {
  ConversionKernelTable& table = ConversionKernels();
  const ConversionKernelTable& selectors = ConversionKernelSelectors();
// Each store is atomic by itself, but the table as a whole is not: a concurrent caller could meet
// some slots reset and others still bound.
#define SONOLITH_RESET(Kind, Name, ...) \
  table.Name.store(selectors.Name.load(std::memory_order_relaxed), std::memory_order_relaxed);
  SONOLITH_KERNEL_SLOTS(SONOLITH_RESET)
#undef SONOLITH_RESET
}

}  // namespace Sonolith::kernel_testing
