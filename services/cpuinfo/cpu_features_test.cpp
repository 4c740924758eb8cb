#include "cpuinfo/cpu_features.h"

#include <gtest/gtest.h>

namespace cpuinfo {
namespace {

constexpr uint32_t kSsse3 = 1u << 9, kSse41 = 1u << 19, kOsxsave = 1u << 27, kAvx = 1u << 28;
constexpr uint32_t kAvx2 = 1u << 5, kXop = 1u << 11;
constexpr uint32_t kAllLeaf1 = kSsse3 | kSse41 | kOsxsave | kAvx;

struct DecodeCase {
  const char* name;
  CpuidWords words;
  CpuFeatures expected;  // ssse3, sse41, avx, avx2, xop
};

TEST(DecodeCpuFeaturesTest, CraftedRegisterWords) {
  const DecodeCase cases[] = {
      {"nothing reported", {}, {}},
      {"leaf 1 bits but leaf 0 reports no leaf 1", {0, kAllLeaf1, kAvx2, 0x80000001u, kXop, 7}, {}},
      {"SSE2-only processor", {13, 0, 0, 0x8000000au, 0, 0}, {}},
      {"SSSE3 only", {10, kSsse3, 0, 0x80000008u, 0, 0}, {true, false, false, false, false}},
      {"SSSE3 and SSE4.1",
       {11, kSsse3 | kSse41, 0, 0x80000008u, 0, 0},
       {true, true, false, false, false}},
      {"AVX with YMM saved",
       {13, kAllLeaf1, 0, 0x80000008u, 0, 7},
       {true, true, true, false, false}},
      {"AVX2 with YMM saved",
       {13, kAllLeaf1, kAvx2, 0x80000008u, 0, 7},
       {true, true, true, true, false}},
      {"XOP with YMM saved",
       {13, kAllLeaf1, 0, 0x8000001eu, kXop, 7},
       {true, true, true, false, true}},
      {"AVX, AVX2 and XOP but XCR0 bits 1-2 clear",
       {13, kAllLeaf1, kAvx2, 0x8000001eu, kXop, 0x1},
       {true, true, false, false, false}},
      {"XCR0 saves XMM but not YMM",
       {13, kAllLeaf1, kAvx2, 0x8000001eu, kXop, 0x3},
       {true, true, false, false, false}},
      {"XCR0 saves YMM but not XMM",
       {13, kAllLeaf1, kAvx2, 0x8000001eu, kXop, 0x5},
       {true, true, false, false, false}},
      {"AVX without OSXSAVE, XCR0 garbage",
       {13, kSsse3 | kSse41 | kAvx, kAvx2, 0x8000001eu, kXop, 7},
       {true, true, false, false, false}},
      {"OSXSAVE without AVX",
       {13, kSsse3 | kSse41 | kOsxsave, kAvx2, 0x8000001eu, kXop, 7},
       {true, true, false, false, false}},
      {"leaf 7 absent: stale AVX2 bit ignored",
       {6, kAllLeaf1, kAvx2, 0x80000008u, 0, 7},
       {true, true, true, false, false}},
      {"extended leaves absent: stale XOP bit ignored",
       {13, kAllLeaf1, 0, 0x80000000u, kXop, 7},
       {true, true, true, false, false}},
      {"extended leaf limit below 0x80000000",
       {13, kAllLeaf1, 0, 13, kXop, 7},
       {true, true, true, false, false}},
      {"XCR0 with AVX-512 state too",
       {16, kAllLeaf1, kAvx2, 0x80000022u, 0, 0xe7},
       {true, true, true, true, false}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CpuFeatures got = DecodeCpuFeatures(c.words);
    EXPECT_EQ(got.ssse3, c.expected.ssse3);
    EXPECT_EQ(got.sse41, c.expected.sse41);
    EXPECT_EQ(got.avx, c.expected.avx);
    EXPECT_EQ(got.avx2, c.expected.avx2);
    EXPECT_EQ(got.xop, c.expected.xop);
  }
}

TEST(ReadCpuidWordsTest, UnreadWordsStayZeroAndDetectionIsStable) {
  const CpuidWords words = ReadCpuidWords();
  ASSERT_GE(words.maxLeaf, 1u);  // every x86-64 processor reports leaf 1
  if (words.maxLeaf < 7) {
    EXPECT_EQ(words.leaf7Ebx, 0u);
  }
  if ((words.leaf1Ecx & kOsxsave) == 0) {
    EXPECT_EQ(words.xcr0, 0u);
  } else {
    EXPECT_EQ(words.xcr0 & 1, 1u);  // x87 state is always enabled where XSAVE is
  }
  if (words.maxExtendedLeaf < 0x80000001u) {
    EXPECT_EQ(words.ext1Ecx, 0u);
  }
  const CpuFeatures& once = GetCpuFeatures();
  EXPECT_EQ(&once, &GetCpuFeatures());
  EXPECT_EQ(once, DecodeCpuFeatures(words));
}

}  // namespace
}  // namespace cpuinfo
