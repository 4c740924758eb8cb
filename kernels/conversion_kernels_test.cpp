// Variant checker: every variant this processor runs (and the XOP variants'
// logic through the permutation model) is called directly and compared bit
// for bit with the scalar reference, on random data and edge values, at many
// lengths, from every offset 0..15, with a guard page right behind the last
// input byte and the last output element.
#include "kernels/conversion_kernels.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cpuinfo/cpu_features.h"
#include "kernels/kernel_testing.h"
#include "kernels/kernel_variants.h"
#include "support/xop_model.h"

namespace Sonolith {
namespace {

using namespace kernel_testing;

// Output buffers are filled with this byte before each call, and UntouchedOutside() later looks
// for it. The guard page stops an overrun at the end of the mapping; the canary shows stray writes
// in front of the block and in the gap of up to 15 bytes behind it. A stray write that happens to
// store 0xA5 goes unseen.
constexpr uint8_t kCanary = 0xA5;

// The variant under test, named in the report if it touches a guard page.
char gCurrent[160] = "";

// Runs inside a signal handler, possibly in the middle of a variant, so it keeps to write(),
// strlen() and _exit() and does no formatting. The text in gCurrent has to be complete before the
// faulting call starts.
extern "C" void ReportFault(int) {
  const char prefix[] = "\nfault (access outside its buffers?) in ";
  (void)!write(2, prefix, sizeof prefix - 1);
  (void)!write(2, gCurrent, strlen(gCurrent));
  (void)!write(2, "\n", 1);
  // Returning would run the faulting instruction again and raise the same signal without end, so
  // the process stops here with a failing status.
  _exit(1);
}

// Called right before each variant call in the offset loops, because the handler cannot format
// text itself. snprintf cuts a long label to fit gCurrent and still ends it with a zero, which
// ReportFault's strlen depends on.
void SetCurrent(const std::string& label, uint32_t count, int sourceOffset, int destinationOffset) {
  snprintf(gCurrent, sizeof gCurrent, "%s, count %u, source offset %d, destination offset %d",
           label.c_str(), count, sourceOffset, destinationOffset);
}

class FaultReporter : public ::testing::Environment {
 public:
  void SetUp() override {
    // Zeroing leaves sa_flags at 0, so sa_handler is the member in use and the handler takes just
    // the signal number.
    struct sigaction action = {};
    action.sa_handler = ReportFault;
    sigaction(SIGSEGV, &action, nullptr);
    // Some systems report an access to a protected page as SIGBUS instead of SIGSEGV, so both lead
    // to the same report.
    sigaction(SIGBUS, &action, nullptr);
  }
};
// The initialiser registers the environment before main() runs, so the stock gtest main suffices.
// gtest takes ownership of the object and deletes it; the pointer is kept just to give the call a
// place to run.
const auto* const kFaultReporter = ::testing::AddGlobalTestEnvironment(new FaultReporter);
// Negative, so it cannot be mistaken for an alignment offset, which lies in 0..15. The loops in
// OffsetPairs() start at it and run on to 15.
constexpr int kFlush = -1;  // placement that ends exactly at the guard page

// A read-write mapping followed by a PROT_NONE page. Place() returns a block
// that ends right at the guard page (kFlush) or starts at a given offset from
// 16-byte alignment and ends less than 16 bytes before the guard.
class GuardedBuffer {
 public:
  // The capacity must cover the largest block plus the 15 bytes of slack Place() may add; callers
  // add at least 16 for that. Place() does not check its argument against it.
  explicit GuardedBuffer(size_t capacity) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds the capacity up to whole pages and adds one more. With 4096-byte pages a capacity of
    // 528 gives (528 + 8191) / 4096 = 2 pages, 8192 bytes. The spare page keeps writes shortly
    // before a block inside the mapping, where the canary check can report them.
    usable_ = (capacity + 2 * page_ - 1) / page_ * page_;  // at least one page of head room
    void* p =
        mmap(nullptr, usable_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(p);
    // Protection works on whole pages, which is why usable_ is a multiple of the page size: the
    // first forbidden byte is then exactly base_ + usable_.
    if (mprotect(base_ + usable_, page_, PROT_NONE) != 0) std::abort();
  }
  ~GuardedBuffer() { munmap(base_, usable_ + page_); }
  // The destructor unmaps the memory, so a copy would unmap it twice. This also keeps the class
  // out of a plain vector of values; the tests hold their output buffers through pointers.
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // Blocks are positioned from the end, so that an overrun meets the guard as early as the wanted
  // alignment allows. The result stays valid until the buffer is destroyed, and a later Place()
  // may return overlapping bytes.
  uint8_t* Place(size_t bytes, int offset) {
    uint8_t* end = base_ + usable_;
    size_t slack = 0;
    if (offset != kFlush) {
      const size_t r = (16 - bytes % 16) % 16;  // (end - bytes) mod 16; end is page aligned
      // Moves the start back until its address is `offset` modulo 16. For 40 bytes at offset 3, r
      // is 8 and slack is (8 + 16 - 3) % 16 = 5, so the block starts 45 bytes before the end, and
      // -45 is 3 modulo 16. Adding 16 keeps the unsigned difference from dropping below zero.
      slack = (r + 16 - static_cast<size_t>(offset)) % 16;
    }
    return end - bytes - slack;
  }
  // Covers the whole writable area, head room included, but stops before the guard page, which
  // would fault. It also wipes the block itself, so it has to come before the call whose output is
  // checked.
  void Fill(uint8_t value) { std::memset(base_, value, usable_); }
  // Returns whether every byte outside [block, block + bytes) still holds value.
  bool UntouchedOutside(const uint8_t* block, size_t bytes, uint8_t value) const {
    // Scans the whole writable area, so a write far from the block is found as well as one next to
    // it. The content of the block itself is left to the caller's comparison.
    for (const uint8_t* p = base_; p < base_ + usable_; ++p) {
      if ((p < block || p >= block + bytes) && *p != value) return false;
    }
    return true;
  }

