#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "qelcore/qelcore.h"

namespace {

using qelcore::WString;
using qelcore::ZString;
using qelcore::config::Localizer;

WString W(std::u16string_view text) { return WString(text.begin(), text.end()); }

class LocalizerTest : public ::testing::Test {
 protected:
  void SetUp() override { Localizer::Get().ClearTranslations(); }
  void TearDown() override { Localizer::Get().ClearTranslations(); }
  std::string WriteFile(const std::string& content) {
    std::string path = ::testing::TempDir() + "localizer_test_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
};

TEST_F(LocalizerTest, FallbackIsTheTextAfterTheFirstEquals) {
  struct Case {
    const char* literal;
    std::u16string text;
  } cases[] = {
      {"$$$/Sonolith/Name=AIFF Audio", u"AIFF Audio"},
      {"key=a=b", u"a=b"},
      {"key=", u""},
      {"=lonely", u"lonely"},
      {"noequals", u"noequals"},
      {"k=caf\xC3\xA9", u"caf\u00E9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    WString out = W(u"stale");
    EXPECT_FALSE(Localizer::Get().GetLocalizedString(out, c.literal));
    EXPECT_EQ(W(c.text), out);
    EXPECT_EQ(W(c.text), Localizer::Get().GetLocalizedString(c.literal));
  }
  WString out = W(u"stale");
  EXPECT_FALSE(Localizer::Get().GetLocalizedString(out, nullptr));
  EXPECT_TRUE(out.empty());
}

TEST_F(LocalizerTest, TranslationsAreLookedUpByTheKeyBeforeTheFirstEquals) {
  Localizer::Get().SetTranslation("$$$/Sonolith/Name", "AIFF-Audio \xE2\x82\xAC");
  WString out;
  EXPECT_TRUE(Localizer::Get().GetLocalizedString(out, "$$$/Sonolith/Name=AIFF Audio"));
  EXPECT_EQ(W(u"AIFF-Audio \u20AC"), out);
  // A key that merely starts the same is another key.
  EXPECT_FALSE(Localizer::Get().GetLocalizedString(out, "$$$/Sonolith/NameLong=Long"));
  EXPECT_EQ(W(u"Long"), out);
  // The default text plays no part in the lookup.
  EXPECT_TRUE(Localizer::Get().GetLocalizedString(out, "$$$/Sonolith/Name=something else"));
  EXPECT_EQ(W(u"AIFF-Audio \u20AC"), out);
}

TEST_F(LocalizerTest, TranslationFileLines) {
  std::string path = WriteFile(
      "\xEF\xBB\xBF"
      "first=Erste\n"
      "# comment=ignored\n"
      "no equals sign\n"
      "\n"
      "split=a=b\n"
      "crlf=Windows\r\n"
      "spaces= padded \n"
      "twice=old\n"
      "twice=new\n"
      "last=no line feed");
  ASSERT_TRUE(Localizer::Get().LoadTranslationFile(path));
  struct Case {
    const char* literal;
    bool found;
    std::u16string text;
  } cases[] = {
      {"first=First", true, u"Erste"},   {"# comment=fallback", false, u"fallback"},
      {"split=x", true, u"a=b"},         {"crlf=x", true, u"Windows"},
      {"spaces=x", true, u" padded "},   {"twice=x", true, u"new"},
      {"last=x", true, u"no line feed"}, {"missing=Default", false, u"Default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    WString out;
    EXPECT_EQ(c.found, Localizer::Get().GetLocalizedString(out, c.literal));
    EXPECT_EQ(W(c.text), out);
  }
  std::remove(path.c_str());
}

TEST_F(LocalizerTest, UnreadableFileKeepsTheTranslations) {
  Localizer::Get().SetTranslation("kept", "still here");
  EXPECT_FALSE(Localizer::Get().LoadTranslationFile("/nonexistent/translations.txt"));
  EXPECT_FALSE(Localizer::Get().LoadTranslationFile(::testing::TempDir()));  // a directory
  EXPECT_EQ(W(u"still here"), Localizer::Get().GetLocalizedString("kept=x"));
}

TEST_F(LocalizerTest, ZStringPlaceholdersAndLineBreaks) {
  WString a = W(u"24-bit"), b = W(u"Stereo (L, R)");
  struct Case {
    const char* literal;
    std::u16string expected;
  } cases[] = {
      {"k1=@0", u"24-bit"},
      {"k2=@0^n@1", u"24-bit\nStereo (L, R)"},
      {"k3=@1 then @0 and @0", u"Stereo (L, R) then 24-bit and 24-bit"},
      {"k4=unused @2@9 args", u"unused  args"},
      {"k5=trailing @", u"trailing @"},
      {"k6=caret ^x and ^", u"caret ^x and ^"},
      {"k7=^n^n", u"\n\n"},
      {"k8=email@example", u"email@example"},
      {"k9=@@0", u"@24-bit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(W(c.expected), ZString(c.literal, a, b));
  }
}

TEST_F(LocalizerTest, ZStringUsesTheTranslationAndInsertsArgumentsVerbatim) {
  Localizer::Get().SetTranslation("desc", "Typ: @0^nKan\xC3\xA4le: @1");
  // Arguments that look like placeholders are not expanded again.
  EXPECT_EQ(W(u"Typ: @1^n\nKan\u00E4le: x"),
            ZString("desc=Type: @0^nLayout: @1", W(u"@1^n"), W(u"x")));
  std::u16string ten;
  WString args[10];
  for (int i = 0; i < 10; ++i) args[i] = W(std::u16string(1, char16_t(u'a' + i)));
  EXPECT_EQ(W(u"jihgfedcba"),
            ZString("all=@9@8@7@6@5@4@3@2@1@0", args[0], args[1], args[2], args[3], args[4],
                    args[5], args[6], args[7], args[8], args[9]));
}

}  // namespace
