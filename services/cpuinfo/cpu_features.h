// Processor features that choose the conversion variants.
#pragma once

#include <cstdint>

namespace cpuinfo {

// The five flags the kernel selectors test. Baseline (SSE2) is implied on x86-64.
struct CpuFeatures {
  bool ssse3 = false;
  bool sse41 = false;
  bool avx = false;  // the OS saves XMM and YMM state, so VEX code may run
  bool avx2 = false;
  bool xop = false;

  friend bool operator==(const CpuFeatures&, const CpuFeatures&) = default;
};

// The raw register words detection reads. A word whose leaf the processor
// does not report (or XCR0 while OSXSAVE is clear) need not hold anything
// meaningful: DecodeCpuFeatures ignores it by the leaf-limit rules.
struct CpuidWords {
  uint32_t maxLeaf = 0;          // CPUID 0, EAX
  uint32_t leaf1Ecx = 0;         // CPUID 1, ECX
  uint32_t leaf7Ebx = 0;         // CPUID 7 sub-leaf 0, EBX
  uint32_t maxExtendedLeaf = 0;  // CPUID 0x80000000, EAX
  uint32_t ext1Ecx = 0;          // CPUID 0x80000001, ECX
  uint64_t xcr0 = 0;             // XGETBV with ECX = 0
};

// Returns the flags the words describe. Leaf 1 counts only if maxLeaf >= 1,
// leaf 7 only if maxLeaf >= 7, leaf 0x80000001 only if maxExtendedLeaf >=
// 0x80000001. AVX needs OSXSAVE, AVX and XCR0 bits 1 and 2; AVX2 and XOP need AVX.
CpuFeatures DecodeCpuFeatures(const CpuidWords& words);

// Returns the words of the running processor. Reads each leaf only where the
// limits allow it, and XCR0 only if OSXSAVE is set; unread words are zero.
CpuidWords ReadCpuidWords();

// Returns the features of the running processor, detected once per process;
// concurrent first callers wait for the one detection.
const CpuFeatures& GetCpuFeatures();

}  // namespace cpuinfo