 private:
  size_t page_ = 0;
  size_t usable_ = 0;
  uint8_t* base_ = nullptr;
};

constexpr size_t Index(KernelSlotId id) { return static_cast<size_t>(id); }

// Holds the variant by value, since the model entries are edited copies of a table row that must
// itself stay as it is.
struct Candidate {
  std::string label;
  KernelVariant variant;
};

// The variants of slot i to check here: those this processor runs, plus the
// XOP variants' source built against the model.
std::vector<Candidate> Candidates(size_t i) {
  const KernelSlotInfo& slot = KernelSlot(i);
  std::vector<Candidate> out;
  for (size_t v = 0; v < slot.variantCount; ++v) {
    const KernelVariant& variant = slot.variants[v];
    // Running an instruction the processor lacks would end the process with an illegal-instruction
    // signal, so such variants are left out. What a run covers therefore depends on the machine it
    // runs on.
    if (KernelIsaSupported(variant.isa, cpuinfo::GetCpuFeatures())) {
      out.push_back({std::string(slot.name) + "_" + KernelIsaName(variant.isa), variant});
    }
    // Independent of the check above: a processor with XOP tests both the real variant and its
    // model build, any other processor just the model.
    if (variant.isa == KernelIsa::XOP) {
      KernelVariant model = variant;
      // Baseline counts as supported on every processor, which fits a build that needs no XOP. The
      // copy keeps the step of the XOP row, so the model is tested at the same counts as the real
      // variant.
      model.isa = KernelIsa::Baseline;
      const std::string name = slot.name;
      if (i == Index(KernelSlotId::FromInt24LE))
        model.convert = kernels::FromInt24LE_xopmodel;
      else if (i == Index(KernelSlotId::FromInt24BE))
        model.convert = kernels::FromInt24BE_xopmodel;
      else if (i == Index(KernelSlotId::Deinterleave2)) {
        model.deinterleave = kernels::Deinterleave2_xopmodel;
      } else {
        // An XOP row added for a further slot needs its own branch above; the failure recorded
        // here makes the omission visible.
        ADD_FAILURE() << "no model build for XOP variant of " << name;
      }
      out.push_back({name + "_xop(model)", model});
    }
  }
  return out;
}

// Slots without a byte order count as little-endian here. For single bytes both orders store the
// same thing.
bool IsBigEndian(const KernelSlotInfo& slot) { return slot.byteOrder == KernelByteOrder::Big; }

// Stored byte patterns for the edge values of each sample encoding.
std::vector<uint64_t> EdgeValues(const KernelSlotInfo& slot) {
  // The values are plain numbers, not yet in stored order; PutSample() lays them out for the slot.
  // Width alone decides except at four bytes, where integers and floats have different critical
  // values.
  switch (slot.sampleBytes) {
    // One list serves signed, unsigned and G.711 bytes: 0x80 is -128 as a signed sample but the
    // zero level as an unsigned one, and 0x7F and 0xFF are extremes or near-zero codes depending
    // on the encoding.
    case 1: return {0x80, 0x7F, 0x00, 0xFF, 0x01, 0x81};
    case 2: return {0x8000, 0x7FFF, 0x0000, 0xFFFF, 0x0001, 0x8001};
    case 3: return {0x7FFFFF, 0x800000, 0x000000, 0xFFFFFF, 0x000001, 0x800001};
    case 4:
      if (slot.sample == KernelSample::Float) {
        // Quiet and signalling NaNs, both infinities, the smallest subnormal, negative zero, the
        // largest finite value, the smallest normal and the largest negative subnormal. Arithmetic
        // on these could quiet a NaN or flush a subnormal, which the bitwise comparison would
        // show.
        return {0x7FC00000, 0x7F800001, 0xFFFFFFFF, 0x7F800000, 0xFF800000,
                0x00000001, 0x80000000, 0x7F7FFFFF, 0x00800000, 0x807FFFFF};
      }
      // 2^31 - 1, -2^31, 0, -1, values that round (ties to even) when made single.
      return {0x7FFFFFFF, 0x80000000, 0x00000000, 0xFFFFFFFF, 0x01000001,
              0x01000003, 0x7FFFFFC0, 0x7FFFFF7F, 0x80000001, 0x00FFFFFF};
    case 8: {
      // NaNs of both signs, one with a payload, then the infinities, the smallest positive double
      // and negative zero.
      std::vector<uint64_t> v = {0x7FF8000000000000, 0x7FF0000000000001, 0xFFF8000000000000,
                                 0x7FF80000DEADBEEF, 0x7FF0000000000000, 0xFFF0000000000000,
                                 0x0000000000000001, 0x8000000000000000};
      // Values at the limits of narrowing to single. 3.4028235677973366e38 lies halfway between
      // the largest float and 2^128 and rounds to infinity. 1 + 2^-24 is a tie that goes down to
      // 1, while 1 + 2^-23 + 2^-24 is a tie that goes up to 1 + 2^-22. 1e-45 becomes the smallest
      // subnormal, but 7e-46 is just under half of it and becomes 0.
      for (double d : {1e300, -1e300, 3.4028235677973366e38, 3.40282357e38, -3.5e38, 1.0 + 0x1p-24,
                       1.0 + 0x1p-23 + 0x1p-24, 1e-45, 7e-46, 1e-40}) {
        v.push_back(std::bit_cast<uint64_t>(d));
      }
      return v;
    }
  }
  return {};
}

// Takes bytes from the least significant up and mirrors the position for big-endian. 0x800001 in
// three big-endian bytes puts 0x01 at p[2], 0x00 at p[1] and 0x80 at p[0]. It works with shifts,
// so the result does not depend on the processor's own order.
void PutSample(uint8_t* p, uint64_t value, uint32_t bytes, bool bigEndian) {
  for (uint32_t b = 0; b < bytes; ++b) {
    const uint8_t byte = static_cast<uint8_t>(value >> (8 * b));
    p[bigEndian ? bytes - 1 - b : b] = byte;
  }
}

// Random stored samples, with the edge values at the start, at the end and
// scattered in between. Doubles are mostly ordinary values with full mantissas.
std::vector<uint8_t> MakeSamples(const KernelSlotInfo& slot, uint32_t count, std::mt19937& rng) {
  // The count is in samples, not frames: the planar tests pass channels times frames.
  std::vector<uint8_t> data(static_cast<size_t>(count) * slot.sampleBytes);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const bool be = IsBigEndian(slot);
  // Random bits make doubles whose exponents mostly lie far outside the range of single, so nearly
  // all would end as infinity or zero. Replacing the samples at even indices with values in [-4,
  // 4) exercises the rounding; the odd ones keep their random bits.
  if (slot.sampleBytes == 8) {
    std::uniform_real_distribution<double> ordinary(-4.0, 4.0);
    for (uint32_t i = 0; i < count; i += 2)
      PutSample(&data[8 * i], std::bit_cast<uint64_t>(ordinary(rng)), 8, be);
  }
  const std::vector<uint64_t> edges = EdgeValues(slot);
  // The bound e < count keeps count - 1 - e from wrapping and leaves out edges that do not fit: 16
  // doubles take the first 16 of the 18 values. In short runs the three placements overlap and
  // later ones overwrite earlier ones. That does no harm, because the reference converts the same
  // final bytes.
  for (size_t e = 0; e < edges.size() && e < count; ++e) {
    PutSample(&data[e * slot.sampleBytes], edges[e], slot.sampleBytes, be);
    PutSample(&data[(count - 1 - e) * slot.sampleBytes], edges[e], slot.sampleBytes, be);
    PutSample(&data[(rng() % count) * slot.sampleBytes], edges[e], slot.sampleBytes, be);
  }
  return data;
}

std::vector<uint32_t> Counts(uint32_t step) {
  // Multiples of the step alone, since no variant handles a remainder. The largest factor, 64, is
  // also the one the tests size their buffers by as maxCount, so raising it here means raising it
  // there.
  std::vector<uint32_t> counts;
  for (uint32_t k : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 16u, 33u, 64u}) counts.push_back(k * step);
  return counts;
}

// Source and destination offsets to try for one count: every pair for the
// shortest counts, every offset of each buffer paired with a moving partner
// for the others. kFlush puts the block against the guard page.
std::vector<std::pair<int, int>> OffsetPairs(uint32_t k) {
  std::vector<std::pair<int, int>> pairs;
  // k is the count in steps. With 17 placements per buffer, one or two steps try all 17 * 17 = 289
  // pairs; longer runs get 34, which keeps the running time bounded.
  for (int s = kFlush; s < 16; ++s) {
    if (k <= 2) {
      for (int d = kFlush; d < 16; ++d) pairs.emplace_back(s, d);
    } else {
      // The factor 5 shares no divisor with 16, so while s runs through 0..15 the partner also
      // takes each offset once: 3, 8, 13, 2 and so on.
      pairs.emplace_back(s, s == kFlush ? kFlush : (s * 5 + 3) % 16);
      // The mirror case: the destination stays against the guard page while the source offset
      // moves through all 16 values, again because 3 and 16 share no divisor.
      pairs.emplace_back(s == kFlush ? 7 : (s * 3 + 1) % 16, kFlush);
    }
  }
  return pairs;
}

TEST(ConversionVariantsTest, ConvertMatchesReferenceBitForBit) {
  // A fixed seed makes a failure repeatable on the same kind of processor. The generator is shared
  // by all candidates, so a different set of runnable variants changes the data that later ones
  // see.
  std::mt19937 rng(1234);
  for (size_t i = 0; i < kKernelSlotCount; ++i) {
    const KernelSlotInfo& slot = KernelSlot(i);
    if (slot.kind != KernelKind::Convert) continue;
    for (const Candidate& c : Candidates(i)) {
      SCOPED_TRACE(c.label);
      // Uses the variant's own step, which divides the slot's, so variants are also tested at
      // counts shorter than the table's callers pass.
      const uint32_t step = c.variant.step;
      const uint32_t maxCount = 64 * step;
      GuardedBuffer in(maxCount * slot.sampleBytes + 16), out(maxCount * 4 + 16);
      for (uint32_t count : Counts(step)) {
        SCOPED_TRACE("count " + std::to_string(count));
        const std::vector<uint8_t> samples = MakeSamples(slot, count, rng);
        std::vector<float> expected(count);
        // The reference runs once per count on ordinary vectors; the same expected floats then
        // serve all placements, since alignment must not change the result.
        slot.reference.convert(expected.data(), samples.data(), count);
        for (auto [so, dO] : OffsetPairs(count / step)) {
          uint8_t* src = in.Place(samples.size(), so);
          std::memcpy(src, samples.data(), samples.size());
          // Has to be repeated for each placement, as the previous call left its output in the
          // same memory.
          out.Fill(kCanary);
          uint8_t* dst = out.Place(count * sizeof(float), dO);
          SetCurrent(c.label, count, so, dO);
          c.variant.convert(reinterpret_cast<float*>(dst), src, count);
          // Compares bytes instead of floats: a NaN never equals itself, and 0 equals -0, so a
          // float comparison would report false differences and miss real ones.
          ASSERT_EQ(std::memcmp(dst, expected.data(), count * sizeof(float)), 0)
              << "source offset " << so << ", destination offset " << dO;
          ASSERT_TRUE(out.UntouchedOutside(dst, count * sizeof(float), kCanary))
              << "wrote outside its output";
          // The source buffer has no canary; comparing the block with the original samples is what
          // shows a write into it.
          ASSERT_EQ(std::memcmp(src, samples.data(), samples.size()), 0) << "changed its source";
        }
      }
    }
  }
}

// Stored frames straight into one buffer per channel: random samples with the
// edge values, every count, source and destination offsets, a guard page
// behind the last input byte and behind each buffer's last float.
TEST(ConversionVariantsTest, ConvertPlanarMatchesReferenceBitForBit) {
  std::mt19937 rng(77);
  for (size_t i = 0; i < kKernelSlotCount; ++i) {
    const KernelSlotInfo& slot = KernelSlot(i);
    if (slot.kind != KernelKind::ConvertPlanar) continue;
    const uint32_t n = slot.channels;
    for (const Candidate& c : Candidates(i)) {
      SCOPED_TRACE(c.label);
      const uint32_t step = c.variant.step;
      const uint32_t maxCount = 64 * step;
      GuardedBuffer in(maxCount * n * slot.sampleBytes + 16);
      std::vector<std::unique_ptr<GuardedBuffer>> outs;
      for (uint32_t k = 0; k < n; ++k) {
        // The 64 extra floats exceed the largest destination offset used below, 37. A variant that
        // ignored the offset would write into canary bytes before the block, where
        // UntouchedOutside() finds them.
        outs.push_back(std::make_unique<GuardedBuffer>(maxCount * 4 + 64 * 4));
      }
      for (uint32_t count : Counts(step)) {
        SCOPED_TRACE("count " + std::to_string(count));
        const std::vector<uint8_t> samples = MakeSamples(slot, n * count, rng);
        // Varies the offset with the count: 96 frames give 0, 32 give 37. The value 5 needs an odd
        // count, which arises just for a variant whose step is odd.
        const uint32_t destinationOffset = count % 3 == 0 ? 0 : (count % 2 ? 5 : 37);
        std::vector<std::vector<float>> expected(n, std::vector<float>(count + destinationOffset));
        std::vector<float*> expectedPtrs;
        for (auto& e : expected) expectedPtrs.push_back(e.data());
        slot.reference.planar(expectedPtrs.data(), samples.data(), count, destinationOffset);
        for (auto [so, dO] : OffsetPairs(count / step)) {
          uint8_t* src = in.Place(samples.size(), so);
          std::memcpy(src, samples.data(), samples.size());
          std::vector<uint8_t*> blocks;
          std::vector<float*> channelPtrs;
          for (uint32_t k = 0; k < n; ++k) {
            outs[k]->Fill(kCanary);
            // Shift each channel's placement so the channels differ in alignment.
            const int offset = dO == kFlush ? kFlush : static_cast<int>((dO + 4 * k) % 16);
            // Adding 4 * k gives channels 0 to 3 different alignments, after which the pattern
            // repeats. With kFlush every channel ends at its own guard page instead.
            blocks.push_back(outs[k]->Place(count * sizeof(float), offset));
            // Steps back so that element destinationOffset, the first one the variant writes, is
            // the start of the block. The head-room page keeps the earlier address inside the
            // mapping.
            channelPtrs.push_back(reinterpret_cast<float*>(blocks.back()) - destinationOffset);
          }
          SetCurrent(c.label, count, so, dO);
          c.variant.planar(channelPtrs.data(), src, count, destinationOffset);
          for (uint32_t k = 0; k < n; ++k) {
            ASSERT_EQ(std::memcmp(blocks[k], expected[k].data() + destinationOffset,
                                  count * sizeof(float)),
                      0)
                << "channel " << k << ", source offset " << so << ", destination offset " << dO;
            ASSERT_TRUE(outs[k]->UntouchedOutside(blocks[k], count * sizeof(float), kCanary))
                << "channel " << k << " written outside its range";
          }
          ASSERT_EQ(std::memcmp(src, samples.data(), samples.size()), 0) << "changed its source";
        }
      }
    }
  }
}

// The planar entries give the conversion's floats, split as the
// de-interleaving entries split them.
TEST(ConversionVariantsTest, PlanarEntriesEqualConversionThenSplit) {
  std::mt19937 rng(78);
  for (size_t i = 0; i < kKernelSlotCount; ++i) {
    const KernelSlotInfo& slot = KernelSlot(i);
    if (slot.kind != KernelKind::ConvertPlanar) continue;
    // Looks for the conversion with the same width, byte order and encoding: FromInt24BESix is
    // matched with FromInt24BE. The loop keeps the last match, which is unambiguous while the list
    // has a single conversion of each form.
    const KernelSlotInfo* convert = nullptr;
    for (size_t j = 0; j < kKernelSlotCount; ++j) {
      const KernelSlotInfo& other = KernelSlot(j);
      if (other.kind == KernelKind::Convert && other.sampleBytes == slot.sampleBytes &&
          other.byteOrder == slot.byteOrder && other.sample == slot.sample) {
        convert = &other;
      }
    }
    ASSERT_NE(convert, nullptr) << slot.name << " has no conversion of its form";
    const uint32_t n = slot.channels;
    // No multiple of any slot's step, which is allowed here because just the references run. The
    // bitwise tests of the variants carry the result over to them.
    const uint32_t count = 257;
    const std::vector<uint8_t> samples = MakeSamples(slot, n * count, rng);
    std::vector<float> interleaved(n * count);
    convert->reference.convert(interleaved.data(), samples.data(), n * count);
    std::vector<std::vector<float>> planes(n, std::vector<float>(count));
    std::vector<float*> out;
    for (auto& plane : planes) out.push_back(plane.data());
    slot.reference.planar(out.data(), samples.data(), count, 0);
    for (uint32_t f = 0; f < count; ++f) {
      for (uint32_t k = 0; k < n; ++k) {
        // Channel k of frame f is sample n * f + k of the plain run: with six channels, frame 2,
        // channel 3 is sample 15.
        ASSERT_EQ(std::bit_cast<uint32_t>(planes[k][f]),
                  std::bit_cast<uint32_t>(interleaved[n * f + k]))
            << slot.name << " frame " << f << " channel " << k;
      }
    }
  }
}

struct GroupShape {
  uint32_t channels;  // channels per frame
  uint32_t first;     // first channel of the group
};

// The frame layouts the callers split into groups: 3, 5, 7 and 12 channels,
// groups at the first channel, the last possible one and one in between.
std::vector<GroupShape> GroupShapes(uint32_t n) {
  // Frames too narrow for the group are skipped, so groups of 8 are tried in 12-channel frames
  // alone, at first channels 0, 2 and 4. Small differences can repeat a shape: 4 out of 5 gives 0,
  // 0 and 1.
  std::vector<GroupShape> shapes;
  for (uint32_t channels : {3u, 5u, 7u, 12u}) {
    if (n > channels) continue;
    for (uint32_t first : {0u, (channels - n) / 2, channels - n})
      shapes.push_back({channels, first});
  }
  return shapes;
}

TEST(ConversionVariantsTest, DeinterleaveMatchesReferenceBitForBit) {
  std::mt19937 rng(99);
  for (size_t i = 0; i < kKernelSlotCount; ++i) {
    const KernelSlotInfo& slot = KernelSlot(i);
    if (slot.kind != KernelKind::Deinterleave && slot.kind != KernelKind::DeinterleaveGroup)
      continue;
    const bool group = slot.kind == KernelKind::DeinterleaveGroup;
    const uint32_t n = slot.channels;
    // Whole-frame slots have a single layout, their own width starting at channel 0, so both kinds
    // can share the loops below.
    std::vector<GroupShape> shapes = group ? GroupShapes(n) : std::vector<GroupShape>{{n, 0}};
    for (const Candidate& c : Candidates(i)) {
      SCOPED_TRACE(c.label);
      const uint32_t step = c.variant.step;
      const uint32_t maxCount = 64 * step;
      // Sized for the widest frame in GroupShapes(), 12 floats, which also covers the 8 floats of
      // the widest whole-frame slot. A wider layout added there needs a larger factor here.
      GuardedBuffer in(static_cast<size_t>(maxCount) * 12 * 4 + 16);
      std::vector<GuardedBuffer*> outs;
      for (uint32_t k = 0; k < n; ++k) outs.push_back(new GuardedBuffer(maxCount * 4 + 64 * 4));
      for (const GroupShape& shape : shapes) {
        const uint32_t stride = 4 * shape.channels;
        SCOPED_TRACE("stride " + std::to_string(stride) + ", first channel " +
                     std::to_string(shape.first));
        for (uint32_t count : Counts(step)) {
          SCOPED_TRACE("count " + std::to_string(count));
          // The input ends with the group's last channel of the last frame.
          const size_t inBytes = 4 * shape.first + static_cast<size_t>(count - 1) * stride + 4 * n;
          // The channels after the group are missing from the last frame. Eight frames of three
          // channels with the group at channel 0 take 7 * 12 + 4 = 88 bytes, not 96, so with the
          // block flush a variant that reads the whole last frame hits the guard page. The random
          // bytes include NaN patterns, so floats must be moved without changing their bits.
          std::vector<uint8_t> frames(inBytes);
          for (auto& b : frames) b = static_cast<uint8_t>(rng());
          const uint32_t destinationOffset = count % 3 == 0 ? 0 : (count % 2 ? 5 : 37);
          std::vector<std::vector<float>> expected(n,
                                                   std::vector<float>(count + destinationOffset));
          std::vector<float*> expectedPtrs;
          for (auto& e : expected) expectedPtrs.push_back(e.data());
          // The byte vector promises no alignment for floats, so the reference reads from a copy
          // held in real floats, while the variants get the deliberately shifted one.
          std::vector<float> aligned((inBytes + 3) / 4);
          std::memcpy(aligned.data(), frames.data(), inBytes);
          const float* alignedFrames = aligned.data() + shape.first;
          if (group) {
            slot.reference.group(expectedPtrs.data(), alignedFrames, count, stride,
                                 destinationOffset);
          } else {
            slot.reference.deinterleave(expectedPtrs.data(), alignedFrames, count,
                                        destinationOffset);
          }
          for (auto [so, dO] : OffsetPairs(count / step)) {
            uint8_t* src = in.Place(inBytes, so);
            std::memcpy(src, frames.data(), inBytes);
            std::vector<uint8_t*> blocks;
            std::vector<float*> channelPtrs;
            for (uint32_t k = 0; k < n; ++k) {
              outs[k]->Fill(kCanary);
              // Shift each channel's placement so the channels differ in alignment.
              const int offset = dO == kFlush ? kFlush : static_cast<int>((dO + 4 * k) % 16);
              blocks.push_back(outs[k]->Place(count * sizeof(float), offset));
              channelPtrs.push_back(reinterpret_cast<float*>(blocks.back()) - destinationOffset);
            }
            // The offset so applies to the start of the frame; the group begins 4 * first bytes
            // later, so the pointer the variant sees may have a different alignment.
            const float* f = reinterpret_cast<const float*>(src + 4 * shape.first);
            SetCurrent(c.label + ", stride " + std::to_string(stride), count, so, dO);
            if (group) {
              c.variant.group(channelPtrs.data(), f, count, stride, destinationOffset);
            } else {
              c.variant.deinterleave(channelPtrs.data(), f, count, destinationOffset);
            }
            for (uint32_t k = 0; k < n; ++k) {
              ASSERT_EQ(std::memcmp(blocks[k], expected[k].data() + destinationOffset,
                                    count * sizeof(float)),
                        0)
                  << "channel " << k << ", source offset " << so << ", destination offset " << dO;
              ASSERT_TRUE(outs[k]->UntouchedOutside(blocks[k], count * sizeof(float), kCanary))
                  << "channel " << k << " written outside its range";
            }
          }
        }
      }
      // Allocated and freed per candidate, because the size follows from the step of the variant.
      for (GuardedBuffer* b : outs) delete b;
    }
  }
}

// Known answers, so that a wrong reference cannot hide behind agreeing variants.
struct KnownAnswer {
  // The stored bytes are in memory order, first byte first, and the expected float is given as
  // bits so that a particular NaN can be written down.
  KernelSlotId slot;
  std::vector<uint8_t> stored;  // one sample
  uint32_t expectedBits;
};

const std::vector<KnownAnswer>& KnownAnswers() {
  // Integers are divided by half their range: 0x7F as a signed byte is 127 / 128 = 0.9921875. At
  // 32 bits the largest value, 2^31 - 1, does not fit a single and rounds to 2^31, so the answer
  // is exactly 1.0.
  static const std::vector<KnownAnswer> answers = {
      {KernelSlotId::FromInt8, {0x80}, std::bit_cast<uint32_t>(-1.0f)},
      {KernelSlotId::FromInt8, {0x7F}, std::bit_cast<uint32_t>(0.9921875f)},
      {KernelSlotId::FromInt8, {0x00}, 0},
      {KernelSlotId::FromUInt8, {0x00}, std::bit_cast<uint32_t>(-1.0f)},
      {KernelSlotId::FromUInt8, {0x80}, 0},
      {KernelSlotId::FromUInt8, {0xFF}, std::bit_cast<uint32_t>(0.9921875f)},
      {KernelSlotId::FromInt16LE, {0x00, 0x80}, std::bit_cast<uint32_t>(-1.0f)},
      {KernelSlotId::FromInt16LE, {0xFF, 0x7F}, std::bit_cast<uint32_t>(32767.0f / 32768.0f)},
      {KernelSlotId::FromInt16BE, {0x80, 0x00}, std::bit_cast<uint32_t>(-1.0f)},
      {KernelSlotId::FromInt16BE, {0x7F, 0xFF}, std::bit_cast<uint32_t>(32767.0f / 32768.0f)},
      {KernelSlotId::FromInt16BE, {0x00, 0x01}, std::bit_cast<uint32_t>(0x1p-15f)},
      {KernelSlotId::FromInt24BE,
       {0x7F, 0xFF, 0xFF},
       std::bit_cast<uint32_t>(8388607.0f / 8388608.0f)},
      {KernelSlotId::FromInt24BE, {0x80, 0x00, 0x00}, std::bit_cast<uint32_t>(-1.0f)},
      {KernelSlotId::FromInt24BE, {0x00, 0x00, 0x01}, std::bit_cast<uint32_t>(0x1p-23f)},
      {KernelSlotId::FromInt24LE,
       {0xFF, 0xFF, 0x7F},
       std::bit_cast<uint32_t>(8388607.0f / 8388608.0f)},
      {KernelSlotId::FromInt24LE, {0x00, 0x00, 0x80}, std::bit_cast<uint32_t>(-1.0f)},
      {KernelSlotId::FromInt32BE, {0x7F, 0xFF, 0xFF, 0xFF}, std::bit_cast<uint32_t>(1.0f)},
      {KernelSlotId::FromInt32BE, {0x80, 0x00, 0x00, 0x00}, std::bit_cast<uint32_t>(-1.0f)},
      {KernelSlotId::FromInt32LE, {0xFF, 0xFF, 0xFF, 0x7F}, std::bit_cast<uint32_t>(1.0f)},
      {KernelSlotId::FromInt32LE, {0x00, 0x00, 0x00, 0x80}, std::bit_cast<uint32_t>(-1.0f)},
      // 2^24 + 1 lies halfway between two singles: ties to even gives 2^24.
      {KernelSlotId::FromInt32LE, {0x01, 0x00, 0x00, 0x01}, std::bit_cast<uint32_t>(0x1p-7f)},
      {KernelSlotId::FromFloat32LE,
       {0x01, 0x00, 0x80, 0x7F},
       0x7F800001},  // signalling NaN kept as is
      {KernelSlotId::FromFloat32BE, {0x7F, 0x80, 0x00, 0x01}, 0x7F800001},
      {KernelSlotId::FromFloat32BE, {0x3F, 0x80, 0x00, 0x00}, std::bit_cast<uint32_t>(1.0f)},
      {KernelSlotId::FromFloat32BE, {0xFF, 0xC0, 0x12, 0x34}, 0xFFC01234},
      {KernelSlotId::FromFloat64LE,
       {0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0x7E},
       0x7F800000},  // 1e300
      {KernelSlotId::FromFloat64LE,
       {0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0xFE},
       0xFF800000},  // -1e300
      {KernelSlotId::FromFloat64LE,
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F},
       std::bit_cast<uint32_t>(1.0f)},
      {KernelSlotId::FromFloat64BE,
       {0x7E, 0x37, 0xE4, 0x3C, 0x88, 0x00, 0x75, 0x9C},
       0x7F800000},  // 1e300
      {KernelSlotId::FromFloat64BE,
       {0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       std::bit_cast<uint32_t>(1.0f)},
      // G.711: the loudest codes of either sign and the quietest.
      {KernelSlotId::FromMuLaw, {0x00}, std::bit_cast<uint32_t>(-32124.0f / 32768.0f)},
      {KernelSlotId::FromMuLaw, {0x80}, std::bit_cast<uint32_t>(32124.0f / 32768.0f)},
      {KernelSlotId::FromMuLaw, {0xFF}, std::bit_cast<uint32_t>(0.0f)},
      {KernelSlotId::FromMuLaw, {0x7F}, std::bit_cast<uint32_t>(0.0f)},
      {KernelSlotId::FromALaw, {0xAA}, std::bit_cast<uint32_t>(32256.0f / 32768.0f)},
      {KernelSlotId::FromALaw, {0x2A}, std::bit_cast<uint32_t>(-32256.0f / 32768.0f)},
      {KernelSlotId::FromALaw, {0xD5}, std::bit_cast<uint32_t>(8.0f / 32768.0f)},
      {KernelSlotId::FromALaw, {0x55}, std::bit_cast<uint32_t>(-8.0f / 32768.0f)},
      // 1 + 2^-24 + 2^-52: just above the tie, so it rounds up.
      {KernelSlotId::FromFloat64BE,
       {0x3F, 0xF0, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01},
       std::bit_cast<uint32_t>(1.0f + 0x1p-23f)},
  };
  return answers;
}

TEST(ConversionVariantsTest, KnownAnswersThroughReferenceAndEveryVariant) {
  for (const KnownAnswer& a : KnownAnswers()) {
    const size_t i = Index(a.slot);
    const KernelSlotInfo& slot = KernelSlot(i);
    // Catches an entry with a missing or extra byte, which would otherwise shift all the samples
    // after the first.
    ASSERT_EQ(slot.sampleBytes, a.stored.size()) << slot.name;
    std::vector<Candidate> candidates = Candidates(i);
    // The reference is stored as a KernelVariant too, so it goes through the same loop and must
    // meet the same answers.
    candidates.push_back({std::string(slot.name) + "_reference", slot.reference});
    for (const Candidate& c : candidates) {
      SCOPED_TRACE(c.label);
      // The sample is repeated to fill the whole run, so the answer must appear in every vector
      // lane and not just in the first.
      const uint32_t count = 32;  // one step of every variant
      std::vector<uint8_t> stored;
      for (uint32_t k = 0; k < count; ++k)
        stored.insert(stored.end(), a.stored.begin(), a.stored.end());
      std::vector<float> out(count);
      c.variant.convert(out.data(), stored.data(), count);
      for (uint32_t k = 0; k < count; ++k)
        ASSERT_EQ(std::bit_cast<uint32_t>(out[k]), a.expectedBits) << k;
    }
  }
}

TEST(ConversionVariantsTest, Float64NaNStaysNaN) {
  // Quiet and signalling NaNs of either sign become NaNs.
  for (size_t i = 0; i < kKernelSlotCount; ++i) {
    const KernelSlotInfo& slot = KernelSlot(i);
    if (slot.kind != KernelKind::Convert || slot.sample != KernelSample::Float ||
        slot.sampleBytes != 8)
      continue;
    std::vector<Candidate> candidates = Candidates(i);
    candidates.push_back({"reference", KernelSlot(i).reference});
    // With the pattern of four repeated over 16 doubles, each NaN occurs four times. The test asks
    // just for a NaN, leaving sign and payload open; that variants agree with the reference on
    // those is checked by the bitwise test.
    const uint64_t nans[] = {0x7FF8000000000000, 0x7FF0000000000001, 0xFFF8000000000000,
                             0xFFFFFFFFFFFFFFFF};
    std::vector<uint8_t> stored(16 * 8);
    for (size_t k = 0; k < 16; ++k)
      PutSample(&stored[8 * k], nans[k % 4], 8, IsBigEndian(KernelSlot(i)));
    for (const Candidate& c : candidates) {
      SCOPED_TRACE(c.label);
      std::vector<float> out(16);
      c.variant.convert(out.data(), stored.data(), 16);
      for (float f : out) EXPECT_TRUE(std::isnan(f));
    }
  }
}

TEST(ConversionVariantsTest, GroupOneTakesThirdChannelOfThreeChannelFrames) {
  // Frames of 3 channels (stride 12), pointer advanced by two floats.
  const uint32_t frames = 8;
  // Each value encodes its origin as 100 * channel + frame, so a wrong channel or frame shows in
  // the number: the third channel holds 200 to 207.
  std::vector<float> interleaved(3 * frames);
  for (uint32_t i = 0; i < frames; ++i) {
    for (uint32_t ch = 0; ch < 3; ++ch) interleaved[3 * i + ch] = static_cast<float>(100 * ch + i);
  }
  const size_t s = Index(KernelSlotId::DeinterleaveGroup1);
  std::vector<Candidate> candidates = Candidates(s);
  candidates.push_back({"reference", KernelSlot(s).reference});
  for (const Candidate& c : candidates) {
    SCOPED_TRACE(c.label);
    // The two leading elements stand before the destination offset and must keep their -1.
    std::vector<float> out(frames + 2, -1.0f);
    float* channels[] = {out.data()};
    // The stride is 12 bytes while the pointer moves by floats. The last frame is read at index 2
    // + 7 * 3 = 23, the final element of the input, so reading further would leave the vector.
    c.variant.group(channels, interleaved.data() + 2, frames, 12, 2);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], -1.0f);
    for (uint32_t i = 0; i < frames; ++i) EXPECT_EQ(out[2 + i], static_cast<float>(200 + i)) << i;
  }
}

