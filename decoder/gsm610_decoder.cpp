#include "decoder/gsm610_decoder.h"

#include <algorithm>
#include <cstring>

namespace Sonolith::decoder {
namespace {

// The fixed-point product of two Q15 numbers, rounded: (a * b + 2^14) >> 15.
// The product wraps around in 32 bits like the reference's int arithmetic
// (the lattice memory can grow past 16 bits on damaged data).
inline int32_t MultRound(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b) + (1u << 14)) >>
         15;
}

inline int32_t Wrap32Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t Wrap32Sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The low 16 bits of value as a signed sample.
inline int16_t Wrap16(int32_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }

inline int32_t Clip16(int32_t value) { return std::clamp(value, -32768, 32767); }

// Log area ratio decoding: the bits of each coded ratio, and the standard's
// offset (MIC), intercept (B) and inverse slope (1/A in Q15) per ratio.
constexpr std::array<int, 8> kLarBits = {6, 6, 5, 5, 4, 4, 3, 3};
constexpr std::array<int32_t, 8> kLarMin = {-32, -32, -16, -16, -8, -8, -4, -4};
constexpr std::array<int32_t, 8> kLarB = {0, 0, 2048, -2560, 94, -1792, -341, -1144};
constexpr std::array<int32_t, 8> kLarInverseA = {13107, 13107, 13107, 13107,
                                                 19223, 17476, 31454, 29708};

// The long-term predictor's gains (Q15), by 2-bit code.
constexpr std::array<int32_t, 4> kLtpGain = {3277, 11469, 21299, 32767};

// The normalised mantissas of the block maximum (Q15), by 3-bit mantissa.
constexpr std::array<int32_t, 8> kMantissaFactor = {18431, 20479, 22527, 24575,
                                                    26623, 28671, 30719, 32767};

// The dequantised value of every 3-bit pulse for every 6-bit block maximum:
// the maximum splits into exponent and mantissa, the pulse (an odd level
// from -7 to 7 in Q12) is scaled by the mantissa, rounded and shifted down
// by the exponent.
struct PulseTable {
  std::array<std::array<int16_t, 8>, 64> values{};
  PulseTable() {
    for (int xmax = 0; xmax < 64; ++xmax) {
      int exponent = xmax > 15 ? (xmax >> 3) - 1 : 0;
      int mantissa = xmax - (exponent << 3);
      if (mantissa == 0) {
        exponent = -4;
        mantissa = 7;
      } else {
        while (mantissa <= 7) {
          mantissa = mantissa << 1 | 1;
          --exponent;
        }
        mantissa -= 8;
      }
      const int shift = 6 - exponent;
      const int32_t rounding = shift > 0 ? 1 << (shift - 1) : 0;
      for (int code = 0; code < 8; ++code) {
        int32_t level = ((code << 1) - 7) * 4096;
        int32_t scaled =
            MultRound(kMantissaFactor[static_cast<size_t>(mantissa)], level) + rounding;
        values[static_cast<size_t>(xmax)][static_cast<size_t>(code)] =
            static_cast<int16_t>(scaled >> shift);
      }
    }
  }
};

const PulseTable& Pulses() {
  static const PulseTable table;
  return table;
}

// Reads a frame's fields, most significant bit first.
class BitReader {
 public:
  explicit BitReader(const uint8_t* data) : data_(data) {}
  uint32_t Take(int bits) {
    while (held_ < bits) {
      word_ = word_ << 8 | *data_++;
      held_ += 8;
    }
    held_ -= bits;
    return static_cast<uint32_t>(word_ >> held_) & ((1u << bits) - 1);
  }

 private:
  const uint8_t* data_;
  uint64_t word_ = 0;
  int held_ = 0;
};

// A log area ratio to its reflection coefficient (Q15), by the standard's
// piecewise-linear approximation of the inverse.
inline int32_t ReflectionOf(int32_t lar) {
  int32_t magnitude = lar < 0 ? -lar : lar;
  if (magnitude < 11059) {
    magnitude <<= 1;
  } else if (magnitude < 20070) {
    magnitude += 11059;
  } else {
    magnitude = (magnitude >> 2) + 26112;
  }
  return lar < 0 ? -magnitude : magnitude;
}

