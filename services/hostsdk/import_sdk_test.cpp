// The host's result vocabulary: every named code with its exact value and name,
// and which codes are final answers.
#include "hostsdk/import_sdk.h"

#include <gtest/gtest.h>

#include "qelmediatypes/qelmediatypes.h"

#include <set>
#include <string>

namespace {

TEST(HostResults, EveryCodeHasItsNameAndItsPlaceInTheChain) {
  // The host's codes as it defines them; an importer must neither renumber nor
  // rename one, since hosts and scripts read both.
  struct Expected {
    int32_t code;
    const char* name;
    bool finalAnswer;
  } expected[] = {
      {0, "Ok", true},
      {1, "ReadFailed", false},
      {2, "BadFile", false},
      {3, "Unsupported", true},
      {5, "InvalidRequest", false},
      {7, "BadSampleRate", false},
      {8, "BadCompression", false},
      {12, "Reserved12", true},
      {14, "Reserved14", true},
      {15, "Reserved15", true},
      {16, "Reserved16", true},
      {17, "Reserved17", true},
      {18, "MoreStreams", true},
      {19, "LastStream", true},
      {20, "Reserved20", true},
      {24, "Reserved24", true},
      {25, "Reserved25", true},
      {28, "Reserved28", true},
      {29, "BadChunk", false},
      {30, "UnhandledCompression", false},
      {31, "FileNotFound", true},
      {33, "ReadError", false},
      {34, "BadSampleFormat", false},
      {38, "NoData", false},
      {40, "Reserved40", true},
      {99, "GeneralFailure", false},
      {100, "Reserved100", true},
      {101, "Reserved101", true},
      {102, "Reserved102", true},
      {255, "Reserved255", true},
      {300, "Reserved300", true},
      {301, "FormatIndexOutOfRange", true},
      {400, "StartupOk", true},
  };
  ASSERT_EQ(std::size(kHostResults), std::size(expected));
  std::set<std::string> names;
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.code);
    EXPECT_EQ(static_cast<int32_t>(kHostResults[i].code), e.code);
    ASSERT_NE(kHostResults[i].name, nullptr);
    EXPECT_STREQ(kHostResults[i].name, e.name);
    EXPECT_EQ(kHostResults[i].finalAnswer, e.finalAnswer);
    EXPECT_TRUE(names.insert(kHostResults[i].name).second) << "a second code named " << e.name;
    EXPECT_EQ(FindHostResult(e.code), &kHostResults[i]);
  }
}

TEST(HostResults, CodesWithoutANameAreNotFound) {
  for (int32_t code : {-38, -1, 4, 6, 13, 32, 98, 399, 401}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(FindHostResult(code), nullptr);
  }
}

}  // namespace

// The header's channel labels are the platform's speaker-position codes, name
// for name, which is what the plug-in writes into a layout record.
#define SONOLITH_LABEL_IS_PLATFORM_CODE(name, value)                                    \
  static_assert(qelmediatypes::LabelCode(qelmediatypes::ChannelLabel::name) == (value), \
                "SONOLITH_LABEL_" #name);
SONOLITH_HOST_CHANNEL_LABELS(SONOLITH_LABEL_IS_PLATFORM_CODE)
#undef SONOLITH_LABEL_IS_PLATFORM_CODE