TEST(ConversionKernelTableTest, EverySlotBindsTheVariantItsOrderPrescribes) {
  // Runs every slot through the table once and checks the binding; the
  // process may already have bound some slots, which must agree as well.
  const CpuFeatures& features = cpuinfo::GetCpuFeatures();
  // Large enough for one step of any slot that reads stored bytes; the largest need is
  // FromFloat32BEStereo's, 32 frames of 8 bytes, exactly 256. A slot with a larger step or frame
  // needs more.
  std::vector<uint8_t> bytes(32 * 8, 0x11);
  std::vector<float> frames(32 * 8, 0.5f);
  std::vector<std::vector<float>> outs(8, std::vector<float>(64));
  float* ch[8];
  for (int k = 0; k < 8; ++k) ch[k] = outs[k].data();
  std::vector<float> dst(32);
  for (size_t i = 0; i < kKernelSlotCount; ++i) {
    // One step of each slot; group entries take 8-channel frames (stride 32).
    KernelCall call;
    call.destination = dst.data();
    call.source = bytes.data();
    call.channelBuffers = ch;
    call.frames = frames.data();
    call.count = KernelSlot(i).step;
    call.frameStrideBytes = 32;
    // Goes through the table, so a slot still holding its selector is bound by this call, while
    // one bound earlier runs its variant directly.
    CallKernelSlot(i, call);
  }
  for (size_t i = 0; i < kKernelSlotCount; ++i) {
    const KernelSlotInfo& slot = KernelSlot(i);
    SCOPED_TRACE(slot.name);
    // Repeats the choice from the processor's features independently of what the selector stored.
    // Single-variant slots, whose selector does not look at the features, agree too, because
    // ChooseKernelVariant() falls back to the last row.
    const KernelVariant& want = ChooseKernelVariant(slot, features);
    const void* wantAddress = KernelVariantAddress(want);
    EXPECT_EQ(BoundKernelAddress(i), wantAddress) << "wanted " << KernelIsaName(want.isa);
    // Shows that the selector has replaced itself; otherwise later calls would keep repeating the
    // choice.
    EXPECT_NE(BoundKernelAddress(i), KernelSelectorAddress(i));
    // The order of the rows: no variant chosen over an earlier runnable one,
    // and a baseline always last.
    EXPECT_EQ(slot.variants[slot.variantCount - 1].isa, KernelIsa::Baseline);
  }
}

