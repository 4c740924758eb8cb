// Throughput of every conversion slot and every variant this processor runs,
// in bytes of output per second, at 4 KiB, 64 KiB and 1 MiB of output, beside
// memcpy of the same output size and the scalar reference (built without
// auto-vectorisation). The variant each slot binds is labelled "bound".
//
// Group entries take their channels from frames of 3 (Group1, Group2),
// 5 (Group4) or 12 (Group8) channels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/conversion_kernels.h"
#include "cpuinfo/cpu_features.h"
#include "kernels/kernel_testing.h"
#include "kernels/kernel_variants.h"

namespace {

using namespace Sonolith;
using namespace Sonolith::kernel_testing;

constexpr size_t kOutputSizes[] = {4096, 65536, 1 << 20};

uint32_t GroupFrameChannels(uint32_t n) { return n == 1 || n == 2 ? 3 : n == 4 ? 5 : 12; }

void BenchMemcpy(benchmark::State& state, size_t bytes) {
  std::vector<uint8_t> src(bytes, 0x5A), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BenchVariant(benchmark::State& state, const KernelSlotInfo* slot, KernelVariant variant,
                  size_t outBytes, bool bound) {
  const uint32_t n = slot->channels ? slot->channels : 1;
  // Whole steps (the reference has step 1 but runs the same count as the variants).
  const uint32_t step = 32;
  uint32_t count = static_cast<uint32_t>(outBytes / (4 * n)) / step * step;
  std::mt19937 rng(1);
  // Channel buffers kPad floats apart beyond their length, as separate
  // allocations would be, rather than a power of two apart (4 KiB aliasing).
  constexpr size_t kPad = 16;
  std::vector<float> out((static_cast<size_t>(count) + kPad) * n);
  std::vector<float*> ch;
  for (uint32_t k = 0; k < n; ++k)
    ch.push_back(out.data() + static_cast<size_t>(k) * (count + kPad));
  const uint32_t frameChannels =
      slot->kind == KernelKind::DeinterleaveGroup ? GroupFrameChannels(n) : n;
  std::vector<uint8_t> bytes;
  std::vector<float> frames;
  if (slot->kind == KernelKind::Convert || slot->kind == KernelKind::ConvertPlanar) {
    bytes.resize(static_cast<size_t>(count) * n * slot->sampleBytes);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  } else {
    frames.resize(static_cast<size_t>(count) * frameChannels);
    for (auto& f : frames) f = static_cast<float>(rng() % 65536) / 65536.0f;
  }
  KernelCall call;
  call.destination = out.data();
  call.source = bytes.data();
  call.channelBuffers = ch.data();
  call.frames = frames.data();
  call.count = count;
  call.frameStrideBytes = 4 * frameChannels;
  for (auto _ : state) {
    CallKernelVariant(slot->kind, variant, call);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(count) *
                          n * 4);
  if (bound) state.SetLabel("bound");
}

void RegisterAll() {
  const CpuFeatures& features = cpuinfo::GetCpuFeatures();
  for (size_t bytes : kOutputSizes) {
    benchmark::RegisterBenchmark(("memcpy/" + std::to_string(bytes)).c_str(), BenchMemcpy, bytes);
  }
  for (size_t i = 0; i < kKernelSlotCount; ++i) {
    const KernelSlotInfo* slot = &KernelSlot(i);
    const KernelVariant& chosen = ChooseKernelVariant(*slot, features);
    for (size_t bytes : kOutputSizes) {
      for (size_t v = 0; v < slot->variantCount; ++v) {
        const KernelVariant& variant = slot->variants[v];
        if (!KernelIsaSupported(variant.isa, features)) continue;
        const std::string name = std::string(slot->name) + "/" + KernelIsaName(variant.isa) + "/" +
                                 std::to_string(bytes);
        benchmark::RegisterBenchmark(name.c_str(), BenchVariant, slot, variant, bytes,
                                     &variant == &chosen);
      }
      const std::string name = std::string(slot->name) + "/reference/" + std::to_string(bytes);
      benchmark::RegisterBenchmark(name.c_str(), BenchVariant, slot, slot->reference, bytes, false);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
