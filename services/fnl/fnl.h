// The media-foundation library: conversions to the host SDK's types.
#pragma once

#include <cstdint>

#include "hostsdk/import_sdk.h"
#include "qelmediatypes/qelmediatypes.h"

namespace FNL {

// Writes the host's label of each layout entry into labels, at most count of
// them, and sets count to the number written.
void BEToSDKAudioChannelLayout(const qelmediatypes::AudioChannelLayout& layout, uint32_t& count,
                               ZuAudioChannelLabel* labels);

}  // namespace FNL