// Runs count residual samples through the lattice with the coefficients r,
// then through de-emphasis (its last output in memory), upscaling by two and
// truncation to 13 bits, and writes the samples as floats. Stage i takes the memory v[i] out of
// the running value and leaves v[i] plus r[i] times the new value as the
// next sample's v[i + 1]; what the last stage would leave is never read. The
// memory is held in locals so that the stages of consecutive samples overlap,
// and the de-emphasis of one sample runs beside the lattice of the next.
inline void Synthesize(const int16_t* residual, int count, const int32_t* r, int32_t* v,
                       int32_t& memory, float* to) {
  int32_t emphasis = memory;
  int32_t v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3], v4 = v[4], v5 = v[5], v6 = v[6], v7 = v[7];
  for (int k = 0; k < count; ++k) {
    int32_t value = residual[k];
    value = Wrap32Sub(value, MultRound(r[7], v7));
    value = Wrap32Sub(value, MultRound(r[6], v6));
    v7 = Wrap32Add(v6, MultRound(r[6], value));
    value = Wrap32Sub(value, MultRound(r[5], v5));
    v6 = Wrap32Add(v5, MultRound(r[5], value));
    value = Wrap32Sub(value, MultRound(r[4], v4));
    v5 = Wrap32Add(v4, MultRound(r[4], value));
    value = Wrap32Sub(value, MultRound(r[3], v3));
    v4 = Wrap32Add(v3, MultRound(r[3], value));
    value = Wrap32Sub(value, MultRound(r[2], v2));
    v3 = Wrap32Add(v2, MultRound(r[2], value));
    value = Wrap32Sub(value, MultRound(r[1], v1));
    v2 = Wrap32Add(v1, MultRound(r[1], value));
    value = Wrap32Sub(value, MultRound(r[0], v0));
    v1 = Wrap32Add(v0, MultRound(r[0], value));
    v0 = value;
    emphasis = Clip16(Wrap16(value) + MultRound(emphasis, 28180));
    to[k] = static_cast<float>(Clip16(emphasis * 2) & ~7) * 0x1p-15f;
  }
  memory = emphasis;
  v[0] = v0, v[1] = v1, v[2] = v2, v[3] = v3, v[4] = v4, v[5] = v5, v[6] = v6, v[7] = v7;
}

void DecodeFrame(const uint8_t* frame, Gsm610State& state, float* samples) {
  BitReader bits(frame);
  bits.Take(4);  // the signature nibble, 0xD in well-formed frames; not checked

  int32_t lar[8];
  for (size_t i = 0; i < 8; ++i) {
    int32_t coded = static_cast<int32_t>(bits.Take(kLarBits[i]));
    int32_t centred = ((coded + kLarMin[i]) << 10) - 2 * kLarB[i];
    lar[i] = MultRound(kLarInverseA[i], centred) * 2;
  }

  // The residual of this frame behind the 120 samples of history.
  int16_t residual[120 + kGsm610FrameSamples];
  std::memcpy(residual, state.history.data(), sizeof(state.history));
  const PulseTable& pulses = Pulses();
  for (int sub = 0; sub < 4; ++sub) {
    const int lag = std::clamp(static_cast<int>(bits.Take(7)), 40, 120);
    const int32_t gain = kLtpGain[bits.Take(2)];
    const int grid = static_cast<int>(bits.Take(2));
    const std::array<int16_t, 8>& levels = pulses.values[bits.Take(6)];
    int16_t* to = residual + 120 + 40 * sub;
    for (int k = 0; k < 40; ++k) to[k] = static_cast<int16_t>(MultRound(gain, to[k - lag]));
    for (int i = 0; i < 13; ++i) {
      int16_t& sample = to[grid + 3 * i];
      sample = Wrap16(sample + levels[bits.Take(3)]);
    }
  }
  std::memcpy(state.history.data(), residual + kGsm610FrameSamples, sizeof(state.history));

  // Short-term synthesis and postprocessing: the coefficients move from the
  // previous frame's ratios to this frame's over the first 40 samples.
  const int32_t* previous = state.previousLar.data();
  const int16_t* in = residual + 120;
  int32_t* v = state.lattice.data();
  int32_t r[8];
  for (int i = 0; i < 8; ++i)
    r[i] = ReflectionOf((previous[i] >> 2) + (previous[i] >> 1) + (lar[i] >> 2));
  Synthesize(in, 13, r, v, state.deemphasis, samples);
  for (int i = 0; i < 8; ++i) r[i] = ReflectionOf((previous[i] >> 1) + (lar[i] >> 1));
  Synthesize(in + 13, 14, r, v, state.deemphasis, samples + 13);
  for (int i = 0; i < 8; ++i)
    r[i] = ReflectionOf((previous[i] >> 2) + (lar[i] >> 1) + (lar[i] >> 2));
  Synthesize(in + 27, 13, r, v, state.deemphasis, samples + 27);
  for (int i = 0; i < 8; ++i) r[i] = ReflectionOf(lar[i]);
  Synthesize(in + 40, kGsm610FrameSamples - 40, r, v, state.deemphasis, samples + 40);
  std::copy(lar, lar + 8, state.previousLar.begin());
}

}  // namespace