TEST(ConversionKernelTableTest, ChoiceFollowsEachRowsOrder) {
  // The selector's decision for the processor levels the emulated dispatch
  // test runs, plus XOP and AVX reported without OS support for YMM state.
  CpuFeatures sse2{}, ssse3{true}, sse41{true, true}, avx{true, true, true},
      avx2{true, true, true, true};
  // The flags are positional: this one has AVX and XOP without AVX2, the next has all five. The
  // pair shows where XOP stands in a slot's order relative to AVX2.
  CpuFeatures xop{true, true, true, false, true};
  CpuFeatures avx2xop{true, true, true, true, true};
  // One expected instruction set per processor level, in the order of the feature sets above.
  struct Row {
    const char* slot;
    const char *sse2, *ssse3, *sse41, *avx, *avx2, *xop, *avx2xop;
  };
  // A slot with no variant for a level falls back to the next one it has: FromInt24LE stays at
  // ssse3 on an SSE4.1 processor. With both AVX2 and XOP present, the two interleaved 24-bit
  // conversions and Deinterleave2 take xop, since that row comes first for them.
  const Row rows[] = {
      {"FromInt8", "baseline", "baseline", "sse4.1", "avx", "avx2", "avx", "avx2"},
      {"FromUInt8", "baseline", "baseline", "sse4.1", "avx", "avx2", "avx", "avx2"},
      {"FromInt16LE", "baseline", "baseline", "sse4.1", "avx", "avx2", "avx", "avx2"},
      {"FromInt24LE", "baseline", "ssse3", "ssse3", "avx", "avx2", "xop", "xop"},
      {"FromInt32LE", "baseline", "baseline", "baseline", "avx", "avx", "avx", "avx"},
      {"FromFloat32LE", "baseline", "baseline", "baseline", "avx", "avx", "avx", "avx"},
      {"FromFloat64LE", "baseline", "baseline", "baseline", "avx", "avx", "avx", "avx"},
      {"FromInt16BE", "baseline", "ssse3", "sse4.1", "sse4.1", "avx2", "sse4.1", "avx2"},
      {"FromInt24BE", "baseline", "ssse3", "ssse3", "avx", "avx2", "xop", "xop"},
      {"FromInt32BE", "baseline", "ssse3", "ssse3", "avx", "avx2", "avx", "avx2"},
      {"FromFloat32BE", "baseline", "ssse3", "ssse3", "ssse3", "avx2", "ssse3", "avx2"},
      {"Deinterleave1", "baseline", "baseline", "baseline", "avx", "avx", "avx", "avx"},
      {"DeinterleaveGroup1", "baseline", "baseline", "sse4.1", "sse4.1", "sse4.1", "sse4.1",
       "sse4.1"},
      {"Deinterleave2", "baseline", "baseline", "baseline", "baseline", "avx2", "xop", "xop"},
      {"DeinterleaveGroup2", "baseline", "baseline", "baseline", "baseline", "baseline", "baseline",
       "baseline"},
      {"Deinterleave4", "baseline", "baseline", "baseline", "avx", "avx", "avx", "avx"},
      {"DeinterleaveGroup4", "baseline", "baseline", "baseline", "baseline", "baseline", "baseline",
       "baseline"},
      {"Deinterleave6", "baseline", "baseline", "baseline", "avx", "avx", "avx", "avx"},
      {"Deinterleave8", "baseline", "baseline", "baseline", "avx", "avx", "avx", "avx"},
      {"DeinterleaveGroup8", "baseline", "baseline", "baseline", "avx", "avx", "avx", "avx"},
      {"FromFloat64BE", "baseline", "ssse3", "ssse3", "ssse3", "avx2", "ssse3", "avx2"},
      {"FromMuLaw", "baseline", "baseline", "baseline", "baseline", "avx2", "baseline", "avx2"},
      {"FromALaw", "baseline", "baseline", "baseline", "baseline", "avx2", "baseline", "avx2"},
      {"FromInt16BEStereo", "baseline", "baseline", "baseline", "baseline", "avx2", "baseline",
       "avx2"},
      {"FromInt24BESix", "baseline", "baseline", "baseline", "baseline", "avx2", "baseline",
       "avx2"},
      {"FromFloat32BEStereo", "baseline", "ssse3", "ssse3", "ssse3", "avx2", "ssse3", "avx2"},
  };
  // Must hold before rows[i] is read below; a slot added to the list needs a row here, at the same
  // position.
  ASSERT_EQ(std::size(rows), kKernelSlotCount);
  for (size_t i = 0; i < kKernelSlotCount; ++i) {
    const KernelSlotInfo& slot = KernelSlot(i);
    const Row& r = rows[i];
    ASSERT_STREQ(slot.name, r.slot);
    SCOPED_TRACE(slot.name);
    // Just the decision is tested and no kernel is called, so levels the current processor lacks
    // can be checked as well.
    EXPECT_STREQ(KernelIsaName(ChooseKernelVariant(slot, sse2).isa), r.sse2);
    EXPECT_STREQ(KernelIsaName(ChooseKernelVariant(slot, ssse3).isa), r.ssse3);
    EXPECT_STREQ(KernelIsaName(ChooseKernelVariant(slot, sse41).isa), r.sse41);
    EXPECT_STREQ(KernelIsaName(ChooseKernelVariant(slot, avx).isa), r.avx);
    EXPECT_STREQ(KernelIsaName(ChooseKernelVariant(slot, avx2).isa), r.avx2);
    EXPECT_STREQ(KernelIsaName(ChooseKernelVariant(slot, xop).isa), r.xop);
    EXPECT_STREQ(KernelIsaName(ChooseKernelVariant(slot, avx2xop).isa), r.avx2xop);
  }
  // AVX reported by CPUID but YMM state not saved: none of the VEX variants.
  const CpuFeatures noYmm = cpuinfo::DecodeCpuFeatures(
      {13, (1u << 9) | (1u << 19) | (1u << 27) | (1u << 28), 1u << 5, 0x8000001e, 1u << 11, 0x3});
  for (size_t i = 0; i < kKernelSlotCount; ++i) {
    const KernelIsa isa = ChooseKernelVariant(KernelSlot(i), noYmm).isa;
    // AVX, AVX2 and XOP instructions fault unless the operating system has enabled the wider
    // register state, so the CPUID bits alone are not enough. Which of the remaining variants a
    // slot takes is left open here.
    EXPECT_TRUE(isa != KernelIsa::AVX && isa != KernelIsa::AVX2 && isa != KernelIsa::XOP)
        << KernelSlot(i).name;
  }
}

