#include "qelmediatypes/qelmediatypes.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

namespace qelmediatypes {
namespace {

std::string LabelName(uint32_t code) {
  switch (static_cast<ChannelLabel>(code)) {
    case ChannelLabel::None: return "None";
    case ChannelLabel::Left: return "L";
    case ChannelLabel::Right: return "R";
    case ChannelLabel::Center: return "C";
    case ChannelLabel::LowFrequencyEffects: return "LFE";
    case ChannelLabel::LeftSurround: return "Ls";
    case ChannelLabel::RightSurround: return "Rs";
    case ChannelLabel::CenterSurround: return "Cs";
    case ChannelLabel::LeftOfCenter: return "Lc";
    case ChannelLabel::RightOfCenter: return "Rc";
    case ChannelLabel::LeftSurroundDirect: return "Lsd";
    case ChannelLabel::RightSurroundDirect: return "Rsd";
    case ChannelLabel::TopCenterSurround: return "Ts";
    case ChannelLabel::VerticalHeightLeft: return "Vhl";
    case ChannelLabel::VerticalHeightRight: return "Vhr";
    case ChannelLabel::VerticalHeightCenter: return "Vhc";
    case ChannelLabel::TopBackLeft: return "Tbl";
    case ChannelLabel::TopBackRight: return "Tbr";
    case ChannelLabel::TopBackCenter: return "Tbc";
    case ChannelLabel::LeftWide: return "Lw";
    case ChannelLabel::RightWide: return "Rw";
    case ChannelLabel::RearSurroundLeft: return "Rls";
    case ChannelLabel::RearSurroundRight: return "Rrs";
    case ChannelLabel::LowFrequencyEffects2: return "LFE2";
    case ChannelLabel::LeftTotal: return "Lt";
    case ChannelLabel::RightTotal: return "Rt";
    case ChannelLabel::AmbisonicW: return "W";
    case ChannelLabel::AmbisonicX: return "X";
    case ChannelLabel::AmbisonicY: return "Y";
    case ChannelLabel::AmbisonicZ: return "Z";
  }
  return "#" + std::to_string(code);
}

struct NamedLayout {
  const char* name;
  std::initializer_list<ChannelLabel> labels;
};

// Layouts with a name of their own, matched position by position.
using L = ChannelLabel;
const NamedLayout kNamedLayouts[] = {
    {"Mono", {L::Center}},
    {"Stereo", {L::Left, L::Right}},
    {"Matrix Stereo", {L::LeftTotal, L::RightTotal}},
    {"2.1", {L::Left, L::Right, L::LowFrequencyEffects}},
    {"3.0", {L::Left, L::Right, L::Center}},
    {"3.1", {L::Left, L::Right, L::Center, L::LowFrequencyEffects}},
    {"LCRS", {L::Left, L::Right, L::Center, L::CenterSurround}},
    {"Quad", {L::Left, L::Right, L::LeftSurround, L::RightSurround}},
    {"5.0", {L::Left, L::Right, L::Center, L::LeftSurround, L::RightSurround}},
    {"5.1",
     {L::Left, L::Right, L::Center, L::LowFrequencyEffects, L::LeftSurround, L::RightSurround}},
    {"6.0", {L::Left, L::Right, L::Center, L::LeftSurround, L::RightSurround, L::CenterSurround}},
    {"6.1",
     {L::Left, L::Right, L::Center, L::LowFrequencyEffects, L::LeftSurround, L::RightSurround,
      L::CenterSurround}},
    {"7.0",
     {L::Left, L::Right, L::Center, L::LeftSurround, L::RightSurround, L::RearSurroundLeft,
      L::RearSurroundRight}},
    {"7.1",
     {L::Left, L::Right, L::Center, L::LowFrequencyEffects, L::LeftSurround, L::RightSurround,
      L::RearSurroundLeft, L::RearSurroundRight}},
    {"7.1 SDDS",
     {L::Left, L::Right, L::Center, L::LowFrequencyEffects, L::LeftSurround, L::RightSurround,
      L::LeftOfCenter, L::RightOfCenter}},
    {"Ambisonic B-Format", {L::AmbisonicW, L::AmbisonicX, L::AmbisonicY, L::AmbisonicZ}},
};

}  // namespace

qelcore::WString AudioChannelLayoutDescription(const AudioChannelLayout& layout) {
  std::string positions;
  for (size_t i = 0; i < layout.size(); ++i) {
    if (i != 0) positions += ", ";
    positions += LabelName(layout[i].label);
  }
  for (const NamedLayout& named : kNamedLayouts) {
    if (named.labels.size() == layout.size() &&
        std::equal(named.labels.begin(), named.labels.end(), layout.begin(),
                   [](ChannelLabel label, const AudioChannelDescription& d) {
                     return LabelCode(label) == d.label;
                   })) {
      return qelcore::utility::UTF8to16(std::string(named.name) + " (" + positions + ")");
    }
  }
  return qelcore::utility::UTF8to16(positions);
}

}  // namespace qelmediatypes
