#include "qelmediatypes/qelmediatypes.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

namespace qelmediatypes {
namespace {

std::string LabelName(uint32_t label) {
  switch (label) {
    case 0: return "None";
    case 100: return "L";
    case 101: return "R";
    case 102: return "C";
    case 103: return "LFE";
    case 104: return "Ls";
    case 105: return "Rs";
    case 106: return "Cs";
    case 107: return "Lc";
    case 108: return "Rc";
    case 109: return "Lsd";
    case 110: return "Rsd";
    case 111: return "Ts";
    case 112: return "Vhl";
    case 113: return "Vhr";
    case 114: return "Vhc";
    case 115: return "Tbl";
    case 116: return "Tbr";
    case 117: return "Tbc";
    case 118: return "Lw";
    case 119: return "Rw";
    case 129: return "Rls";
    case 130: return "Rrs";
    case 131: return "LFE2";
    case 132: return "Lt";
    case 133: return "Rt";
    case 134: return "W";
    case 135: return "X";
    case 136: return "Y";
    case 137: return "Z";
    default: return "#" + std::to_string(label);
  }
}

struct NamedLayout {
  const char* name;
  std::initializer_list<uint32_t> labels;
};

// Layouts with a name of their own, matched position by position.
const NamedLayout kNamedLayouts[] = {
    {"Mono", {102}},
    {"Stereo", {100, 101}},
    {"Matrix Stereo", {132, 133}},
    {"2.1", {100, 101, 103}},
    {"3.0", {100, 101, 102}},
    {"3.1", {100, 101, 102, 103}},
    {"LCRS", {100, 101, 102, 106}},
    {"Quad", {100, 101, 104, 105}},
    {"5.0", {100, 101, 102, 104, 105}},
    {"5.1", {100, 101, 102, 103, 104, 105}},
    {"6.0", {100, 101, 102, 104, 105, 106}},
    {"6.1", {100, 101, 102, 103, 104, 105, 106}},
    {"7.0", {100, 101, 102, 104, 105, 129, 130}},
    {"7.1", {100, 101, 102, 103, 104, 105, 129, 130}},
    {"7.1 SDDS", {100, 101, 102, 103, 104, 105, 107, 108}},
    {"Ambisonic B-Format", {134, 135, 136, 137}},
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
                   [](uint32_t label, const AudioChannelDescription& d) { return label == d.label; })) {
      return qelcore::utility::UTF8to16(std::string(named.name) + " (" + positions + ")");
    }
  }
  return qelcore::utility::UTF8to16(positions);
}

}  // namespace qelmediatypes
