#include "wrapper/sample_decoding.h"

#include <cstring>
#include <vector>

namespace Sonolith {

std::optional<aiff::StoredSampleForm> StoredForm(int32_t bytesPerSample, SampleKind kind) {
  switch (kind) {
    case SampleKind::BigEndianInteger:
    case SampleKind::LittleEndianInteger:
      return aiff::StoredSampleForm{aiff::StoredNumber::SignedInteger,
                                    kind == SampleKind::BigEndianInteger, bytesPerSample};
    case SampleKind::Float:
      // The file model's floats are always singles.
      if (bytesPerSample != 4) return std::nullopt;
      return aiff::StoredSampleForm{aiff::StoredNumber::Float, true, bytesPerSample};
  }
  return std::nullopt;
}

std::optional<PcmEncoding> StoredPcmEncoding(int32_t bytesPerSample, SampleKind kind) {
  const std::optional<aiff::StoredSampleForm> form = StoredForm(bytesPerSample, kind);
  if (!form) return std::nullopt;
  return EncodingOf(*form);
}

HostSampleType StoredSampleType(int32_t bytesPerSample, SampleKind kind) {
  const std::optional<aiff::StoredSampleForm> form = StoredForm(bytesPerSample, kind);
  return form ? HostSampleTypeOf(*form) : HostSampleType::Other;
}

std::optional<PcmEncoding> StoredPcmEncoding(const AiffAudioFile& file) {
  return StoredPcmEncoding(file.GetBytesPerSample(), file.GetSampleKind());
}

void DecodeStoredFrames(PcmEncoding encoding, const uint8_t* frames, size_t frameCount,
                        int32_t channels, float* const* buffers) {
  if (channels <= 0 || frameCount == 0) return;
  // The host's pointer array sits inside a packed record: copy it out.
  std::vector<float*> targets(static_cast<size_t>(channels));
  std::memcpy(targets.data(), buffers, targets.size() * sizeof(float*));
  ConvertPcmToPlanar(encoding, frames, frameCount, static_cast<uint32_t>(channels), targets.data(),
                     0);
}

}  // namespace Sonolith
