// Delta Word Variable Width (DWVW) at 12, 16 or 24 bits: a bit stream, most
// significant bit first, of one code per sample (channels interleaved). Each
// code changes the width of the delta by a unary-coded modifier with a sign,
// then gives the delta in that many bits (its leading one implied) and its
// sign; the sample is the previous one plus the delta, wrapped into the
// sample width.
#pragma once

#include <cstdint>

namespace Sonolith::decoder {

class DwvwDecoder {
 public:
  // Everything decoding carries from one sample to the next; a stream starts
  // with all of it zero.
  struct State {
    int64_t bit = 0;  // position in the stream of the next code, in bits
    int32_t lastSample = 0;
    int32_t lastWidth = 0;
  };

  // The bytes a caller must make readable past the last byte it hands to
  // Decode (zeros will do): codes are read eight bytes at a time.
  static constexpr int kPadBytes = 8;

  // bitWidth is 12, 16 or 24.
  explicit DwvwDecoder(int bitWidth);

  int bitWidth() const { return bitWidth_; }

  // Decodes up to count samples from the stream bytes bytes[0 .. size - 1]
  // (byte 0 being byte firstByte of the stream, state.bit lying at or after
  // it), each as the sample / 2^(bitWidth - 1), into out[i * stride], or only
  // advances state when out is null. Stops before a code that could reach
  // past byte size - 1 unless final says that those bytes are the stream's
  // last; a code that needs bits past the end of a final stream is not
  // decoded. Returns the samples decoded; state then describes the next one.
  int64_t Decode(const uint8_t* bytes, int64_t size, int64_t firstByte, bool final, State& state,
                 int64_t count, float* out, int stride) const;

 private:
  int bitWidth_;
  int modifierLimit_;
  int32_t maxDelta_;
  float scale_;
};

}  // namespace Sonolith::decoder
