#include "decoder/ima4_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "decoder/ima4_seek.h"

namespace Sonolith::decoder {
namespace {

constexpr int kSteps = 89;

constexpr std::array<int, kSteps> kStepSizes = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr std::array<int, 16> kStepChanges = {-1, -1, -1, -1, 2, 4, 6, 8,
                                              -1, -1, -1, -1, 2, 4, 6, 8};

// One entry per (step index, code): the signed difference the code adds to
// the predictor in the high bits, and the table row of the next step index
// (step index * 16) in the low 11 bits, so that one load serves a sample.
constexpr int kRowBits = 11;

struct StepTable {
  std::array<int32_t, kSteps * 16> entries;
  StepTable() {
    for (int step = 0; step < kSteps; ++step) {
      for (int code = 0; code < 16; ++code) {
        int size = kStepSizes[step];
        int diff = size >> 3;
        if (code & 4) diff += size;
        if (code & 2) diff += size >> 1;
        if (code & 1) diff += size >> 2;
        if (code & 8) diff = -diff;
        int next = std::clamp(step + kStepChanges[code], 0, kSteps - 1);
        entries[step * 16 + code] =
            static_cast<int32_t>(static_cast<uint32_t>(diff) << kRowBits) | (next * 16);
      }
    }
  }
};

const int32_t* Entries() {
  static const StepTable table;
  return table.entries.data();
}

constexpr float kScale = 1.0f / 32768.0f;

inline int32_t Advance(const int32_t* entries, int32_t& row, int32_t predictor, unsigned code) {
  int32_t entry = entries[row + static_cast<int32_t>(code)];
  row = entry & ((1 << kRowBits) - 1);
  return std::clamp(predictor + (entry >> kRowBits), -32768, 32767);
}

// Takes a block's header into state the way FFmpeg does: the header's
// predictor replaces the carried one only when the step index differs or the
// two predictors are more than 127 apart. Returns false when the step index
// is out of range.
inline bool TakeHeader(const uint8_t* block, Ima4ChannelState& state) {
  const Ima4ChannelState header = Ima4Header(block);
  if (state.stepIndex != header.stepIndex || std::abs(header.predictor - state.predictor) > 0x7F)
    state = header;
  return state.stepIndex <= kSteps - 1;
}

// Decodes the 64 codes of one block from state into to.
inline void DecodeBlock(const int32_t* entries, const uint8_t* codes, Ima4ChannelState& state,
                        float* to) {
  int32_t row = state.stepIndex * 16;
  int32_t predictor = state.predictor;
  for (int i = 0; i < 32; ++i) {
    unsigned byte = codes[i];
    predictor = Advance(entries, row, predictor, byte & 0x0F);
    to[2 * i] = static_cast<float>(predictor) * kScale;
    predictor = Advance(entries, row, predictor, byte >> 4);
    to[2 * i + 1] = static_cast<float>(predictor) * kScale;
  }
  state.predictor = predictor;
  state.stepIndex = row / 16;
}

// Two blocks side by side: their chains are independent, so the processor
// overlaps them.
inline void DecodeTwoBlocks(const int32_t* entries, const uint8_t* codesA, const uint8_t* codesB,
                            Ima4ChannelState& a, Ima4ChannelState& b, float* toA, float* toB) {
  int32_t rowA = a.stepIndex * 16, rowB = b.stepIndex * 16;
  int32_t predA = a.predictor, predB = b.predictor;
  for (int i = 0; i < 32; ++i) {
    unsigned byteA = codesA[i], byteB = codesB[i];
    predA = Advance(entries, rowA, predA, byteA & 0x0F);
    predB = Advance(entries, rowB, predB, byteB & 0x0F);
    toA[2 * i] = static_cast<float>(predA) * kScale;
    toB[2 * i] = static_cast<float>(predB) * kScale;
    predA = Advance(entries, rowA, predA, byteA >> 4);
    predB = Advance(entries, rowB, predB, byteB >> 4);
    toA[2 * i + 1] = static_cast<float>(predA) * kScale;
    toB[2 * i + 1] = static_cast<float>(predB) * kScale;
  }
  a.predictor = predA;
  a.stepIndex = rowA / 16;
  b.predictor = predB;
  b.stepIndex = rowB / 16;
}

}  // namespace

bool TakeIma4Header(const uint8_t* block, Ima4ChannelState& state) {
  return TakeHeader(block, state);
}

void AdvanceIma4Pair(const uint8_t* codes, int32_t& stepIndex, int32_t& low, int32_t& high) {
  const int32_t* entries = Entries();
  int32_t row = stepIndex * 16;
  auto step = [&](unsigned code) {
    const int32_t entry = entries[row + static_cast<int32_t>(code)];
    const int32_t diff = entry >> kRowBits;
    row = entry & ((1 << kRowBits) - 1);
    low = std::clamp(low + diff, -32768, 32767);
    high = std::clamp(high + diff, -32768, 32767);
  };
  for (int i = 0; i < 32; ++i) {
    step(codes[i] & 0x0Fu);
    step(codes[i] >> 4);
  }
  stepIndex = row / 16;
}

// 1 when the state carried into a block does not round down to the block's
// header (the writer's rule), else 0.
inline int64_t OffHeader(const uint8_t* block, const Ima4ChannelState& carried) {
  const Ima4ChannelState header = Ima4Header(block);
  return header.stepIndex != carried.stepIndex || header.predictor != (carried.predictor & ~0x7F)
             ? 1
             : 0;
}

// Whether the 64 codes of a block leave a state at step index 0 as it is:
// each has no magnitude (0 or 8), which at the smallest step adds nothing
// and keeps the step index at 0. Silence is coded so.
inline bool CodesKeepTheSmallestStep(const uint8_t* codes) {
  uint64_t any = 0;
  for (int i = 0; i < 32; i += 8) {
    uint64_t word;
    std::memcpy(&word, codes + i, sizeof word);
    any |= word;
  }
  return (any & 0x7777777777777777u) == 0;
}

// Runs one block's codes through state alone, writing no samples.
inline void AdvanceBlock(const int32_t* entries, const uint8_t* codes, Ima4ChannelState& state) {
  if (state.stepIndex == 0 && CodesKeepTheSmallestStep(codes)) return;
  int32_t row = state.stepIndex * 16;
  int32_t predictor = state.predictor;
  for (int i = 0; i < 32; ++i) {
    const unsigned byte = codes[i];
    predictor = Advance(entries, row, predictor, byte & 0x0F);
    predictor = Advance(entries, row, predictor, byte >> 4);
  }
  state.predictor = predictor;
  state.stepIndex = row / 16;
}

void AdvanceIma4Groups(const uint8_t* in, int64_t groups, int channels, Ima4ChannelState* states,
                       int64_t* offHeaders) {
  const int32_t* entries = Entries();
  int64_t off = 0;
  for (int64_t g = 0; g < groups; ++g) {
    for (int c = 0; c < channels; ++c, in += kIma4BlockBytes) {
      if (offHeaders) off += OffHeader(in, states[c]);
      if (!TakeHeader(in, states[c])) {
        // An undecodable group: the later channels keep their states.
        in += static_cast<int64_t>(channels - c) * kIma4BlockBytes;
        break;
      }
      AdvanceBlock(entries, in + 2, states[c]);
    }
  }
  if (offHeaders) *offHeaders += off;
}

int64_t DecodeIma4Groups(const uint8_t* in, int64_t groups, int channels, Ima4ChannelState* states,
                         float* const* out, int64_t at, int64_t* offHeaders) {
  const int32_t* entries = Entries();
  int64_t off = 0;
  const int64_t groupBytes = int64_t{kIma4BlockBytes} * channels;
  float scratch[2][kIma4BlockFrames];
  int64_t damaged = 0;
  for (int64_t g = 0; g < groups; ++g, in += groupBytes) {
    const int64_t offset = at + g * kIma4BlockFrames;
    auto target = [&](int c, int slot) { return out[c] ? out[c] + offset : scratch[slot]; };
    if (channels == 2) {
      // The usual case: both headers good, both blocks decoded together.
      Ima4ChannelState left = states[0], right = states[1];
      if (TakeHeader(in, left) && TakeHeader(in + kIma4BlockBytes, right)) {
        if (offHeaders)
          off += OffHeader(in, states[0]) + OffHeader(in + kIma4BlockBytes, states[1]);
        DecodeTwoBlocks(entries, in + 2, in + kIma4BlockBytes + 2, left, right, target(0, 0),
                        target(1, 1));
        states[0] = left;
        states[1] = right;
        continue;
      }
    }
    int c = 0;
    for (; c < channels; ++c) {
      const uint8_t* block = in + c * kIma4BlockBytes;
      if (offHeaders) off += OffHeader(block, states[c]);
      if (!TakeHeader(block, states[c])) break;
      DecodeBlock(entries, block + 2, states[c], target(c, 0));
    }
    if (c < channels) {
      ++damaged;
      for (int k = 0; k < channels; ++k) {
        if (out[k]) std::fill(out[k] + offset, out[k] + offset + kIma4BlockFrames, 0.0f);
      }
    }
  }
  if (offHeaders) *offHeaders += off;
  return damaged;
}

namespace {

class Ima4Decoder final : public PacketDecoder {
 public:
  explicit Ima4Decoder(int channels)
      : channels_(channels), states_(static_cast<size_t>(channels)) {}
  int64_t unitBytes() const override { return int64_t{kIma4BlockBytes} * channels_; }
  int64_t unitFrames() const override { return kIma4BlockFrames; }
  bool independentUnits() const override { return false; }
  // The carried predictor never settles: the state is handed out instead.
  int64_t preRollUnits() const override { return 0; }
  void Reset() override { std::fill(states_.begin(), states_.end(), Ima4ChannelState{}); }
  bool SaveState(DecoderState& state) const override {
    state.words.resize(states_.size() * 2);
    for (size_t c = 0; c < states_.size(); ++c) {
      state.words[2 * c] = states_[c].predictor;
      state.words[2 * c + 1] = states_[c].stepIndex;
    }
    return true;
  }
  bool RestoreState(const DecoderState& state) override {
    if (state.words.size() != states_.size() * 2) return false;
    for (size_t c = 0; c < states_.size(); ++c) {
      const int32_t predictor = state.words[2 * c];
      const int32_t stepIndex = state.words[2 * c + 1];
      // A step index past 88 is what a damaged header leaves; the next
      // header replaces it.
      if (predictor < -32768 || predictor > 32767 || stepIndex < 0 || stepIndex > 127) return false;
    }
    for (size_t c = 0; c < states_.size(); ++c)
      states_[c] = {state.words[2 * c], state.words[2 * c + 1]};
    return true;
  }
  bool Decode(const uint8_t* data, int64_t units, float* const* out) override {
    // A group with a block whose step index lies past the table is silence
    // in place (FFmpeg's decoder drops it); the groups after it decode as
    // FFmpeg's decoder goes on, so a damaged group costs only its own frames.
    if (std::all_of(out, out + channels_, [](float* channel) { return channel == nullptr; })) {
      AdvanceIma4Groups(data, units, channels_, states_.data(), &offHeaders_);
    } else {
      DecodeIma4Groups(data, units, channels_, states_.data(), out, 0, &offHeaders_);
    }
    return true;
  }
  int64_t unitsOffTheirHeaders() const override { return offHeaders_; }
  std::unique_ptr<StateFinder> MakeStateFinder() const override {
    return MakeIma4StateFinder(channels_);
  }

 private:
  int channels_;
  std::vector<Ima4ChannelState> states_;
  int64_t offHeaders_ = 0;
};

}  // namespace

std::unique_ptr<PacketDecoder> MakeIma4Decoder(int channels) {
  if (channels < 1) return nullptr;
  return std::make_unique<Ima4Decoder>(channels);
}

std::unique_ptr<PacketDecoder> MakeIma4PacketDecoder(const StreamFormat& format) {
  return MakeIma4Decoder(format.channels);
}

}  // namespace Sonolith::decoder
