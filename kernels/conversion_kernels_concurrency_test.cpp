// Many threads calling every slot of the table for the first time at once:
// every call gives the reference output, and every slot ends at the variant
// its order prescribes. The first round runs in a fresh process, so it sees
// the slots' and the feature detection's true first use; later rounds put
// the selectors back and race again. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "kernels/conversion_kernels.h"
#include "cpuinfo/cpu_features.h"
#include "kernels/kernel_testing.h"
#include "kernels/kernel_variants.h"

namespace Sonolith {
namespace {

using namespace kernel_testing;

constexpr uint32_t kCount = 64;  // a multiple of every step
constexpr int kThreads = 16;
constexpr int kRounds = 20;

struct Inputs {
  std::vector<uint8_t> bytes;
  std::vector<float> frames;
};

Inputs MakeInputs() {
  std::mt19937 rng(5);
  Inputs in;
  in.bytes.resize(kCount * 18);  // the widest stored frame: six 24-bit samples
  for (auto& b : in.bytes) b = static_cast<uint8_t>(rng());
  in.frames.resize(kCount * 8);
  for (auto& f : in.frames) f = static_cast<float>(rng() % 100000) / 7.0f;
  return in;
}

// Runs slot i (through the table when viaTable, else its reference) and
// returns all output floats, channel after channel.
std::vector<float> RunSlot(size_t i, const Inputs& in, bool viaTable) {
  const KernelSlotInfo& slot = KernelSlot(i);
  const uint32_t n = slot.channels;
  std::vector<float> out(kCount * (n ? n : 1));
  std::vector<float*> ch;
  for (uint32_t k = 0; k < n; ++k) ch.push_back(out.data() + k * kCount);
  KernelCall call;
  call.destination = out.data();
  call.source = in.bytes.data();
  call.channelBuffers = ch.data();
  call.frames = in.frames.data();
  call.count = kCount;
  call.frameStrideBytes = 32;
  if (viaTable) {
    CallKernelSlot(i, call);
  } else {
    CallKernelVariant(slot.kind, slot.reference, call);
  }
  return out;
}

TEST(ConversionKernelsConcurrencyTest, SimultaneousFirstCallsGiveReferenceOutput) {
  const Inputs in = MakeInputs();
  std::vector<std::vector<float>> expected;
  for (size_t i = 0; i < kKernelSlotCount; ++i) expected.push_back(RunSlot(i, in, false));

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) ResetConversionKernelsForTest();
    for (size_t i = 0; i < kKernelSlotCount; ++i) {
      ASSERT_EQ(BoundKernelAddress(i), KernelSelectorAddress(i)) << KernelSlot(i).name;
    }
    std::latch start(kThreads);
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        // Each thread walks the slots from a different place, so first
        // calls of every slot overlap.
        for (size_t k = 0; k < kKernelSlotCount; ++k) {
          const size_t i = (k + static_cast<size_t>(t)) % kKernelSlotCount;
          const std::vector<float> got = RunSlot(i, in, true);
          if (std::memcmp(got.data(), expected[i].data(), got.size() * sizeof(float)) != 0)
            ++mismatches[t];
        }
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    for (size_t i = 0; i < kKernelSlotCount; ++i) {
      const KernelVariant& want = ChooseKernelVariant(KernelSlot(i), cpuinfo::GetCpuFeatures());
      EXPECT_EQ(BoundKernelAddress(i), KernelVariantAddress(want)) << KernelSlot(i).name;
    }
  }
}

}  // namespace
}  // namespace Sonolith