void DecodeGsm610Frames(const uint8_t* in, int64_t frames, Gsm610State& state, float* out) {
  float scratch[kGsm610FrameSamples];
  for (int64_t f = 0; f < frames; ++f, in += kGsm610FrameBytes) {
    DecodeFrame(in, state, out ? out + f * kGsm610FrameSamples : scratch);
  }
}

namespace {

class Gsm610Decoder final : public PacketDecoder {
 public:
  int64_t unitBytes() const override { return kGsm610FrameBytes; }
  int64_t unitFrames() const override { return kGsm610FrameSamples; }
  bool independentUnits() const override { return false; }
  // The filters never settle onto a straight decode: the state is handed
  // out instead.
  int64_t preRollUnits() const override { return 0; }
  void Reset() override { state_ = Gsm610State{}; }
  bool Decode(const uint8_t* data, int64_t units, float* const* out) override {
    DecodeGsm610Frames(data, units, state_, out[0]);
    return true;
  }

  // The words: the lattice memory (8), the previous ratios (8), the
  // de-emphasis memory, then the history two samples to a word, the earlier
  // one in the low half.
  bool SaveState(DecoderState& state) const override {
    state.words.resize(kGsm610StateWords);
    int32_t* word = state.words.data();
    for (int32_t value : state_.lattice) *word++ = value;
    for (int32_t value : state_.previousLar) *word++ = value;
    *word++ = state_.deemphasis;
    for (size_t i = 0; i < state_.history.size(); i += 2) {
      uint32_t pair = static_cast<uint16_t>(state_.history[i]) |
                      static_cast<uint32_t>(static_cast<uint16_t>(state_.history[i + 1])) << 16;
      *word++ = static_cast<int32_t>(pair);
    }
    return true;
  }
  bool RestoreState(const DecoderState& state) override {
    if (state.words.size() != static_cast<size_t>(kGsm610StateWords)) return false;
    const int32_t* word = state.words.data();
    // The ratios and the de-emphasis memory are 16-bit values in any state
    // a decode reaches; the lattice memory may hold any 32-bit value.
    for (int i = 8; i < 17; ++i) {
      if (word[i] != Clip16(word[i])) return false;
    }
    Gsm610State restored;
    for (int32_t& value : restored.lattice) value = *word++;
    for (int32_t& value : restored.previousLar) value = *word++;
    restored.deemphasis = *word++;
    for (size_t i = 0; i < restored.history.size(); i += 2) {
      uint32_t pair = static_cast<uint32_t>(*word++);
      restored.history[i] = Wrap16(static_cast<int32_t>(pair & 0xFFFF));
      restored.history[i + 1] = Wrap16(static_cast<int32_t>(pair >> 16));
    }
    state_ = restored;
    return true;
  }

 private:
  Gsm610State state_;
};

}  // namespace

std::unique_ptr<PacketDecoder> MakeGsm610Decoder(int channels) {
  if (channels != 1) return nullptr;
  return std::make_unique<Gsm610Decoder>();
}

std::unique_ptr<PacketDecoder> MakeGsm610PacketDecoder(const StreamFormat& format) {
  return MakeGsm610Decoder(format.channels);
}

}  // namespace Sonolith::decoder
