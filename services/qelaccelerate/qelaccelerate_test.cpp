#include "qelaccelerate/qelaccelerate.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qelcore::utility::int24_t;

// Two pages of memory of which the second is inaccessible, so a block placed
// to end exactly at the boundary faults on any access past its last byte.
class GuardedBlock {
 public:
  GuardedBlock() {
    page_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    size_ = 2 * page_ + page_;
    base_ = static_cast<uint8_t*>(
        ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) std::abort();
    if (::mprotect(base_ + 2 * page_, page_, PROT_NONE) != 0) std::abort();
  }
  ~GuardedBlock() { ::munmap(base_, size_); }
  // A block of bytes bytes that ends right at the guard page.
  uint8_t* EndingAtGuard(size_t bytes) { return base_ + 2 * page_ - bytes; }
  uint8_t* Start() { return base_; }
  size_t Capacity() const { return 2 * page_; }

 private:
  size_t page_;
  size_t size_;
  uint8_t* base_;
};

struct Variant {
  std::string name;
  size_t elementSize;
  std::function<void(size_t, const void*, void*)> run;
};

// SwapBytes for each element size it takes.
std::vector<Variant> SwapVariants() {
  using qelaccelerate::utility::SwapBytes;
  return {
      {"SwapBytes16", 2,
       [](size_t n, const void* s, void* d) {
         SwapBytes(n, static_cast<const uint16_t*>(s), static_cast<uint16_t*>(d));
       }},
      {"SwapBytes24", 3,
       [](size_t n, const void* s, void* d) {
         SwapBytes(n, static_cast<const int24_t*>(s), static_cast<int24_t*>(d));
       }},
      {"SwapBytes32", 4,
       [](size_t n, const void* s, void* d) {
         SwapBytes(n, static_cast<const uint32_t*>(s), static_cast<uint32_t*>(d));
       }},
  };
}

// The byte reversal SwapBytes must give.
std::vector<uint8_t> Reference(const uint8_t* source, size_t count, size_t elementSize) {
  std::vector<uint8_t> out(count * elementSize + 1);
  for (size_t i = 0; i < count; ++i)
    for (size_t b = 0; b < elementSize; ++b)
      out[i * elementSize + b] = source[i * elementSize + elementSize - 1 - b];
  return out;
}

// Every element size, every count up to 100 and then some larger ones, every
// source and destination offset within 16 bytes, with the source ending at a
// guard page and then the destination ending at one.
TEST(SwapBytesTest, EveryElementSizeMatchesByteReversalAtEveryCountAndOffset) {
  std::mt19937 random(1234);
  std::vector<size_t> counts;
  for (size_t n = 0; n <= 100; ++n) counts.push_back(n);
  for (size_t n : {127u, 128u, 129u, 255u, 256u, 1000u, 1001u}) counts.push_back(n);
  GuardedBlock guardedSource, guardedDestination;
  for (const Variant& variant : SwapVariants()) {
    for (size_t count : counts) {
      size_t bytes = count * variant.elementSize;
      for (size_t offset = 0; offset < 16; ++offset) {
        SCOPED_TRACE(variant.name + " count " + std::to_string(count) + " offset " +
                     std::to_string(offset));
        // One spare byte keeps data() valid for memcpy and memcmp at count 0.
        std::vector<uint8_t> input(bytes + 1);
        for (auto& b : input) b = static_cast<uint8_t>(random());
        // Edge bytes at both ends.
        if (bytes > 0) {
          input[0] = 0xFF;
          input[bytes - 1] = 0x80;
        }
        std::vector<uint8_t> expected = Reference(input.data(), count, variant.elementSize);

        // Source at the guard; destination with a marker tail that must survive.
        uint8_t* source = guardedSource.EndingAtGuard(bytes);
        std::memcpy(source, input.data(), bytes);
        uint8_t* destination = guardedDestination.Start() + offset;
        std::memset(destination, 0xA5, bytes + 32);
        variant.run(count, source, destination);
        ASSERT_EQ(0, std::memcmp(destination, expected.data(), bytes));
        for (size_t t = 0; t < 32; ++t)
          ASSERT_EQ(0xA5, destination[bytes + t]) << "wrote past the end";
        ASSERT_EQ(0, std::memcmp(source, input.data(), bytes)) << "source changed";

        // Source at an offset, destination at the guard.
        uint8_t* source2 = guardedSource.Start() + offset;
        std::memcpy(source2, input.data(), bytes);
        uint8_t* destination2 = guardedDestination.EndingAtGuard(bytes);
        variant.run(count, source2, destination2);
        ASSERT_EQ(0, std::memcmp(destination2, expected.data(), bytes));
      }
    }
  }
}

TEST(SwapBytesTest, KnownValues) {
  const uint16_t s16[] = {0x1234, 0xFF00, 0x0001};
  uint16_t d16[3];
  qelaccelerate::utility::SwapBytes(3, s16, d16);
  EXPECT_EQ(0x3412, d16[0]);
  EXPECT_EQ(0x00FF, d16[1]);
  EXPECT_EQ(0x0100, d16[2]);
  const uint32_t s32[] = {0x12345678u, 0x80000000u};
  uint32_t d32[2];
  qelaccelerate::utility::SwapBytes(2, s32, d32);
  EXPECT_EQ(0x78563412u, d32[0]);
  EXPECT_EQ(0x00000080u, d32[1]);
  const int24_t s24[] = {{{1, 2, 3}}};
  int24_t d24[1];
  qelaccelerate::utility::SwapBytes(1, s24, d24);
  EXPECT_EQ(3, d24[0].bytes[0]);
  EXPECT_EQ(2, d24[0].bytes[1]);
  EXPECT_EQ(1, d24[0].bytes[2]);
}

// Every count up to 70 and the counts around the switch to memset at 256.
std::vector<size_t> Counts() {
  std::vector<size_t> counts;
  for (size_t n = 0; n <= 70; ++n) counts.push_back(n);
  for (size_t n : {255u, 256u, 257u, 1000u}) counts.push_back(n);
  return counts;
}

TEST(ZeroTest, EveryCountAndOffsetZeroesExactlyCountFloats) {
  std::vector<std::pair<std::string, std::function<void(size_t, float*)>>> variants = {
      {"Zero", [](size_t n, float* d) { qelaccelerate::utility::Zero(n, d); }},
  };
  GuardedBlock guarded;
  for (auto& [name, zero] : variants) {
    for (size_t count : Counts()) {
      for (size_t offset = 0; offset < 4; ++offset) {
        SCOPED_TRACE(name + " count " + std::to_string(count) + " offset " +
                     std::to_string(offset));
        // Floats are 4-aligned in practice; offsets step by whole floats.
        float* start = reinterpret_cast<float*>(guarded.Start()) + offset;
        std::vector<float> marker(count + 8, 1.5f);
        std::memcpy(start, marker.data(), marker.size() * sizeof(float));
        zero(count, start);
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(0.0f, start[i]);
        for (size_t i = count; i < count + 8; ++i)
          ASSERT_EQ(1.5f, start[i]) << "wrote past the end";
        float* atGuard = reinterpret_cast<float*>(guarded.EndingAtGuard(count * sizeof(float)));
        zero(count, atGuard);
        // Any bit pattern other than +0.0 (a negative zero included) is a fault.
        for (size_t i = 0; i < count; ++i) {
          uint32_t bits;
          std::memcpy(&bits, atGuard + i, 4);
          ASSERT_EQ(0u, bits);
        }
      }
    }
  }
}

}  // namespace
