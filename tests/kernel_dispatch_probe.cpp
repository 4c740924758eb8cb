// Reports the processor features and the variant every slot of the
// conversion table binds on first use, and checks each slot's output against
// the scalar reference. With --expect LEVEL it also checks that the features
// are exactly those of LEVEL (baseline, ssse3, sse4.1, avx, avx2) and that
// every slot bound the variant its order prescribes there. Run it under
// qemu-x86_64 -cpu qemu64|core2duo|Nehalem|SandyBridge|Haswell.
//
// Exit status: 0 when everything matches, 1 on a mismatch, 2 on bad usage.
#include <cstdio>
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

constexpr uint32_t kCount = 64;  // a multiple of every step

// The variant each slot must bind at each level, in table order.
struct Expected {
  const char* slot;
  const char* baseline;
  const char* ssse3;
  const char* sse41;
  const char* avx;
  const char* avx2;
};
const Expected kExpected[kKernelSlotCount] = {
    {"FromInt8", "baseline", "baseline", "sse4.1", "avx", "avx2"},
    {"FromUInt8", "baseline", "baseline", "sse4.1", "avx", "avx2"},
    {"FromInt16LE", "baseline", "baseline", "sse4.1", "avx", "avx2"},
    {"FromInt24LE", "baseline", "ssse3", "ssse3", "avx", "avx2"},
    {"FromInt32LE", "baseline", "baseline", "baseline", "avx", "avx"},
    {"FromFloat32LE", "baseline", "baseline", "baseline", "avx", "avx"},
    {"FromFloat64LE", "baseline", "baseline", "baseline", "avx", "avx"},
    {"FromInt16BE", "baseline", "ssse3", "sse4.1", "sse4.1", "avx2"},
    {"FromInt24BE", "baseline", "ssse3", "ssse3", "avx", "avx2"},
    {"FromInt32BE", "baseline", "ssse3", "ssse3", "avx", "avx2"},
    {"FromFloat32BE", "baseline", "ssse3", "ssse3", "ssse3", "avx2"},
    {"Deinterleave1", "baseline", "baseline", "baseline", "avx", "avx"},
    {"DeinterleaveGroup1", "baseline", "baseline", "sse4.1", "sse4.1", "sse4.1"},
    {"Deinterleave2", "baseline", "baseline", "baseline", "baseline", "avx2"},
    {"DeinterleaveGroup2", "baseline", "baseline", "baseline", "baseline", "baseline"},
    {"Deinterleave4", "baseline", "baseline", "baseline", "avx", "avx"},
    {"DeinterleaveGroup4", "baseline", "baseline", "baseline", "baseline", "baseline"},
    {"Deinterleave6", "baseline", "baseline", "baseline", "avx", "avx"},
    {"Deinterleave8", "baseline", "baseline", "baseline", "avx", "avx"},
    {"DeinterleaveGroup8", "baseline", "baseline", "baseline", "avx", "avx"},
    {"FromFloat64BE", "baseline", "ssse3", "ssse3", "ssse3", "avx2"},
    {"FromMuLaw", "baseline", "baseline", "baseline", "baseline", "avx2"},
    {"FromALaw", "baseline", "baseline", "baseline", "baseline", "avx2"},
    {"FromInt16BEStereo", "baseline", "baseline", "baseline", "baseline", "avx2"},
    {"FromInt24BESix", "baseline", "baseline", "baseline", "baseline", "avx2"},
    {"FromFloat32BEStereo", "baseline", "ssse3", "ssse3", "ssse3", "avx2"},
};

const char* ExpectedAt(const Expected& e, int level) {
  const char* names[] = {e.baseline, e.ssse3, e.sse41, e.avx, e.avx2};
  return names[level];
}

CpuFeatures LevelFeatures(int level) {
  CpuFeatures f;
  f.ssse3 = level >= 1;
  f.sse41 = level >= 2;
  f.avx = level >= 3;
  f.avx2 = level >= 4;
  return f;
}

// Runs slot i through the table or through its reference; returns every output float.
std::vector<float> RunSlot(size_t i, const std::vector<uint8_t>& bytes,
                           const std::vector<float>& frames, bool viaTable) {
  const KernelSlotInfo& slot = KernelSlot(i);
  const uint32_t n = slot.channels ? slot.channels : 1;
  std::vector<float> out(kCount * n);
  std::vector<float*> ch;
  for (uint32_t k = 0; k < n; ++k) ch.push_back(out.data() + k * kCount);
  KernelCall call;
  call.destination = out.data();
  call.source = bytes.data();
  call.channelBuffers = ch.data();
  call.frames = frames.data();
  call.count = kCount;
  call.frameStrideBytes = 40;
  if (viaTable) {
    CallKernelSlot(i, call);
  } else {
    CallKernelVariant(slot.kind, slot.reference, call);
  }
  return out;
}

// Returns the name of the variant whose address slot i holds, or "selector"/"unknown".
std::string BoundName(size_t i) {
  const void* bound = BoundKernelAddress(i);
  if (bound == KernelSelectorAddress(i)) return "selector";
  const KernelSlotInfo& slot = KernelSlot(i);
  for (size_t v = 0; v < slot.variantCount; ++v) {
    const KernelVariant& k = slot.variants[v];
    if (KernelVariantAddress(k) == bound) return KernelIsaName(k.isa);
  }
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  int level = -1;
  if (argc == 3 && std::strcmp(argv[1], "--expect") == 0) {
    const char* levels[] = {"baseline", "ssse3", "sse4.1", "avx", "avx2"};
    for (int l = 0; l < 5; ++l) {
      if (std::strcmp(argv[2], levels[l]) == 0) level = l;
    }
    if (level < 0) {
      std::fprintf(stderr, "unknown level %s (baseline, ssse3, sse4.1, avx, avx2)\n", argv[2]);
      return 2;
    }
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--expect baseline|ssse3|sse4.1|avx|avx2]\n", argv[0]);
    return 2;
  }

  std::mt19937 rng(3);
  std::vector<uint8_t> bytes(kCount * 18);  // the widest stored frame: six 24-bit samples
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  std::vector<float> frames(kCount * 10);
  for (auto& f : frames) f = static_cast<float>(static_cast<int32_t>(rng())) * 0x1p-31f;

  bool ok = true;
  for (size_t i = 0; i < kKernelSlotCount; ++i) {
    const std::vector<float> got = RunSlot(i, bytes, frames, true);
    const std::vector<float> want = RunSlot(i, bytes, frames, false);
    const bool same = std::memcmp(got.data(), want.data(), got.size() * sizeof(float)) == 0;
    const std::string bound = BoundName(i);
    std::string verdict = same ? "ok" : "OUTPUT DIFFERS FROM REFERENCE";
    if (level >= 0 && bound != ExpectedAt(kExpected[i], level)) {
      verdict += std::string(", EXPECTED ") + ExpectedAt(kExpected[i], level);
      ok = false;
    }
    ok = ok && same;
    std::printf("%-20s %-9s %s\n", KernelSlot(i).name, bound.c_str(), verdict.c_str());
  }
  const CpuFeatures& f = cpuinfo::GetCpuFeatures();
  std::printf("features: ssse3=%d sse4.1=%d avx=%d avx2=%d xop=%d\n", f.ssse3, f.sse41, f.avx,
              f.avx2, f.xop);
  if (level >= 0 && !(f == LevelFeatures(level))) {
    std::printf("FEATURES DIFFER FROM LEVEL %s\n", argv[2]);
    ok = false;
  }
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
