#include "aiff/channel_layout.h"

#include <initializer_list>

#include "aiff/bytes.h"

namespace aiff {
namespace {

// The big-endian word at offset, 0 when it does not lie wholly inside data.
uint32_t WordAt(const uint8_t* data, size_t size, uint64_t offset) {
  return offset <= size && size - offset >= 4 ? BE32(data + offset) : 0;
}

size_t ChannelsOf(int32_t channels) { return channels > 0 ? static_cast<size_t>(channels) : 0; }

void Fill(AudioChannelLayout& layout, std::initializer_list<ChannelLabel> labels) {
  size_t i = 0;
  for (ChannelLabel label : labels) layout[i++].label = qelmediatypes::LabelCode(label);
}

}  // namespace

ChannelLabel LabelOfCoreAudioLabel(uint32_t coreAudioLabel) {
  using L = ChannelLabel;
  // Core Audio labels 1 to 18, in order.
  static constexpr ChannelLabel kFirst[18] = {L::Left,
                                              L::Right,
                                              L::Center,
                                              L::LowFrequencyEffects,
                                              L::LeftSurround,
                                              L::RightSurround,
                                              L::LeftOfCenter,
                                              L::RightOfCenter,
                                              L::CenterSurround,
                                              L::LeftSurroundDirect,
                                              L::RightSurroundDirect,
                                              L::TopCenterSurround,
                                              L::VerticalHeightLeft,
                                              L::VerticalHeightCenter,
                                              L::VerticalHeightRight,
                                              L::TopBackLeft,
                                              L::TopBackCenter,
                                              L::TopBackRight};
  // Core Audio labels 33 to 39, in order.
  static constexpr ChannelLabel kSecond[7] = {
      L::RearSurroundLeft,     L::RearSurroundRight, L::LeftWide,  L::RightWide,
      L::LowFrequencyEffects2, L::LeftTotal,         L::RightTotal};
  // Core Audio labels 200 to 203: ambisonic W, X, Y, Z.
  static constexpr ChannelLabel kAmbisonic[4] = {L::AmbisonicW, L::AmbisonicX, L::AmbisonicY,
                                                 L::AmbisonicZ};
  if (coreAudioLabel >= 1 && coreAudioLabel <= 18) return kFirst[coreAudioLabel - 1];
  if (coreAudioLabel >= 33 && coreAudioLabel <= 39) return kSecond[coreAudioLabel - 33];
  if (coreAudioLabel >= 200 && coreAudioLabel <= 203) return kAmbisonic[coreAudioLabel - 200];
  if (coreAudioLabel == 301) return L::Left;   // headphones left
  if (coreAudioLabel == 302) return L::Right;  // headphones right
  return L::None;
}

std::optional<AudioChannelLayout> LayoutFromChan(const uint8_t* data, size_t size,
                                                 int32_t channels) {
  const size_t count = ChannelsOf(channels);
  const uint32_t tag = WordAt(data, size, 0);
  if (tag != kLayoutTagUseDescriptions && tag != kLayoutTagUseBitmap) return std::nullopt;
  AudioChannelLayout layout(count);
  if (tag == kLayoutTagUseDescriptions) {
    const uint64_t described = WordAt(data, size, 8);
    for (uint64_t i = 0; i < described && i < count; ++i) {
      layout[i].label =
          qelmediatypes::LabelCode(LabelOfCoreAudioLabel(WordAt(data, size, 12 + 20 * i)));
    }
  } else {
    const uint32_t bitmap = WordAt(data, size, 4);
    size_t next = 0;
    for (uint32_t bit = 0; bit < 18 && next < count; ++bit) {
      if (bitmap & (uint32_t{1} << bit)) {
        layout[next++].label = qelmediatypes::LabelCode(LabelOfCoreAudioLabel(bit + 1));
      }
    }
  }
  return layout;
}

AudioChannelLayout DefaultLayout(int32_t channels, bool standardLayouts) {
  using L = ChannelLabel;
  const size_t count = ChannelsOf(channels);
  AudioChannelLayout layout(count);
  if (count == 2) {
    Fill(layout, {L::Left, L::Right});
  } else if (standardLayouts && count == 3) {
    Fill(layout, {L::Left, L::Right, L::Center});
  } else if (standardLayouts && count == 4) {
    Fill(layout, {L::Left, L::Right, L::LeftSurround, L::RightSurround});
  } else if (standardLayouts && count == 6) {
    Fill(layout,
         {L::Left, L::LeftOfCenter, L::Center, L::Right, L::RightOfCenter, L::CenterSurround});
  }
  return layout;
}

}  // namespace aiff
