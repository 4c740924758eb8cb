// The process-wide table of sample conversion and de-interleaving routines.
//
// Every slot starts bound to a selector. The first call through a slot picks
// the variant for the best instruction set the processor offers, stores it in
// the slot with one relaxed pointer-sized store and runs it; later calls go
// straight to the variant. All variants of a slot give bit-identical results.
//
// Callers call through the slot:
//   ConversionKernels().FromInt16BE.load(std::memory_order_relaxed)(dst, src, n);
// Each routine requires its count (samples for conversions, frames for the
// de-interleaving and planar entries) to be a positive multiple of its slot's `step`
// below; no routine handles a remainder. The reference routines take any
// count and serve remainders.
//
// Failures: none. The routines have preconditions (the count, buffers that
// hold count elements) instead of result codes; they never throw and never
// read or write outside count elements.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Sonolith {

// The four kinds of routine, each as a function type (which declares the
// references and variants) and a pointer to one (what a slot holds).
//
// destination[i] = float of stored sample i; samples packed with no gaps.
using ConvertRoutine = void(float* destination, const uint8_t* source, uint32_t count);
// channelBuffers[k][destinationOffset + i] = frames[i * N + k].
using DeinterleaveRoutine = void(float** channelBuffers, const float* frames, uint32_t frameCount,
                                 uint32_t destinationOffset);
// channelBuffers[k][destinationOffset + i] = float at byte i * frameStrideBytes + 4 * k.
using DeinterleaveGroupRoutine = void(float** channelBuffers, const float* frames,
                                      uint32_t frameCount, uint32_t frameStrideBytes,
                                      uint32_t destinationOffset);
// channelBuffers[k][destinationOffset + i] = float of stored sample k of
// frame i, for every channel k of the slot; frames packed with no gaps. One
// pass from the stored bytes into the buffers, with no float copy between.
using ConvertPlanarRoutine = void(float** channelBuffers, const uint8_t* frames,
                                  uint32_t frameCount, uint32_t destinationOffset);
using ConvertKernel = ConvertRoutine*;
using DeinterleaveKernel = DeinterleaveRoutine*;
using DeinterleaveGroupKernel = DeinterleaveGroupRoutine*;
using ConvertPlanarKernel = ConvertPlanarRoutine*;

// The one list of slots, in table order. Everything that names every slot
// (the table's fields, the selectors, the slot descriptions, the calls by
// index and the reset) is generated from it:
//   X(Kind, Name, width, byteOrder, sample, step)
// Kind       Convert (a run of stored samples to floats, a ConvertKernel),
//            Deinterleave (whole frames of `width` floats, a DeinterleaveKernel),
//            DeinterleaveGroup (`width` adjacent channels out of wider frames,
//            a DeinterleaveGroupKernel) or ConvertPlanar (stored frames
//            straight into one buffer per channel, a ConvertPlanarKernel)
// width      bytes of one stored sample (Convert), channels per call
//            (Deinterleave, DeinterleaveGroup), or (bytes, channels) (ConvertPlanar)
// byteOrder  of the stored samples: Little, Big, or None for single bytes and
//            for floats already in the processor's order
// sample     Signed, Unsigned, Float, or MuLaw / ALaw (G.711 codes, each
//            expanded to its 16-bit linear value and scaled by 2^-15)
// step       every call's count is a positive multiple of it: a multiple of
//            every variant's step, and what the readers pass (32 samples, 16
//            for doubles; 32 frames for one or two channels, else 8)
//
// The planar entries serve the commonest stored frames (16-bit stereo, 24-bit
// six channels, float stereo) directly; their floats are the conversion's, split as the
// de-interleaving entries split them.
#define SONOLITH_KERNEL_SLOTS(X)                               \
  X(Convert, FromInt8, 1, None, Signed, 32)                    \
  X(Convert, FromUInt8, 1, None, Unsigned, 32)                 \
  X(Convert, FromInt16LE, 2, Little, Signed, 32)               \
  X(Convert, FromInt24LE, 3, Little, Signed, 32)               \
  X(Convert, FromInt32LE, 4, Little, Signed, 32)               \
  X(Convert, FromFloat32LE, 4, Little, Float, 32)              \
  X(Convert, FromFloat64LE, 8, Little, Float, 16)              \
  X(Convert, FromInt16BE, 2, Big, Signed, 32)                  \
  X(Convert, FromInt24BE, 3, Big, Signed, 32)                  \
  X(Convert, FromInt32BE, 4, Big, Signed, 32)                  \
  X(Convert, FromFloat32BE, 4, Big, Float, 32)                 \
  X(Deinterleave, Deinterleave1, 1, None, Float, 32)           \
  X(DeinterleaveGroup, DeinterleaveGroup1, 1, None, Float, 8)  \
  X(Deinterleave, Deinterleave2, 2, None, Float, 32)           \
  X(DeinterleaveGroup, DeinterleaveGroup2, 2, None, Float, 8)  \
  X(Deinterleave, Deinterleave4, 4, None, Float, 8)            \
  X(DeinterleaveGroup, DeinterleaveGroup4, 4, None, Float, 8)  \
  X(Deinterleave, Deinterleave6, 6, None, Float, 8)            \
  X(Deinterleave, Deinterleave8, 8, None, Float, 8)            \
  X(DeinterleaveGroup, DeinterleaveGroup8, 8, None, Float, 8)  \
  X(Convert, FromFloat64BE, 8, Big, Float, 16)                 \
  X(Convert, FromMuLaw, 1, None, MuLaw, 32)                    \
  X(Convert, FromALaw, 1, None, ALaw, 32)                      \
  X(ConvertPlanar, FromInt16BEStereo, (2, 2), Big, Signed, 32) \
  X(ConvertPlanar, FromInt24BESix, (3, 6), Big, Signed, 8)     \
  X(ConvertPlanar, FromFloat32BEStereo, (4, 2), Big, Float, 32)

