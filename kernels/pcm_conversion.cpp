#include "kernels/pcm_conversion.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "kernels/conversion_kernels.h"

namespace Sonolith {
namespace {

struct Form {
  std::atomic<ConvertKernel> ConversionKernelTable::*slot;
  ConvertKernel reference;
  uint32_t bytes;
  uint32_t step;  // the slot takes whole multiples of this many samples
};

#define SONOLITH_FORM(Name)                                     \
  Form {                                                        \
    &ConversionKernelTable::Name, reference::Name,              \
        KernelSlotPropertiesOf(KernelSlotId::Name).sampleBytes, \
        KernelSlotPropertiesOf(KernelSlotId::Name).step         \
  }

Form FormOf(PcmEncoding encoding) {
  switch (encoding) {
    case PcmEncoding::Int8: return SONOLITH_FORM(FromInt8);
    case PcmEncoding::UInt8: return SONOLITH_FORM(FromUInt8);
    case PcmEncoding::Int16BE: return SONOLITH_FORM(FromInt16BE);
    case PcmEncoding::Int16LE: return SONOLITH_FORM(FromInt16LE);
    case PcmEncoding::Int24BE: return SONOLITH_FORM(FromInt24BE);
    case PcmEncoding::Int24LE: return SONOLITH_FORM(FromInt24LE);
    case PcmEncoding::Int32BE: return SONOLITH_FORM(FromInt32BE);
    case PcmEncoding::Int32LE: return SONOLITH_FORM(FromInt32LE);
    case PcmEncoding::Float32BE: return SONOLITH_FORM(FromFloat32BE);
    case PcmEncoding::Float32LE: return SONOLITH_FORM(FromFloat32LE);
    case PcmEncoding::Float64BE: return SONOLITH_FORM(FromFloat64BE);
    case PcmEncoding::Float64LE: return SONOLITH_FORM(FromFloat64LE);
    case PcmEncoding::MuLaw: return SONOLITH_FORM(FromMuLaw);
    case PcmEncoding::ALaw: return SONOLITH_FORM(FromALaw);
  }
  return SONOLITH_FORM(FromInt8);
}

#undef SONOLITH_FORM

// A run of at most this many samples keeps the count within the slots'
// 32-bit argument (and is a multiple of every slot's step).
constexpr size_t kLongestRun = size_t{1} << 30;

// The bulk, whole multiples of the slot's step, through the slot; the rest
// through the reference, continuing at the same sample.
void Convert(const Form& form, const uint8_t* source, size_t count, float* destination) {
  const size_t whole = count / form.step * form.step;
  size_t done = 0;
  if (whole > 0) {
    const ConvertKernel kernel = (ConversionKernels().*form.slot).load(std::memory_order_relaxed);
    while (done < whole) {
      const size_t n = std::min(whole - done, kLongestRun);
      kernel(destination + done, source + done * form.bytes, static_cast<uint32_t>(n));
      done += n;
    }
  }
  if (done < count) {
    form.reference(destination + done, source + done * form.bytes,
                   static_cast<uint32_t>(count - done));
  }
}

// The stored frames that have a planar entry: converted and split in one
// pass, straight into the channels' buffers.
struct PlanarForm {
  std::atomic<ConvertPlanarKernel> ConversionKernelTable::*slot;
  ConvertPlanarKernel reference;
  uint32_t channels;
  uint32_t frameBytes;
  uint32_t step;  // the slot takes whole multiples of this many frames
};

#define SONOLITH_PLANAR_FORM(Name)                           \
  PlanarForm {                                               \
    &ConversionKernelTable::Name, reference::Name,           \
        KernelSlotPropertiesOf(KernelSlotId::Name).channels, \
        KernelSlotPropertiesOf(KernelSlotId::Name)           \
            .channels *                                      \
            KernelSlotPropertiesOf(KernelSlotId::Name)       \
            .sampleBytes,                                    \
        KernelSlotPropertiesOf(KernelSlotId::Name).step      \
  }

std::optional<PlanarForm> PlanarFormOf(PcmEncoding encoding, uint32_t channels) {
  if (encoding == PcmEncoding::Int16BE && channels == 2) {
    return SONOLITH_PLANAR_FORM(FromInt16BEStereo);
  }
  if (encoding == PcmEncoding::Int24BE && channels == 6)
    return SONOLITH_PLANAR_FORM(FromInt24BESix);
  if (encoding == PcmEncoding::Float32BE && channels == 2) {
    return SONOLITH_PLANAR_FORM(FromFloat32BEStereo);
  }
  return std::nullopt;
}

#undef SONOLITH_PLANAR_FORM

// The bulk through the slot, the remaining frames through the reference, into
// channelBuffers[k] + destinationOffset.
void ConvertPlanar(const PlanarForm& form, const uint8_t* frames, size_t frameCount,
                   float* const* channelBuffers, size_t destinationOffset) {
  float* out[8];
  auto at = [&](size_t frame) {
    for (uint32_t k = 0; k < form.channels; ++k) {
      out[k] = channelBuffers[k] + destinationOffset + frame;
    }
    return out;
  };
  const size_t whole = frameCount / form.step * form.step;
  size_t done = 0;
  if (whole > 0) {
    const ConvertPlanarKernel kernel =
        (ConversionKernels().*form.slot).load(std::memory_order_relaxed);
    while (done < whole) {
      const size_t n = std::min(whole - done, kLongestRun);
      kernel(at(done), frames + done * form.frameBytes, static_cast<uint32_t>(n), 0);
      done += n;
    }
  }
  if (done < frameCount) {
    form.reference(at(done), frames + done * form.frameBytes,
                   static_cast<uint32_t>(frameCount - done), 0);
  }
}

// Floats of the stored samples go through a scratch block of at most this
// many, small enough to stay in the first-level cache between the two passes.
constexpr size_t kScratchFloats = 4096;

// The frame multiple the de-interleaving slots take for frames of n channels:
// the whole-frame entry's step, or for groups the step all group entries share.
constexpr uint32_t kFrameStepOneOrTwo = KernelSlotPropertiesOf(KernelSlotId::Deinterleave1).step;
constexpr uint32_t kFrameStepWider = KernelSlotPropertiesOf(KernelSlotId::Deinterleave4).step;
static_assert(KernelSlotPropertiesOf(KernelSlotId::Deinterleave2).step == kFrameStepOneOrTwo);
static_assert(KernelSlotPropertiesOf(KernelSlotId::Deinterleave6).step == kFrameStepWider &&
              KernelSlotPropertiesOf(KernelSlotId::Deinterleave8).step == kFrameStepWider &&
              KernelSlotPropertiesOf(KernelSlotId::DeinterleaveGroup1).step == kFrameStepWider &&
              KernelSlotPropertiesOf(KernelSlotId::DeinterleaveGroup2).step == kFrameStepWider &&
              KernelSlotPropertiesOf(KernelSlotId::DeinterleaveGroup4).step == kFrameStepWider &&
              KernelSlotPropertiesOf(KernelSlotId::DeinterleaveGroup8).step == kFrameStepWider);

uint32_t DeinterleaveFrameStep(uint32_t channels) {
  return channels <= 2 ? kFrameStepOneOrTwo : kFrameStepWider;
}

// Splits frameCount frames of n floats (interleaved at `floats`) into the n
// buffers out[k][destinationOffset...]. frameCount must be a multiple of
// DeinterleaveFrameStep(n).
void SplitWhole(const float* floats, uint32_t frameCount, uint32_t n, float** out,
                uint32_t destinationOffset) {
  ConversionKernelTable& t = ConversionKernels();
  constexpr auto r = std::memory_order_relaxed;
  switch (n) {
    case 1: t.Deinterleave1.load(r)(out, floats, frameCount, destinationOffset); return;
    case 2: t.Deinterleave2.load(r)(out, floats, frameCount, destinationOffset); return;
    case 4: t.Deinterleave4.load(r)(out, floats, frameCount, destinationOffset); return;
    case 6: t.Deinterleave6.load(r)(out, floats, frameCount, destinationOffset); return;
    case 8: t.Deinterleave8.load(r)(out, floats, frameCount, destinationOffset); return;
    default: break;
  }
  // Other counts: groups of 8, 4, 2 and 1 adjacent channels out of the wider frames.
  const uint32_t stride = n * static_cast<uint32_t>(sizeof(float));
  for (uint32_t c = 0; c < n;) {
    const uint32_t left = n - c;
    if (left >= 8) {
      t.DeinterleaveGroup8.load(r)(out + c, floats + c, frameCount, stride, destinationOffset);
      c += 8;
    } else if (left >= 4) {
      t.DeinterleaveGroup4.load(r)(out + c, floats + c, frameCount, stride, destinationOffset);
      c += 4;
    } else if (left >= 2) {
      t.DeinterleaveGroup2.load(r)(out + c, floats + c, frameCount, stride, destinationOffset);
      c += 2;
    } else {
      t.DeinterleaveGroup1.load(r)(out + c, floats + c, frameCount, stride, destinationOffset);
      c += 1;
    }
  }
}

}  // namespace

void DeinterleaveFloats(const float* frames, uint32_t frameCount, uint32_t channels,
                        float** channelBuffers, uint32_t destinationOffset) {
  if (frameCount == 0 || channels == 0) return;
  const uint32_t step = DeinterleaveFrameStep(channels);
  const uint32_t whole = frameCount / step * step;
  if (whole > 0) SplitWhole(frames, whole, channels, channelBuffers, destinationOffset);
  for (uint32_t i = whole; i < frameCount; ++i) {
    const float* frame = frames + static_cast<size_t>(i) * channels;
    for (uint32_t k = 0; k < channels; ++k) channelBuffers[k][destinationOffset + i] = frame[k];
  }
}

uint32_t PcmSampleBytes(PcmEncoding encoding) { return FormOf(encoding).bytes; }

void ConvertPcm(PcmEncoding encoding, const uint8_t* source, size_t count, float* destination) {
  if (count == 0) return;
  Convert(FormOf(encoding), source, count, destination);
}

void ConvertPcmToPlanar(PcmEncoding encoding, const uint8_t* frames, size_t frameCount,
                        uint32_t channels, float* const* channelBuffers, size_t destinationOffset) {
  if (frameCount == 0 || channels == 0) return;
  if (const std::optional<PlanarForm> planar = PlanarFormOf(encoding, channels)) {
    if (std::all_of(channelBuffers, channelBuffers + channels,
                    [](const float* buffer) { return buffer != nullptr; })) {
      ConvertPlanar(*planar, frames, frameCount, channelBuffers, destinationOffset);
      return;
    }
  }
  const Form form = FormOf(encoding);
  const size_t frameBytes = static_cast<size_t>(channels) * form.bytes;

  float scratchBlock[kScratchFloats];
  std::vector<float> wideScratch;
  float* scratch = scratchBlock;
  size_t chunk = kScratchFloats / channels;
  if (chunk == 0) {
    wideScratch.resize(channels);
    scratch = wideScratch.data();
    chunk = 1;
  }
  // Whole steps of the de-interleaving slots, so that only the request's own
  // last frames are split one at a time.
  if (const uint32_t step = DeinterleaveFrameStep(channels); chunk >= step) chunk -= chunk % step;
  chunk = std::min(chunk, frameCount);

  // Where each channel's floats of the current chunk go; a channel without a
  // buffer goes to a sink that is never read.
  float* fewTargets[16];
  std::vector<float*> manyTargets;
  float** targets = fewTargets;
  if (channels > std::size(fewTargets)) {
    manyTargets.resize(channels);
    targets = manyTargets.data();
  }
  std::vector<float> sink;
  for (uint32_t k = 0; k < channels; ++k) {
    if (channelBuffers[k] == nullptr && sink.empty()) sink.resize(chunk);
  }

  for (size_t done = 0; done < frameCount;) {
    const size_t n = std::min(chunk, frameCount - done);
    Convert(form, frames + done * frameBytes, n * channels, scratch);
    for (uint32_t k = 0; k < channels; ++k) {
      targets[k] =
          channelBuffers[k] != nullptr ? channelBuffers[k] + destinationOffset + done : sink.data();
    }
    DeinterleaveFloats(scratch, static_cast<uint32_t>(n), channels, targets, 0);
    done += n;
  }
}

void ConvertPcmChannel(PcmEncoding encoding, const uint8_t* frames, size_t frameCount,
                       uint32_t channels, uint32_t channel, float* destination) {
  if (channel >= channels) return;
  std::vector<float*> targets(channels, nullptr);
  targets[channel] = destination;
  ConvertPcmToPlanar(encoding, frames, frameCount, channels, targets.data(), 0);
}

}  // namespace Sonolith