// The permutation model against VPPERM's documented semantics.
TEST(XopModelTest, PermutationFollowsTheInstructionsDefinition) {
  // The values make each result byte name its source: 0x00 to 0x0F come from a, 0x10 to 0x1F from
  // b.
  uint8_t a[16], b[16];
  for (int i = 0; i < 16; ++i) {
    a[i] = static_cast<uint8_t>(i);
    b[i] = static_cast<uint8_t>(0x10 + i);
  }
  a[5] = 0x85;  // sign bit set
  a[6] = 0x12;  // 0001 0010, reversed 0100 1000
  b[7] = 0x01;  // reversed 0x80
  struct Case {
    uint8_t selector;
    uint8_t expected;
  };
  // The low five bits of a selector pick one of the 32 bytes, a first and then b; the top three
  // bits pick the operation. 0x66 takes a[6] = 0x12, reverses it to 0x48 and complements that to
  // 0xB7. 0xC5 spreads the set sign bit of a[5] = 0x85 to 0xFF.
  const Case cases[] = {
      {0x00, 0x00}, {0x0F, 0x0F}, {0x10, 0x10},
      {0x1F, 0x1F}, {0x06, 0x12}, {0x17, 0x01},  // plain bytes
      {0x26, 0xED}, {0x37, 0xFE},                // complement
      {0x46, 0x48}, {0x57, 0x80},                // bits reversed
      {0x66, 0xB7}, {0x77, 0x7F},                // reversed, complemented
      {0x80, 0x00}, {0x9F, 0x00},                // zero
      {0xA0, 0xFF}, {0xBF, 0xFF},                // all ones
      {0xC5, 0xFF}, {0xC6, 0x00},                // sign replicated
      {0xE5, 0x00}, {0xE6, 0xFF},                // sign complemented
  };
  for (const Case& c : cases) {
    uint8_t selector[16], result[16];
    std::memset(selector, c.selector, 16);
    xop_model::PermBytes(a, b, selector, result);
    for (int i = 0; i < 16; ++i) {
      ASSERT_EQ(result[i], c.expected) << "selector 0x" << std::hex << int{c.selector};
    }
  }
  // Every lane uses its own selector byte.
  uint8_t selector[16], result[16];
  // Gives 31, 29 and so on down to 1, so lanes 0 to 7 read from b and lanes 8 to 15 from a. All
  // values are below 32, which leaves the operation bits at zero, a plain copy.
  for (int i = 0; i < 16; ++i) selector[i] = static_cast<uint8_t>(31 - 2 * i);
  xop_model::PermBytes(a, b, selector, result);
  for (int i = 0; i < 16; ++i) {
    const int index = 31 - 2 * i;
    EXPECT_EQ(result[i], index < 16 ? a[index] : b[index - 16]) << i;
  }
}

TEST(XopModelTest, ModelMatchesTheInstructionWhereItRuns) {
  // The comparison executes a real XOP instruction, which other processors reject. There the test
  // above, built on the definition, is what supports the model.
  if (!cpuinfo::GetCpuFeatures().xop) GTEST_SKIP() << "this processor does not execute XOP";
  std::mt19937 rng(7);
  // Fully random selectors give 160000 selector bytes over the 256 possible values, covering the
  // operations and source positions many times. Agreement here is what lets the model candidates
  // stand in for the real XOP variants elsewhere.
  for (int round = 0; round < 10000; ++round) {
    uint8_t a[16], b[16], s[16], model[16], real[16];
    for (int i = 0; i < 16; ++i) {
      a[i] = static_cast<uint8_t>(rng());
      b[i] = static_cast<uint8_t>(rng());
      s[i] = static_cast<uint8_t>(rng());
    }
    xop_model::PermBytes(a, b, s, model);
    kernels::PermXopForTest(a, b, s, real);
    ASSERT_EQ(std::memcmp(model, real, 16), 0);
  }
}

}  // namespace
}  // namespace Sonolith
