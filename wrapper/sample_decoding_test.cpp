#include "wrapper/sample_decoding.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace Sonolith {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Decodes one stored sample (in file byte order) through both stages, as the
// adapter chooses them.
float DecodeOne(const Bytes& stored, int32_t bytesPerSample, SampleKind kind) {
  Bytes swapped = stored;
  if (ByteSwapRoutine swap = GetByteSwapRoutine(bytesPerSample, kind)) {
    swap(stored.data(), swapped.data(), static_cast<uint32_t>(stored.size()), 1);
  }
  ToFloatRoutine toFloat = GetToFloatRoutine(bytesPerSample, kind);
  EXPECT_NE(toFloat, nullptr);
  float out = 12345.0f;
  toFloat(swapped.data(), &out, 1, 1);
  // The one-pass routine from the stored bytes gives the same bits.
  float direct = 54321.0f;
  GetStoredToFloatRoutine(bytesPerSample, kind)(stored.data(), &direct, 1, 1);
  EXPECT_EQ(Bits(direct), Bits(out));
  return out;
}

TEST(SampleDecoding, EveryStoredEncodingAtItsEdges) {
  constexpr SampleKind BE = SampleKind::BigEndianInteger;
  constexpr SampleKind LE = SampleKind::LittleEndianInteger;
  constexpr SampleKind FL = SampleKind::Float;
  struct Case {
    Bytes stored;
    int32_t bytes;
    SampleKind kind;
    float expected;
  };
  const Case cases[] = {
      {{0x00}, 1, BE, 0.0f},
      {{0x7F}, 1, BE, 0.9921875f},
      {{0x80}, 1, BE, -1.0f},
      {{0xFF}, 1, BE, -0.0078125f},
      {{0x80}, 1, LE, -1.0f},
      {{0x7F, 0xFF}, 2, BE, 0.999969482421875f},
      {{0x80, 0x00}, 2, BE, -1.0f},
      {{0x00, 0x01}, 2, BE, 0.000030517578125f},
      {{0xFF, 0xFF}, 2, BE, -0.000030517578125f},
      {{0xFF, 0x7F}, 2, LE, 0.999969482421875f},
      {{0x00, 0x80}, 2, LE, -1.0f},
      {{0x80, 0x00, 0x00}, 3, BE, -1.0f},
      {{0x7F, 0xFF, 0xFF}, 3, BE, 0.99999988079071044921875f},
      {{0xFF, 0xFF, 0xFF}, 3, BE, -0.00000011920928955078125f},
      {{0x00, 0x00, 0x01}, 3, BE, 0.00000011920928955078125f},
      {{0x00, 0x00, 0x80}, 3, LE, -1.0f},
      {{0x01, 0x00, 0x00}, 3, LE, 0.00000011920928955078125f},
      {{0x7F, 0xFF, 0xFF, 0xFF}, 4, BE, 1.0f},  // rounds up to 2^31 before scaling
      {{0x80, 0x00, 0x00, 0x00}, 4, BE, -1.0f},
      {{0x00, 0x00, 0x00, 0x01}, 4, BE, 0.0000000004656612873077392578125f},
      {{0x00, 0x00, 0x00, 0x80}, 4, LE, -1.0f},
      {{0x3F, 0x80, 0x00, 0x00}, 4, FL, 1.0f},
      {{0xC0, 0x00, 0x00, 0x00}, 4, FL, -2.0f},  // outside [-1, 1]: unchanged
      {{0x7F, 0x80, 0x00, 0x00}, 4, FL, std::numeric_limits<float>::infinity()},
      {{0x80, 0x00, 0x00, 0x00}, 4, FL, -0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes, kind " << static_cast<int>(c.kind)
                                    << ", first byte " << int{c.stored[0]});
    EXPECT_EQ(Bits(DecodeOne(c.stored, c.bytes, c.kind)), Bits(c.expected));
  }
  // A stored not-a-number keeps its payload.
  EXPECT_EQ(Bits(DecodeOne({0x7F, 0xC0, 0x12, 0x34}, 4, FL)), 0x7FC01234u);
}

