#include "qelmediatypes/qelmediatypes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qelmediatypes::AudioChannelLayout;

std::string Describe(const AudioChannelLayout& layout) {
  return qelcore::utility::UTF16toStdString(qelmediatypes::AudioChannelLayoutDescription(layout));
}

TEST(AudioChannelLayoutDescriptionTest, Table) {
  struct Case {
    std::vector<uint32_t> labels;
    std::string text;
  } cases[] = {
      {{102}, "Mono (C)"},
      {{100}, "L"},
      {{100, 101}, "Stereo (L, R)"},
      {{101, 100}, "R, L"},
      {{132, 133}, "Matrix Stereo (Lt, Rt)"},
      {{100, 101, 102}, "3.0 (L, R, C)"},
      {{100, 101, 104, 105}, "Quad (L, R, Ls, Rs)"},
      {{100, 101, 102, 104, 105}, "5.0 (L, R, C, Ls, Rs)"},
      {{100, 101, 102, 103, 104, 105}, "5.1 (L, R, C, LFE, Ls, Rs)"},
      {{100, 101, 102, 103, 104, 105, 129, 130}, "7.1 (L, R, C, LFE, Ls, Rs, Rls, Rrs)"},
      {{134, 135, 136, 137}, "Ambisonic B-Format (W, X, Y, Z)"},
      {{100, 101, 102, 103, 104, 105, 106, 107}, "L, R, C, LFE, Ls, Rs, Cs, Lc"},
      {{0, 0}, "None, None"},
      {{120, 4294967295u}, "#120, #4294967295"},
      {{108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 131},
       "Rc, Lsd, Rsd, Ts, Vhl, Vhr, Vhc, Tbl, Tbr, Tbc, Lw, Rw, LFE2"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    AudioChannelLayout layout;
    for (uint32_t label : c.labels) layout.push_back({label});
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, Describe(layout));
  }
}

}  // namespace
