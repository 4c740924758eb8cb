// Media types of the host platform: channel layouts and their descriptions.
#pragma once

#include <cstdint>
#include <vector>

#include "qelcore/qelcore.h"

namespace qelmediatypes {

// One element of a channel layout: a 32-bit speaker-position code
// (100 left, 101 right, 102 center, 103 LFE, ... ; 0 for no position).
struct AudioChannelDescription {
  uint32_t label = 0;
};

using AudioChannelLayout =
    std::vector<AudioChannelDescription,
                qelcore::utility::SmallBlockAllocator::STLAllocator<AudioChannelDescription>>;

// Words a non-empty layout the way an editor shows it, for example
// "Stereo (L, R)", "5.1 (L, R, C, LFE, Ls, Rs)", otherwise the positions in order.
qelcore::WString AudioChannelLayoutDescription(const AudioChannelLayout& layout);

}  // namespace qelmediatypes
