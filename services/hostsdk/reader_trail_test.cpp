#include "hostsdk/reader_trail.h"

#include <gtest/gtest.h>

namespace {

using reader_trail::Step;

TEST(ReaderTrailTest, LinesReadBackAsWritten) {
  struct Case {
    Step step;
    std::string_view name;
    int32_t code;
    const char* text;
  } cases[] = {
      {Step::Tried, reader_trail::kLegacyReader, 30, "tried legacy 30"},
      {Step::Served, reader_trail::kFileModelReader, 0, "served file-model 0"},
      {Step::Tried, reader_trail::kDecoderReader, -1, "tried bellwort -1"},
      {Step::Unserved, "", 5, "unserved 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, reader_trail::Format(c.step, c.name, c.code));
    const auto line = reader_trail::Parse(c.text);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(c.step, line->step);
    EXPECT_EQ(c.name, line->name);
    EXPECT_EQ(c.code, line->code);
  }
}

TEST(ReaderTrailTest, OtherTextIsNoTrailLine) {
  for (const char* text :
       {"", "tried", "tried legacy", "tried legacy x", "served  0", "unserved", "unserved 5 6",
        "tried legacy 3 ", "probed legacy 0", "tried legacy 99999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(reader_trail::Parse(text).has_value());
  }
}

}  // namespace
