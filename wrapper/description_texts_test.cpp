#include "wrapper/description_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "support/aiff_writer.h"

namespace Sonolith {
namespace {

std::string Narrow(const qelcore::WString& text) {
  return qelcore::utility::UTF16toStdString(text);
}

qelmediatypes::AudioChannelLayout Layout(std::initializer_list<uint32_t> labels) {
  qelmediatypes::AudioChannelLayout layout;
  for (uint32_t label : labels) layout.push_back({label});
  return layout;
}

class DescriptionTexts : public testing::Test {
 protected:
  void SetUp() override { qelcore::config::Localizer::Get().ClearTranslations(); }
  void TearDown() override { qelcore::config::Localizer::Get().ClearTranslations(); }
};

TEST_F(DescriptionTexts, SampleTypeDefaults) {
  struct Case {
    SampleKind kind;
    int32_t bits;
    const char* text;
  };
  const Case cases[] = {
      {SampleKind::BigEndianInteger, 8, "8-bit Integer (Big-Endian)"},
      {SampleKind::LittleEndianInteger, 8, "8-bit Integer (Little-Endian)"},
      {SampleKind::LittleEndianInteger, 16, "16-bit Integer (Little-Endian)"},
      {SampleKind::BigEndianInteger, 24, "24-bit Integer (Big-Endian)"},
      {SampleKind::BigEndianInteger, 32, "32-bit Integer (Big-Endian)"},
      {SampleKind::Float, 32, "32-bit Floating Point (IEEE) (Big-Endian)"},
      {SampleKind::Float, 64, "Unknown Sample Type"},
      {static_cast<SampleKind>(9), 16, "Unknown Sample Type"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Narrow(SampleTypeText(c.kind, c.bits)), c.text);
  }
}

TEST_F(DescriptionTexts, DescriptionDefaults) {
  EXPECT_EQ(Narrow(DescriptionText(SampleKind::BigEndianInteger, 16, Layout({100, 101}))),
            "Audio IFF 16-bit Integer (Big-Endian)\nStereo (L, R)");
  EXPECT_EQ(Narrow(DescriptionText(SampleKind::BigEndianInteger, 16, Layout({0}))),
            "Audio IFF 16-bit Integer (Big-Endian)\nNone");
  EXPECT_EQ(Narrow(DescriptionText(SampleKind::BigEndianInteger, 16, Layout({}))),
            "Audio IFF 16-bit Integer (Big-Endian)");
}

TEST_F(DescriptionTexts, TranslationFile) {
  aiff_test::TempDir dir;
  const std::string file = dir.Write(
      "de.txt", aiff_test::Bytes([] {
        std::string s =
            "$$$/Sonolith/AiffFileWrapper/DescriptionLayout=Audio-IFF »@0«^n@1\n"
            "$$$/Sonolith/AiffFileWrapper/SampleType/IntegerLE=Ganzzahl @0 Bit (Little-Endian)\n"
            "$$$/Sonolith/AiffFileWrapper/SampleType/Float32=Gleitkomma 32 Bit\n";
        return aiff_test::Bytes(s.begin(), s.end());
      }()));
  ASSERT_TRUE(qelcore::config::Localizer::Get().LoadTranslationFile(file));
  EXPECT_EQ(Narrow(SampleTypeText(SampleKind::LittleEndianInteger, 24)),
            "Ganzzahl 24 Bit (Little-Endian)");
  EXPECT_EQ(Narrow(SampleTypeText(SampleKind::Float, 32)), "Gleitkomma 32 Bit");
  // Keys without a translation keep their default text.
  EXPECT_EQ(Narrow(SampleTypeText(SampleKind::BigEndianInteger, 8)), "8-bit Integer (Big-Endian)");
  EXPECT_EQ(Narrow(DescriptionText(SampleKind::Float, 32, Layout({100, 101}))),
            "Audio-IFF »Gleitkomma 32 Bit«\nStereo (L, R)");
  EXPECT_EQ(Narrow(DescriptionText(SampleKind::Float, 32, Layout({}))),
            "Audio IFF Gleitkomma 32 Bit");
}

}  // namespace
}  // namespace Sonolith
