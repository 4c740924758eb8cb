#include "fnl/fnl.h"

#include <algorithm>
#include <cstring>

namespace FNL {

void BEToSDKAudioChannelLayout(const qelmediatypes::AudioChannelLayout& layout, uint32_t& count,
                               ZuAudioChannelLabel* labels) {
  if (labels == nullptr) {
    count = 0;
    return;
  }
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(count, layout.size()));
  // The host's labels are numerically the speaker-position codes. The array
  // may sit inside a packed record, so each label is copied byte-wise.
  for (uint32_t i = 0; i < n; ++i) {
    ZuAudioChannelLabel label = static_cast<ZuAudioChannelLabel>(layout[i].label);
    std::memcpy(reinterpret_cast<unsigned char*>(labels) + i * sizeof label, &label, sizeof label);
  }
  count = n;
}

}  // namespace FNL
