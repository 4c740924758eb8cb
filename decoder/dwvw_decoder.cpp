#include "decoder/dwvw_decoder.h"

namespace Sonolith::decoder {
namespace {

inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}

// The longest code in bits: a full unary modifier, its sign, a delta of
// bitWidth - 1 bits, its sign and the one extra bit of the largest delta.
constexpr int MaxCodeBits(int bitWidth) { return bitWidth / 2 + 1 + (bitWidth - 1) + 1 + 1; }

}  // namespace

DwvwDecoder::DwvwDecoder(int bitWidth)
    : bitWidth_(bitWidth),
      modifierLimit_(bitWidth / 2),
      maxDelta_(int32_t{1} << (bitWidth - 1)),
      scale_(1.0f / static_cast<float>(int32_t{1} << (bitWidth - 1))) {}

namespace {

// One code read from w, whose top bits start it (at least MaxCodeBits of
// them valid): the bits it takes, the delta's width and the delta.
struct Code {
  int used;
  int deltaWidth;
  int32_t delta;
};

inline Code ReadCode(uint64_t w, int lastWidth, int width, int limit, uint64_t stopAtLimit,
                     int32_t maxDelta) {
  // The modifier: zeros up to a one, at most limit of them; the one ends
  // the count only when it comes before the limit. A one planted at the
  // limit caps the count there. A modifier other than zero has a sign bit.
  // The steps below take no branch that the codes decide, except at the
  // largest delta.
  const int zeros = __builtin_clzll(w | stopAtLimit);
  const int signed_ = zeros != 0;
  int used = zeros + (zeros < limit);
  w <<= used;
  const bool down = (w >> 63) & signed_;
  w <<= signed_;
  used += signed_;
  // The width moves by the modifier, wrapping within 0 .. width - 1; the
  // sum lies within limit of that range.
  int deltaWidth = lastWidth + (down ? -zeros : zeros);
  deltaWidth += deltaWidth < 0 ? width : 0;
  deltaWidth -= deltaWidth >= width ? width : 0;
  // A delta of deltaWidth bits: its leading one implied, then deltaWidth -
  // 1 bits, then its sign; none at all for a width of zero.
  const uint64_t implied = (w >> 1) | (uint64_t{1} << 63);
  int32_t magnitude = static_cast<int32_t>((implied >> 1) >> (63 - deltaWidth));
  const bool negative = ((w >> 1) >> (63 - deltaWidth)) & 1;
  used += deltaWidth;
  if (magnitude == maxDelta - 1) [[unlikely]] {
    // The largest delta takes one bit more.
    magnitude += static_cast<int32_t>((w << deltaWidth) >> 63);
    ++used;
  }
  return {used, deltaWidth, negative ? -magnitude : magnitude};
}

// The decode loop; with kTwoPerLoad (samples of up to 16 bits, whose two
// longest codes fit the 57 or more bits a load holds) the second code of a
// load is read from what is left of it, so that its start waits for no
// load.
template <bool kTwoPerLoad>
int64_t DecodeCodes(const uint8_t* bytes, int64_t endBit, int64_t safeBit, int64_t firstByte,
                    bool final, int width, int limit, int32_t maxDelta, float scale,
                    DwvwDecoder::State& state, int64_t count, float* out, int stride) {
  const int32_t span = maxDelta * 2;
  const uint64_t stopAtLimit = uint64_t{1} << (63 - limit);
  int64_t bit = state.bit;
  int32_t last = state.lastSample;
  int32_t lastWidth = state.lastWidth;
  int64_t done = 0;
  uint64_t rest = 0;  // the bits after the first code of the current load
  bool held = false;  // whether rest holds the next code whole
  for (; done < count; ++done) {
    if (bit > safeBit && !final) break;
    uint64_t w;
    if constexpr (kTwoPerLoad) {
      w = held ? rest : LoadBigEndian64(bytes + (bit >> 3) - firstByte) << (bit & 7);
    } else {
      w = LoadBigEndian64(bytes + (bit >> 3) - firstByte) << (bit & 7);
    }
    const Code code = ReadCode(w, lastWidth, width, limit, stopAtLimit, maxDelta);
    if (bit + code.used > endBit) break;  // the code runs past the stream's end
    if constexpr (kTwoPerLoad) {
      rest = w << code.used;
      held = !held;
    }
    bit += code.used;
    int32_t sample = last + code.delta;
    if (sample >= maxDelta) {
      sample -= span;
    } else if (sample < -maxDelta) {
      sample += span;
    }
    last = sample;
    lastWidth = code.deltaWidth;
    if (out) out[done * stride] = static_cast<float>(sample) * scale;
  }
  state.bit = bit;
  state.lastSample = last;
  state.lastWidth = lastWidth;
  return done;
}

}  // namespace

int64_t DwvwDecoder::Decode(const uint8_t* bytes, int64_t size, int64_t firstByte, bool final,
                            State& state, int64_t count, float* out, int stride) const {
  const int64_t endBit = (firstByte + size) * 8;
  // Codes that start before safeBit fit in the bytes whatever they hold.
  const int maxCode = MaxCodeBits(bitWidth_);
  const int64_t safeBit = endBit - maxCode;
  if (2 * maxCode <= 57) {
    return DecodeCodes<true>(bytes, endBit, safeBit, firstByte, final, bitWidth_, modifierLimit_,
                             maxDelta_, scale_, state, count, out, stride);
  }
  return DecodeCodes<false>(bytes, endBit, safeBit, firstByte, final, bitWidth_, modifierLimit_,
                            maxDelta_, scale_, state, count, out, stride);
}

}  // namespace Sonolith::decoder
