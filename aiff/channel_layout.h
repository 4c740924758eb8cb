// Channel layouts of AIFF files: the CHAN chunk (a Core Audio channel layout
// stored big-endian) and the layouts a file without one is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "qelmediatypes/qelmediatypes.h"

namespace aiff {

using qelmediatypes::AudioChannelLayout;
using qelmediatypes::ChannelLabel;

// The CHAN layout tags that carry the positions in the chunk itself.
inline constexpr uint32_t kLayoutTagUseDescriptions = 0;
inline constexpr uint32_t kLayoutTagUseBitmap = 0x10000;
// A CHAN chunk larger than this is not read.
inline constexpr uint32_t kMaxChanBytes = 65536;

// Returns the speaker position of a Core Audio channel label; None for a label
// without one (0 and unknown labels included).
ChannelLabel LabelOfCoreAudioLabel(uint32_t coreAudioLabel);

// Returns the layout of channels channels (none when negative) that CHAN data
// gives by channel descriptions (tag 0: description i labels channel i) or by
// a bitmap (tag 0x10000: bits 0 to 17 from the lowest up, each set bit i the
// position of Core Audio label i + 1); channels without a position get None,
// positions beyond the channel count are dropped. A field that does not lie
// wholly inside the data reads as 0. Returns nothing for any other tag (the
// predefined layout tags): the chunk then names a layout rather than giving
// its positions.
std::optional<AudioChannelLayout> LayoutFromChan(const uint8_t* data, size_t size,
                                                 int32_t channels);

// Returns the layout of a file without a usable CHAN chunk: left and right for
// two channels; with standardLayouts also L R C for three, L R Ls Rs for four
// and L Lc C R Rc Cs for six; None for every channel otherwise.
AudioChannelLayout DefaultLayout(int32_t channels, bool standardLayouts);

}  // namespace aiff
