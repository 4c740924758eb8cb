// The process-wide conversion table: every slot starts at its selector, which
// binds the slot on first use.
#include "transfer/conversion_kernels.h"

namespace Sonolith {
namespace {

ConversionKernelTable& Table();

#define SONOLITH_CONVERT_SELECTOR(Name)                                         \
  void Select##Name(float* destination, const uint8_t* source, uint32_t count) { \
    ConvertKernel chosen = reference::Name;                                     \
    Table().Name.store(chosen, std::memory_order_relaxed);                      \
    chosen(destination, source, count);                                         \
  }
#define SONOLITH_DEINTERLEAVE_SELECTOR(Name)                                     \
  void Select##Name(float** channelBuffers, const float* frames, uint32_t frameCount, \
                    uint32_t destinationOffset) {                                \
    DeinterleaveKernel chosen = reference::Name;                                 \
    Table().Name.store(chosen, std::memory_order_relaxed);                       \
    chosen(channelBuffers, frames, frameCount, destinationOffset);               \
  }
#define SONOLITH_GROUP_SELECTOR(Name)                                            \
  void Select##Name(float** channelBuffers, const float* frames, uint32_t frameCount, \
                    uint32_t frameStrideBytes, uint32_t destinationOffset) {     \
    DeinterleaveGroupKernel chosen = reference::Name;                            \
    Table().Name.store(chosen, std::memory_order_relaxed);                       \
    chosen(channelBuffers, frames, frameCount, frameStrideBytes, destinationOffset); \
  }

SONOLITH_CONVERT_SELECTOR(FromInt8)
SONOLITH_CONVERT_SELECTOR(FromUInt8)
SONOLITH_CONVERT_SELECTOR(FromInt16LE)
SONOLITH_CONVERT_SELECTOR(FromInt24LE)
SONOLITH_CONVERT_SELECTOR(FromInt32LE)
SONOLITH_CONVERT_SELECTOR(FromFloat32LE)
SONOLITH_CONVERT_SELECTOR(FromFloat64LE)
SONOLITH_CONVERT_SELECTOR(FromInt16BE)
SONOLITH_CONVERT_SELECTOR(FromInt24BE)
SONOLITH_CONVERT_SELECTOR(FromInt32BE)
SONOLITH_CONVERT_SELECTOR(FromFloat32BE)
SONOLITH_DEINTERLEAVE_SELECTOR(Deinterleave1)
SONOLITH_GROUP_SELECTOR(DeinterleaveGroup1)
SONOLITH_DEINTERLEAVE_SELECTOR(Deinterleave2)
SONOLITH_GROUP_SELECTOR(DeinterleaveGroup2)
SONOLITH_DEINTERLEAVE_SELECTOR(Deinterleave4)
SONOLITH_GROUP_SELECTOR(DeinterleaveGroup4)
SONOLITH_DEINTERLEAVE_SELECTOR(Deinterleave6)
SONOLITH_DEINTERLEAVE_SELECTOR(Deinterleave8)
SONOLITH_GROUP_SELECTOR(DeinterleaveGroup8)

// Constant-initialised, so the slots hold their selectors before any code of
// the process runs, whatever the order of static initialisation.
constinit ConversionKernelTable gTable{
    SelectFromInt8,      SelectFromUInt8,          SelectFromInt16LE,   SelectFromInt24LE,
    SelectFromInt32LE,   SelectFromFloat32LE,      SelectFromFloat64LE, SelectFromInt16BE,
    SelectFromInt24BE,   SelectFromInt32BE,        SelectFromFloat32BE, SelectDeinterleave1,
    SelectDeinterleaveGroup1, SelectDeinterleave2, SelectDeinterleaveGroup2, SelectDeinterleave4,
    SelectDeinterleaveGroup4, SelectDeinterleave6, SelectDeinterleave8, SelectDeinterleaveGroup8,
};

ConversionKernelTable& Table() { return gTable; }

}  // namespace

ConversionKernelTable& ConversionKernels() { return gTable; }

}  // namespace Sonolith
