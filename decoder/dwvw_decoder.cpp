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

int64_t DwvwDecoder::Decode(const uint8_t* bytes, int64_t size, int64_t firstByte, bool final,
                            State& state, int64_t count, float* out, int stride) const {
  const int64_t endBit = (firstByte + size) * 8;
  // Codes that start before safeBit fit in the bytes whatever they hold.
  const int64_t safeBit = endBit - MaxCodeBits(bitWidth_);
  const int width = bitWidth_;
  const int limit = modifierLimit_;
  const int32_t maxDelta = maxDelta_;
  const int32_t span = maxDelta * 2;
  int64_t bit = state.bit;
  int32_t last = state.lastSample;
  int32_t lastWidth = state.lastWidth;
  int64_t done = 0;
  for (; done < count; ++done) {
    if (bit > safeBit && !final) break;
    // 57 or more bits from bit on: enough for any code.
    uint64_t w = LoadBigEndian64(bytes + (bit >> 3) - firstByte) << (bit & 7);
    // The modifier: zeros up to a one, at most limit of them; the one ends
    // the count only when it comes before the limit.
    int zeros = w != 0 ? __builtin_clzll(w) : 64;
    int used;
    int modifier;
    if (zeros >= limit) {
      modifier = limit;
      used = limit;
    } else {
      modifier = zeros;
      used = zeros + 1;
    }
    w <<= used;
    if (modifier != 0) {
      if (w >> 63) modifier = -modifier;
      w <<= 1;
      ++used;
    }
    int deltaWidth = (lastWidth + modifier + width) % width;
    int32_t delta = 0;
    if (deltaWidth > 0) {
      int32_t magnitude = int32_t{1} << (deltaWidth - 1);
      if (deltaWidth > 1) {
        magnitude |= static_cast<int32_t>(w >> (64 - (deltaWidth - 1)));
        w <<= deltaWidth - 1;
      }
      bool negative = (w >> 63) != 0;
      w <<= 1;
      used += deltaWidth;
      if (magnitude == maxDelta - 1) {
        magnitude += static_cast<int32_t>(w >> 63);
        ++used;
      }
      delta = negative ? -magnitude : magnitude;
    }
    if (bit + used > endBit) break;  // the code runs past the stream's end
    bit += used;
    int32_t sample = last + delta;
    if (sample >= maxDelta) {
      sample -= span;
    } else if (sample < -maxDelta) {
      sample += span;
    }
    last = sample;
    lastWidth = deltaWidth;
    if (out) out[done * stride] = static_cast<float>(sample) * scale_;
  }
  state.bit = bit;
  state.lastSample = last;
  state.lastWidth = lastWidth;
  return done;
}

}  // namespace Sonolith::decoder
