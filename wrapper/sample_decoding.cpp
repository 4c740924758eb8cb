#include "wrapper/sample_decoding.h"

#include <cstring>
#include <vector>

namespace Sonolith {

std::optional<PcmEncoding> StoredPcmEncoding(const AiffAudioFile& file) {
  return EncodingOf(file.GetStoredForm());
}

HostSampleType StoredSampleType(const AiffAudioFile& file) {
  return HostSampleTypeOf(file.GetStoredForm());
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
