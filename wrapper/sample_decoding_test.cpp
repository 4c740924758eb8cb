#include "wrapper/sample_decoding.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/aiff_writer.h"

namespace Sonolith {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Decodes one stored sample (in file byte order) as the adapter does.
float DecodeOne(const Bytes& stored, PcmEncoding encoding) {
  float out = 12345.0f;
  float* buffers[1] = {&out};
  DecodeStoredFrames(encoding, stored.data(), 1, 1, buffers);
  return out;
}

TEST(SampleDecoding, EveryStoredEncodingAtItsEdges) {
  constexpr PcmEncoding I8 = PcmEncoding::Int8;
  constexpr PcmEncoding I16B = PcmEncoding::Int16BE;
  constexpr PcmEncoding I16L = PcmEncoding::Int16LE;
  constexpr PcmEncoding I24B = PcmEncoding::Int24BE;
  constexpr PcmEncoding I24L = PcmEncoding::Int24LE;
  constexpr PcmEncoding I32B = PcmEncoding::Int32BE;
  constexpr PcmEncoding I32L = PcmEncoding::Int32LE;
  constexpr PcmEncoding F32B = PcmEncoding::Float32BE;
  struct Case {
    Bytes stored;
    PcmEncoding encoding;
    float expected;
  };
  const Case cases[] = {
      {{0x00}, I8, 0.0f},
      {{0x7F}, I8, 0.9921875f},
      {{0x80}, I8, -1.0f},
      {{0xFF}, I8, -0.0078125f},
      {{0x80}, I8, -1.0f},
      {{0x7F, 0xFF}, I16B, 0.999969482421875f},
      {{0x80, 0x00}, I16B, -1.0f},
      {{0x00, 0x01}, I16B, 0.000030517578125f},
      {{0xFF, 0xFF}, I16B, -0.000030517578125f},
      {{0xFF, 0x7F}, I16L, 0.999969482421875f},
      {{0x00, 0x80}, I16L, -1.0f},
      {{0x80, 0x00, 0x00}, I24B, -1.0f},
      {{0x7F, 0xFF, 0xFF}, I24B, 0.99999988079071044921875f},
      {{0xFF, 0xFF, 0xFF}, I24B, -0.00000011920928955078125f},
      {{0x00, 0x00, 0x01}, I24B, 0.00000011920928955078125f},
      {{0x00, 0x00, 0x80}, I24L, -1.0f},
      {{0x01, 0x00, 0x00}, I24L, 0.00000011920928955078125f},
      {{0x7F, 0xFF, 0xFF, 0xFF}, I32B, 1.0f},  // rounds up to 2^31 before scaling
      {{0x80, 0x00, 0x00, 0x00}, I32B, -1.0f},
      {{0x00, 0x00, 0x00, 0x01}, I32B, 0.0000000004656612873077392578125f},
      {{0x00, 0x00, 0x00, 0x80}, I32L, -1.0f},
      {{0x3F, 0x80, 0x00, 0x00}, F32B, 1.0f},
      {{0xC0, 0x00, 0x00, 0x00}, F32B, -2.0f},  // outside [-1, 1]: unchanged
      {{0x7F, 0x80, 0x00, 0x00}, F32B, std::numeric_limits<float>::infinity()},
      {{0x80, 0x00, 0x00, 0x00}, F32B, -0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "encoding " << static_cast<int>(c.encoding)
                                    << ", first byte " << int{c.stored[0]});
    EXPECT_EQ(Bits(DecodeOne(c.stored, c.encoding)), Bits(c.expected));
  }
  // A stored not-a-number keeps its payload.
  EXPECT_EQ(Bits(DecodeOne({0x7F, 0xC0, 0x12, 0x34}, F32B)), 0x7FC01234u);
}

// The encoding and host type of every stored form the file model opens,
// taken from the file's stored form as the adapter takes them.
TEST(SampleDecoding, EncodingChoice) {
  using T = HostSampleType;
  struct Case {
    std::string compression;  // empty: an AIFF file
    int16_t bits;
    PcmEncoding encoding;
    HostSampleType type;
  };
  const Case cases[] = {
      {"", 8, PcmEncoding::Int8, T::Int8},
      {"sowt", 8, PcmEncoding::Int8, T::Int8},
      {"", 16, PcmEncoding::Int16BE, T::Int16BE},
      {"NONE", 16, PcmEncoding::Int16BE, T::Int16BE},
      {"sowt", 16, PcmEncoding::Int16LE, T::Int16LE},
      {"", 24, PcmEncoding::Int24BE, T::Int24BE},
      {"sowt", 24, PcmEncoding::Int24LE, T::Int24LE},
      {"in24", 24, PcmEncoding::Int24BE, T::Int24BE},
      {"", 32, PcmEncoding::Int32BE, T::Int32BE},
      {"sowt", 32, PcmEncoding::Int32LE, T::Int32LE},
      {"in32", 32, PcmEncoding::Int32BE, T::Int32BE},
      {"fl32", 32, PcmEncoding::Float32BE, T::Float32BE},
      {"FL32", 16, PcmEncoding::Float32BE, T::Float32BE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression + "/" + std::to_string(c.bits));
    const std::string path = aiff_test::WriteNumbered(
        "encoding", aiff_test::SimpleFile(1, c.bits, 44100, Bytes(16, 0), c.compression));
    AiffOpenResult result = AiffOpenResult::NotAiff;
    const std::unique_ptr<AiffAudioFile> file =
        AiffAudioFile::Open(qelcore::utility::UTF8to16(path), true, result);
    ASSERT_EQ(result, AiffOpenResult::Ok);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(StoredPcmEncoding(*file), c.encoding);
    EXPECT_EQ(StoredSampleType(*file), c.type);
  }
}

TEST(SampleDecoding, EachChannelGoesToItsBuffer) {
  // Three channels of 24-bit little-endian samples, the middle one without a buffer.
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
  std::vector<std::vector<float>> out(channels, std::vector<float>(frames + 1, 99.0f));
  float* buffers[channels] = {out[0].data(), nullptr, out[2].data()};
  DecodeStoredFrames(PcmEncoding::Int24LE, block.data(), frames, channels, buffers);
  for (int k : {0, 2}) {
    for (uint32_t f = 0; f < frames; ++f) {
      float expected = static_cast<float>(static_cast<int32_t>(f * 1000 + k) * (k == 2 ? -1 : 1)) *
                       0.00000011920928955078125f;
      EXPECT_EQ(out[k][f], expected) << "channel " << k << " frame " << f;
    }
    EXPECT_EQ(out[k][frames], 99.0f) << "wrote past count";
  }
  // Stereo 16-bit big-endian, the pointer array at an odd address as in a packed record.
  const Bytes stereo = {0x40, 0x00, 0x00, 0x01, 0xC0, 0x00, 0xFF, 0xFF};
  float left[2] = {};
  float right[3] = {7.0f, 7.0f, 7.0f};
  unsigned char record[1 + 2 * sizeof(float*)];
  float* pointers[2] = {left, right};
  std::memcpy(record + 1, pointers, sizeof pointers);
  DecodeStoredFrames(PcmEncoding::Int16BE, stereo.data(), 2, 2,
                     reinterpret_cast<float* const*>(record + 1));
  EXPECT_EQ(left[0], 0.5f);
  EXPECT_EQ(left[1], -0.5f);
  EXPECT_EQ(right[0], 0.000030517578125f);
  EXPECT_EQ(right[1], -0.000030517578125f);
  EXPECT_EQ(right[2], 7.0f);
  DecodeStoredFrames(PcmEncoding::Int16BE, stereo.data(), 0, 2,
                     reinterpret_cast<float* const*>(record + 1));
  EXPECT_EQ(right[0], 0.000030517578125f);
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
  for (int b = 0; b < size; ++b)
    raw |= static_cast<uint32_t>(p[bigEndian ? size - 1 - b : b]) << (8 * b);
  if (isFloat) return raw;
  int64_t value = raw;
  if (raw & (1u << (8 * size - 1))) value -= int64_t{1} << (8 * size);
  return Bits(static_cast<float>(static_cast<int32_t>(value)) * std::ldexp(1.0f, 1 - 8 * size));
}

// Every stored encoding, channel counts 1 to 8 and 11, frame counts 0 to 67
// and a few long ones (across the conversion's scratch blocks), an
// interleaved block of random bytes against a guard page at its front and at
// its back (so the final sample ends the readable memory), each channel's
// floats to an unaligned buffer with a sentinel on either side.
TEST(SampleDecoding, VectorPathsMatchTheFormulaAndStayInsideTheSamples) {
  struct Encoding {
    PcmEncoding encoding;
    int size;
    bool isFloat;
    bool bigEndian;
    const char* name;
  };
  const Encoding encodings[] = {{PcmEncoding::Int8, 1, false, false, "Int8"},
                                {PcmEncoding::Int16LE, 2, false, false, "Int16LE"},
                                {PcmEncoding::Int24LE, 3, false, false, "Int24LE"},
                                {PcmEncoding::Int32LE, 4, false, false, "Int32LE"},
                                {PcmEncoding::Int16BE, 2, false, true, "Int16BE"},
                                {PcmEncoding::Int24BE, 3, false, true, "Int24BE"},
                                {PcmEncoding::Int32BE, 4, false, true, "Int32BE"},
                                {PcmEncoding::Float32BE, 4, true, true, "Float32BE"}};
  std::vector<uint32_t> counts;
  for (uint32_t n = 0; n <= 67; ++n) counts.push_back(n);
  counts.insert(counts.end(), {511, 1500});
  constexpr uint32_t kMaxCount = 1500;
  const int32_t channelCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 11};
  constexpr int32_t kMaxChannels = 11;
  GuardedPages pages(kMaxCount * kMaxChannels * 4);
  std::mt19937 random(20240611);
  constexpr uint32_t kSentinel = 0x7FBADBADu;  // a not-a-number no decode writes here
  std::vector<std::vector<float>> out(kMaxChannels, std::vector<float>(kMaxCount + 2));
  for (const Encoding& e : encodings) {
    for (int32_t channels : channelCounts) {
      for (uint32_t count : counts) {
        const size_t bytes = static_cast<size_t>(count) * channels * e.size;
        for (bool atBack : {false, true}) {
          SCOPED_TRACE(testing::Message() << e.name << ", " << channels << " channels, count "
                                          << count << (atBack ? ", at back" : ", at front"));
          uint8_t* block = atBack ? pages.AtBack(bytes) : pages.AtFront();
          for (size_t b = 0; b < bytes; ++b) block[b] = static_cast<uint8_t>(random());
          float* buffers[kMaxChannels];
          for (int32_t k = 0; k < channels; ++k) {
            for (float& f : out[k]) std::memcpy(&f, &kSentinel, 4);
            buffers[k] = out[k].data() + 1;  // 4 bytes past 16-byte alignment at most
          }
          DecodeStoredFrames(e.encoding, block, count, channels, buffers);
          for (int32_t k = 0; k < channels; ++k) {
            for (uint32_t i = 0; i < count; ++i) {
              const uint8_t* sample = block + (static_cast<size_t>(i) * channels + k) * e.size;
              ASSERT_EQ(Bits(buffers[k][i]), ExpectedBits(sample, e.size, e.isFloat, e.bigEndian))
                  << "channel " << k << " sample " << i;
            }
            ASSERT_EQ(Bits(out[k][0]), kSentinel) << "wrote before channel " << k;
            ASSERT_EQ(Bits(buffers[k][count]), kSentinel) << "wrote past count in channel " << k;
          }
        }
      }
    }
  }
}

TEST(SampleDecoding, ZeroBlockIsSilenceInEveryEncoding) {
  const Bytes zeros(4 * 8, 0);
  for (PcmEncoding encoding : {PcmEncoding::Int8, PcmEncoding::Int16BE, PcmEncoding::Int24LE,
                               PcmEncoding::Int32BE, PcmEncoding::Float32BE}) {
    std::vector<float> out(8, 1.0f);
    float* buffers[1] = {out.data()};
    DecodeStoredFrames(encoding, zeros.data(), 8, 1, buffers);
    for (float f : out) EXPECT_EQ(Bits(f), 0u);
  }
}

}  // namespace
}  // namespace Sonolith