TEST(SampleDecoding, RoutineChoice) {
  struct Case {
    int32_t bytes;
    SampleKind kind;
    ByteSwapRoutine swap;
    ToFloatRoutine toFloat;
    ToFloatRoutine stored;
  };
  const Case cases[] = {
      {1, SampleKind::BigEndianInteger, nullptr, &Int8ToFloat, &Int8ToFloat},
      {1, SampleKind::LittleEndianInteger, nullptr, &Int8ToFloat, &Int8ToFloat},
      {2, SampleKind::BigEndianInteger, &SwapSamples16, &Int16ToFloat, &Int16BigEndianToFloat},
      {2, SampleKind::LittleEndianInteger, nullptr, &Int16ToFloat, &Int16ToFloat},
      {3, SampleKind::BigEndianInteger, &SwapSamples24, &Int24ToFloat, &Int24BigEndianToFloat},
      {3, SampleKind::LittleEndianInteger, nullptr, &Int24ToFloat, &Int24ToFloat},
      {4, SampleKind::BigEndianInteger, &SwapSamples32, &Int32ToFloat, &Int32BigEndianToFloat},
      {4, SampleKind::LittleEndianInteger, nullptr, &Int32ToFloat, &Int32ToFloat},
      {4, SampleKind::Float, &SwapSamples32, &Float32ToFloat, &Float32BigEndianToFloat},
      {2, SampleKind::Float, &SwapSamples16, nullptr, nullptr},
      {1, SampleKind::Float, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << "/" << static_cast<int>(c.kind));
    EXPECT_EQ(GetByteSwapRoutine(c.bytes, c.kind), c.swap);
    EXPECT_EQ(GetToFloatRoutine(c.bytes, c.kind), c.toFloat);
    EXPECT_EQ(GetStoredToFloatRoutine(c.bytes, c.kind), c.stored);
  }
}

TEST(SampleDecoding, StrideReadsOneChannel) {
  // Three channels of 24-bit little-endian samples: channel 1 starts at byte 3
  // and steps 9 bytes.
  const int channels = 3;
  const uint32_t frames = 5;
  Bytes block;
  for (uint32_t f = 0; f < frames; ++f) {
    for (int k = 0; k < channels; ++k) {
      int32_t v = static_cast<int32_t>(f * 1000 + k) * (k == 2 ? -1 : 1);
      block.push_back(static_cast<uint8_t>(v));
      block.push_back(static_cast<uint8_t>(v >> 8));
      block.push_back(static_cast<uint8_t>(v >> 16));
    }
  }
  for (int k = 0; k < channels; ++k) {
    std::vector<float> out(frames + 1, 99.0f);
    Int24ToFloat(block.data() + 3 * k, out.data(), frames, channels);
    for (uint32_t f = 0; f < frames; ++f) {
      float expected = static_cast<float>(static_cast<int32_t>(f * 1000 + k) * (k == 2 ? -1 : 1)) *
                       0.00000011920928955078125f;
      EXPECT_EQ(out[f], expected) << "channel " << k << " frame " << f;
    }
    EXPECT_EQ(out[frames], 99.0f) << "wrote past count";
  }
  // Stereo 16-bit: channel 1 starts at byte 2 and steps 4 bytes.
  const Bytes stereo = {0x00, 0x40, 0x01, 0x00, 0x00, 0xC0, 0xFF, 0xFF};
  float right[2];
  Int16ToFloat(stereo.data() + 2, right, 2, 2);
  EXPECT_EQ(right[0], 0.000030517578125f);
  EXPECT_EQ(right[1], -0.000030517578125f);
  float none = 7.0f;
  Int16ToFloat(stereo.data(), &none, 0, 2);
  EXPECT_EQ(none, 7.0f);
}

TEST(SampleDecoding, SwapsOverLengthsAndStrides) {
  struct Routine {
    ByteSwapRoutine swap;
    int size;
  };
  const Routine routines[] = {{&SwapSamples16, 2}, {&SwapSamples24, 3}, {&SwapSamples32, 4}};
  for (const Routine& r : routines) {
    for (uint32_t n : {0u, 1u, 7u, 16u, 33u, 1000u}) {
      for (int32_t stride : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << r.size << " bytes, n " << n << ", stride " << stride);
        Bytes source(n * r.size + 1);
        for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 3);
        // Offset by one byte so that the blocks are not aligned to the sample size.
        Bytes dest(n * r.size * stride + 1 + 8, 0xAB);
        r.swap(source.data() + 1, dest.data() + 1, n * r.size, stride);
        for (uint32_t i = 0; i < n; ++i) {
          for (int b = 0; b < r.size; ++b) {
            ASSERT_EQ(dest[1 + i * stride * r.size + b], source[1 + i * r.size + r.size - 1 - b]);
          }
          for (int gap = r.size; gap < stride * r.size; ++gap) {
            ASSERT_EQ(dest[1 + i * stride * r.size + gap], 0xAB) << "gap written";
          }
        }
        EXPECT_EQ(dest[0], 0xAB);
        EXPECT_EQ(dest[1 + (n == 0 ? 0 : ((n - 1) * stride + 1) * r.size)], 0xAB) << "past the end";
      }
    }
  }
}

// Read-write pages with a PROT_NONE page on either side, so that a read of a
// byte before or after a block placed flush against either guard faults.
class GuardedPages {
 public:
  explicit GuardedPages(size_t capacity) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    usable_ = (capacity + page_ - 1) / page_ * page_;
    void* p = mmap(nullptr, usable_ + 2 * page_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(p);
    if (mprotect(base_, page_, PROT_NONE) != 0) std::abort();
    if (mprotect(base_ + page_ + usable_, page_, PROT_NONE) != 0) std::abort();
  }
  ~GuardedPages() { munmap(base_, usable_ + 2 * page_); }
  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;

