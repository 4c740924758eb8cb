#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelcore/qelcore.h"
#include "qelcore/settings.h"

namespace {

using qelcore::WString;
using qelcore::utility::AsciiToUTF16;
using qelcore::utility::UTF16toNativePath;
using qelcore::utility::UTF16toStdString;
using qelcore::utility::UTF8to16;

WString W(std::u16string_view text) { return WString(text.begin(), text.end()); }

TEST(Utf16ToUtf8Test, Table) {
  struct Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {"empty", u"", ""},
      {"ascii", u"AIFF-C", "AIFF-C"},
      {"two-byte", u"Gr\u00FC\u00DFe",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"three-byte", u"\u20AC\uFFFD", "\xE2\x82\xAC\xEF\xBF\xBD"},
      {"surrogate pair", u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},
      {"lone high", std::u16string{u'a', char16_t(0xD83C), u'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {"lone low", std::u16string{char16_t(0xDF75)}, "\xEF\xBF\xBD"},
      {"high at end", std::u16string{u'x', char16_t(0xD800)}, "x\xEF\xBF\xBD"},
      {"swapped pair", std::u16string{char16_t(0xDC00), char16_t(0xD800)},
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"embedded zero", std::u16string{u'a', u'\0', u'b'}, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.utf8, UTF16toStdString(W(c.utf16)));
  }
}

// A path's lone U+DC80..U+DCFF are the bytes of a name that is not UTF-8;
// every other unit converts as in a text.
TEST(Utf16ToNativePathTest, Table) {
  struct Case {
    const char* name;
    std::u16string utf16;
    std::string bytes;
  } cases[] = {
      {"utf-8 name", u"caf\u00E9.aiff", "caf\xC3\xA9.aiff"},
      {"latin-1 byte", std::u16string{u'c', u'a', u'f', char16_t(0xDCE9), u'.'}, "caf\xE9."},
      {"lowest and highest", std::u16string{char16_t(0xDC80), char16_t(0xDCFF)}, "\x80\xFF"},
      {"lone low below the bytes", std::u16string{char16_t(0xDC7F)}, "\xEF\xBF\xBD"},
      {"lone low above the bytes", std::u16string{char16_t(0xDD00)}, "\xEF\xBF\xBD"},
      {"pair ending in a byte's unit", std::u16string{char16_t(0xD83C), char16_t(0xDCE9)},
       "\xF0\x9F\x83\xA9"},
      {"lone high", std::u16string{char16_t(0xD800), u'/'}, "\xEF\xBF\xBD/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bytes, UTF16toNativePath(W(c.utf16)));
  }
}

TEST(Utf8ToUtf16Test, Table) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"ascii", "Stereo", u"Stereo"},
      {"two-byte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"four-byte", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
      {"max", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above max", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated before ascii",
       "\xE2\x82"
       "b",
       u"\uFFFD"
       "b"},
      {"stray continuation",
       "\x80"
       "a",
       u"\uFFFD"
       "a"},
      {"invalid lead", "\xFF", u"\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(W(c.utf16), UTF8to16(c.utf8));
    EXPECT_EQ(W(c.utf16), UTF8to16(c.utf8.data(), c.utf8.size()));
  }
}

TEST(Utf8ToUtf16Test, RoundTripsEveryScalarValueClass) {
  std::u16string all;
  for (char32_t c : {U'\x01', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xD7FF', U'\xE000', U'\xFFFF',
                     U'\x10000', U'\x10FFFF'}) {
    if (c < 0x10000) {
      all.push_back(static_cast<char16_t>(c));
    } else {
      all.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  EXPECT_EQ(W(all), UTF8to16(UTF16toStdString(W(all))));
}

TEST(AsciiToUtf16Test, OneUnitPerByteAndLengthIsRespected) {
  EXPECT_EQ(W(u"24"), AsciiToUTF16("24", 2));
  EXPECT_EQ(W(u"2"), AsciiToUTF16("24", 1));
  EXPECT_EQ(W(u""), AsciiToUTF16(nullptr, 0));
  EXPECT_EQ(W(std::u16string(u"a\0b", 3)), AsciiToUTF16("a\0b", 3));
}

class AllocLimitTest : public ::testing::Test {
 protected:
  void TearDown() override { qelcore::settings::SetAllocLimit(0); }
};

TEST_F(AllocLimitTest, RequestsAboveTheLimitRaiseAndOthersSucceed) {
  using qelcore::utility::SmallBlockAllocator;
  qelcore::settings::SetAllocLimit(64);
  EXPECT_EQ(64u, qelcore::settings::AllocLimit());
  void* atLimit = SmallBlockAllocator::Allocate(64);
  ASSERT_NE(nullptr, atLimit);
  SmallBlockAllocator::Dispose(atLimit, 64);
  EXPECT_THROW(SmallBlockAllocator::Allocate(65), std::bad_alloc);
  // Containers with the allocator see the same failure.
  WString text;
  EXPECT_THROW(text.resize(100), std::bad_alloc);
  qelcore::settings::SetAllocLimit(0);
  void* big = SmallBlockAllocator::Allocate(1 << 20);
  ASSERT_NE(nullptr, big);
  SmallBlockAllocator::Dispose(big, 1 << 20);
}

TEST_F(AllocLimitTest, ExhaustionRaisesAndOverflowingCountsRaise) {
  using qelcore::utility::SmallBlockAllocator;
  EXPECT_THROW(SmallBlockAllocator::Allocate(SIZE_MAX), std::bad_alloc);
  SmallBlockAllocator::STLAllocator<uint32_t> allocator;
  EXPECT_THROW(allocator.allocate(SIZE_MAX / 2), std::bad_alloc);
  void* empty = SmallBlockAllocator::Allocate(0);
  EXPECT_NE(nullptr, empty);
  SmallBlockAllocator::Dispose(empty, 0);
}

}  // namespace