struct ConversionKernelTable {
#define SONOLITH_KERNEL_FIELD(Kind, Name, ...) std::atomic<Kind##Kernel> Name;
  SONOLITH_KERNEL_SLOTS(SONOLITH_KERNEL_FIELD)
#undef SONOLITH_KERNEL_FIELD
};

// The process-wide table.
ConversionKernelTable& ConversionKernels();

// A slot's position in the table.
enum class KernelSlotId : size_t {
#define SONOLITH_KERNEL_ID(Kind, Name, ...) Name,
  SONOLITH_KERNEL_SLOTS(SONOLITH_KERNEL_ID)
#undef SONOLITH_KERNEL_ID
};

inline constexpr size_t kKernelSlotCount = 0
#define SONOLITH_KERNEL_ONE(...) +1
    SONOLITH_KERNEL_SLOTS(SONOLITH_KERNEL_ONE);
#undef SONOLITH_KERNEL_ONE

enum class KernelKind : uint8_t { Convert, Deinterleave, DeinterleaveGroup, ConvertPlanar };
enum class KernelByteOrder : uint8_t { None, Little, Big };
enum class KernelSample : uint8_t { Signed, Unsigned, Float, MuLaw, ALaw };

// What the list says of one slot.
struct KernelSlotProperties {
  const char* name;
  KernelKind kind;
  uint32_t sampleBytes;  // bytes of one stored sample (Convert, ConvertPlanar), else 0
  uint32_t channels;     // channels of one call (de-interleaving and planar entries), else 0
  KernelByteOrder byteOrder;
  KernelSample sample;
  uint32_t step;  // every call's count is a positive multiple of it
};

// Indexed by KernelSlotId.
#define SONOLITH_KERNEL_WIDTH_Convert(width) width, 0
#define SONOLITH_KERNEL_WIDTH_Deinterleave(width) 0, width
#define SONOLITH_KERNEL_WIDTH_DeinterleaveGroup(width) 0, width
#define SONOLITH_KERNEL_WIDTH_ConvertPlanar(width) SONOLITH_KERNEL_PAIR width
#define SONOLITH_KERNEL_PAIR(bytes, channels) bytes, channels
#define SONOLITH_KERNEL_PROPERTIES(Kind, Name, width, order, form, step) \
  KernelSlotProperties{#Name,                                            \
                       KernelKind::Kind,                                 \
                       SONOLITH_KERNEL_WIDTH_##Kind(width),              \
                       KernelByteOrder::order,                           \
                       KernelSample::form,                               \
                       step},
inline constexpr KernelSlotProperties kKernelSlotProperties[kKernelSlotCount] = {
    SONOLITH_KERNEL_SLOTS(SONOLITH_KERNEL_PROPERTIES)};
#undef SONOLITH_KERNEL_PROPERTIES
#undef SONOLITH_KERNEL_WIDTH_Convert
#undef SONOLITH_KERNEL_WIDTH_Deinterleave
#undef SONOLITH_KERNEL_WIDTH_DeinterleaveGroup
#undef SONOLITH_KERNEL_WIDTH_ConvertPlanar
#undef SONOLITH_KERNEL_PAIR

// Returns what the list says of slot id. Evaluated at compile time only, so
// that no instruction-set file can instantiate it.
consteval const KernelSlotProperties& KernelSlotPropertiesOf(KernelSlotId id) {
  return kKernelSlotProperties[static_cast<size_t>(id)];
}

// Scalar references, one per slot under the slot's name: the exact formulas,
// for any count (0 included).
namespace reference {
#define SONOLITH_REFERENCE(Kind, Name, ...) Kind##Routine Name;
SONOLITH_KERNEL_SLOTS(SONOLITH_REFERENCE)
#undef SONOLITH_REFERENCE
}  // namespace reference

}  // namespace Sonolith
