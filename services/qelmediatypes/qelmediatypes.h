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

// Words a layout the way an editor shows it: a layout with a name of its own
// as the name followed by its positions in parentheses, for example
// "Stereo (L, R)" or "5.1 (L, R, C, LFE, Ls, Rs)"; any other layout as its
// positions in order, separated by ", " (an empty layout gives empty text).
//
// Named layouts, position by position: Mono (C); Stereo (L, R); Matrix Stereo
// (Lt, Rt); 2.1 (L, R, LFE); 3.0 (L, R, C); 3.1 (L, R, C, LFE); LCRS (L, R, C,
// Cs); Quad (L, R, Ls, Rs); 5.0 (L, R, C, Ls, Rs); 5.1 (L, R, C, LFE, Ls, Rs);
// 6.0 (L, R, C, Ls, Rs, Cs); 6.1 (L, R, C, LFE, Ls, Rs, Cs); 7.0 (L, R, C, Ls,
// Rs, Rls, Rrs); 7.1 (L, R, C, LFE, Ls, Rs, Rls, Rrs); 7.1 SDDS (L, R, C, LFE,
// Ls, Rs, Lc, Rc); Ambisonic B-Format (W, X, Y, Z).
//
// Position names: 100 L, 101 R, 102 C, 103 LFE, 104 Ls, 105 Rs, 106 Cs, 107 Lc,
// 108 Rc, 109 Lsd, 110 Rsd, 111 Ts, 112 Vhl, 113 Vhr, 114 Vhc, 115 Tbl, 116 Tbr,
// 117 Tbc, 118 Lw, 119 Rw, 129 Rls, 130 Rrs, 131 LFE2, 132 Lt, 133 Rt, 134 W,
// 135 X, 136 Y, 137 Z; 0 (no position) is "None"; any other code is "#"
// followed by the code in decimal, for example "#120".
qelcore::WString AudioChannelLayoutDescription(const AudioChannelLayout& layout);

}  // namespace qelmediatypes