  // A block of the given size right after the front guard.
  uint8_t* AtFront() { return base_ + page_; }
  // A block of the given size that ends right at the back guard.
  uint8_t* AtBack(size_t bytes) { return base_ + page_ + usable_ - bytes; }

 private:
  uint8_t* base_ = nullptr;
  size_t page_ = 0;
  size_t usable_ = 0;
};

// The to-float formula, one sample of size bytes at p in the given byte order.
uint32_t ExpectedBits(const uint8_t* p, int size, bool isFloat, bool bigEndian) {
  uint32_t raw = 0;
  for (int b = 0; b < size; ++b) raw |= static_cast<uint32_t>(p[bigEndian ? size - 1 - b : b]) << (8 * b);
  if (isFloat) return raw;
  int64_t value = raw;
  if (raw & (1u << (8 * size - 1))) value -= int64_t{1} << (8 * size);
  return Bits(static_cast<float>(static_cast<int32_t>(value)) * std::ldexp(1.0f, 1 - 8 * size));
}

// Every to-float routine (both byte orders), every stride 1..8 and count 0..67, every channel of an
// interleaved block of random bytes: the block lies against a guard page at
// its front and at its back (so the last channel's final sample ends the
// readable memory), and the floats go to an unaligned destination with a
// sentinel after them.
TEST(SampleDecoding, VectorPathsMatchTheFormulaAndStayInsideTheSamples) {
  struct Routine {
    ToFloatRoutine toFloat;
    int size;
    bool isFloat;
    bool bigEndian;
    const char* name;
  };
  const Routine routines[] = {{&Int8ToFloat, 1, false, false, "Int8"},
                              {&Int16ToFloat, 2, false, false, "Int16"},
                              {&Int24ToFloat, 3, false, false, "Int24"},
                              {&Int32ToFloat, 4, false, false, "Int32"},
                              {&Float32ToFloat, 4, true, false, "Float32"},
                              {&Int16BigEndianToFloat, 2, false, true, "Int16BigEndian"},
                              {&Int24BigEndianToFloat, 3, false, true, "Int24BigEndian"},
                              {&Int32BigEndianToFloat, 4, false, true, "Int32BigEndian"},
                              {&Float32BigEndianToFloat, 4, true, true, "Float32BigEndian"}};
  constexpr uint32_t kMaxCount = 67;
  constexpr int32_t kMaxStride = 8;
  GuardedPages pages(kMaxCount * kMaxStride * 4);
  std::mt19937 random(20240611);
  std::vector<float> out(kMaxCount + 2);
  constexpr uint32_t kSentinel = 0x7FBADBADu;  // a not-a-number no routine writes here
  for (const Routine& r : routines) {
    for (int32_t stride = 1; stride <= kMaxStride; ++stride) {
      for (uint32_t count = 0; count <= kMaxCount; ++count) {
        const size_t bytes = static_cast<size_t>(count) * stride * r.size;
        for (bool atBack : {false, true}) {
          uint8_t* block = atBack ? pages.AtBack(bytes) : pages.AtFront();
          for (size_t b = 0; b < bytes; ++b) block[b] = static_cast<uint8_t>(random());
          for (int32_t k = 0; k < stride; ++k) {
            SCOPED_TRACE(testing::Message() << r.name << " stride " << stride << " count " << count
                                            << " channel " << k << (atBack ? " at back" : " at front"));
            const uint8_t* source = block + static_cast<size_t>(k) * r.size;
            float* destination = out.data() + 1;  // 4 bytes past 16-byte alignment at most
            for (float& f : out) std::memcpy(&f, &kSentinel, 4);
            r.toFloat(source, destination, count, stride);
            for (uint32_t i = 0; i < count; ++i) {
              ASSERT_EQ(Bits(destination[i]),
                        ExpectedBits(source + static_cast<size_t>(i) * stride * r.size, r.size, r.isFloat,
                                     r.bigEndian))
                  << "sample " << i;
            }
            ASSERT_EQ(Bits(out[0]), kSentinel) << "wrote before the destination";
            ASSERT_EQ(Bits(destination[count]), kSentinel) << "wrote past count";
          }
        }
      }
    }
  }
}

TEST(SampleDecoding, ZeroBlockIsSilenceInEveryEncoding) {
  const Bytes zeros(4 * 8, 0);
  for (auto [bytes, kind] : {std::pair{1, SampleKind::BigEndianInteger}, {2, SampleKind::BigEndianInteger},
                             {3, SampleKind::LittleEndianInteger}, {4, SampleKind::BigEndianInteger},
                             {4, SampleKind::Float}}) {
    std::vector<float> out(8, 1.0f);
    GetToFloatRoutine(bytes, kind)(zeros.data(), out.data(), 8, 1);
    for (float f : out) EXPECT_EQ(Bits(f), 0u);
  }
}

}  // namespace
}  // namespace Sonolith
