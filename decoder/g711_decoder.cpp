#include "decoder/g711_decoder.h"

#include <immintrin.h>

#include <array>

#include "cpuinfo/cpu_features.h"

namespace Sonolith::decoder {
namespace {

// The classic segment expansions: a sign bit, three bits of segment and four
// of mantissa, stored inverted (mu-law) or with every other bit inverted
// (A-law).
int MuLawToLinear(uint8_t code) {
  code = static_cast<uint8_t>(~code);
  int magnitude = (((code & 0x0F) << 3) + 0x84) << ((code & 0x70) >> 4);
  return (code & 0x80) ? 0x84 - magnitude : magnitude - 0x84;
}

int ALawToLinear(uint8_t code) {
  code ^= 0x55;
  int mantissa = code & 0x0F;
  int segment = (code & 0x70) >> 4;
  int magnitude = segment != 0 ? (mantissa * 2 + 1 + 32) << (segment + 2) : (mantissa * 2 + 1) << 3;
  return (code & 0x80) ? magnitude : -magnitude;
}

struct Tables {
  std::array<float, 256> mu;
  std::array<float, 256> a;
  Tables() {
    for (int i = 0; i < 256; ++i) {
      mu[i] = static_cast<float>(MuLawToLinear(static_cast<uint8_t>(i))) * (1.0f / 32768.0f);
      a[i] = static_cast<float>(ALawToLinear(static_cast<uint8_t>(i))) * (1.0f / 32768.0f);
    }
  }
};

const Tables& TheTables() {
  static const Tables tables;
  return tables;
}

// The AVX2 variant: each code expands to a small integer, computed here as
// the table's integers are (so the floats are the table's), eight lanes at a
// time. Only these functions are compiled for AVX2.
__attribute__((target("avx2"), always_inline)) inline __m256 MuLawLanes(__m256i code) {
  const __m256i c = _mm256_xor_si256(code, _mm256_set1_epi32(0xFF));
  const __m256i mantissa = _mm256_and_si256(c, _mm256_set1_epi32(0x0F));
  const __m256i segment = _mm256_and_si256(_mm256_srli_epi32(c, 4), _mm256_set1_epi32(7));
  const __m256i magnitude = _mm256_sllv_epi32(
      _mm256_add_epi32(_mm256_slli_epi32(mantissa, 3), _mm256_set1_epi32(0x84)), segment);
  const __m256i negative =
      _mm256_cmpeq_epi32(_mm256_and_si256(c, _mm256_set1_epi32(0x80)), _mm256_set1_epi32(0x80));
  const __m256i positive = _mm256_sub_epi32(magnitude, _mm256_set1_epi32(0x84));
  const __m256i value =
      _mm256_blendv_epi8(positive, _mm256_sub_epi32(_mm256_setzero_si256(), positive), negative);
  return _mm256_mul_ps(_mm256_cvtepi32_ps(value), _mm256_set1_ps(1.0f / 32768.0f));
}

__attribute__((target("avx2"), always_inline)) inline __m256 ALawLanes(__m256i code) {
  const __m256i c = _mm256_xor_si256(code, _mm256_set1_epi32(0x55));
  const __m256i mantissa = _mm256_and_si256(c, _mm256_set1_epi32(0x0F));
  const __m256i segment = _mm256_and_si256(_mm256_srli_epi32(c, 4), _mm256_set1_epi32(7));
  // Segment 0: (2m + 1) << 3; segment s > 0: (2m + 33) << (s + 2).
  const __m256i first = _mm256_cmpeq_epi32(segment, _mm256_setzero_si256());
  const __m256i base =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(mantissa, 1), _mm256_set1_epi32(33)),
                       _mm256_and_si256(first, _mm256_set1_epi32(-32)));
  const __m256i shift = _mm256_sub_epi32(_mm256_add_epi32(segment, _mm256_set1_epi32(2)), first);
  const __m256i magnitude = _mm256_sllv_epi32(base, shift);
  // Codes with the top bit clear are negative.
  const __m256i positive =
      _mm256_cmpeq_epi32(_mm256_and_si256(c, _mm256_set1_epi32(0x80)), _mm256_set1_epi32(0x80));
  const __m256i value =
      _mm256_blendv_epi8(_mm256_sub_epi32(_mm256_setzero_si256(), magnitude), magnitude, positive);
  return _mm256_mul_ps(_mm256_cvtepi32_ps(value), _mm256_set1_ps(1.0f / 32768.0f));
}

// Mono, eight codes at a time; returns the codes done.
__attribute__((target("avx2"))) int64_t ExpandMonoAvx2(bool mu, const uint8_t* in, int64_t count,
                                                       float* out) {
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i codes =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i)));
    _mm256_storeu_ps(out + i, mu ? MuLawLanes(codes) : ALawLanes(codes));
  }
  return i;
}

// Stereo into two buffers, eight frames at a time; returns the frames done.
__attribute__((target("avx2"))) int64_t ExpandStereoAvx2(bool mu, const uint8_t* in, int64_t frames,
                                                         float* left, float* right) {
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  int64_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    const __m256i l = _mm256_cvtepu16_epi32(_mm_and_si128(bytes, lowBytes));
    const __m256i r = _mm256_cvtepu16_epi32(_mm_srli_epi16(bytes, 8));
    _mm256_storeu_ps(left + i, mu ? MuLawLanes(l) : ALawLanes(l));
    _mm256_storeu_ps(right + i, mu ? MuLawLanes(r) : ALawLanes(r));
  }
  return i;
}

}  // namespace

bool G711VariantRuns(G711Variant variant) {
  return variant == G711Variant::Table || cpuinfo::GetCpuFeatures().avx2;
}

int16_t G711ToLinear(G711Law law, uint8_t code) {
  return static_cast<int16_t>(law == G711Law::Mu ? MuLawToLinear(code) : ALawToLinear(code));
}

const float* G711FloatTable(G711Law law) {
  return law == G711Law::Mu ? TheTables().mu.data() : TheTables().a.data();
}

void DecodeG711(G711Law law, const uint8_t* in, int64_t frames, int channels, float* const* out,
                int64_t at) {
  static const G711Variant best =
      G711VariantRuns(G711Variant::Avx2) ? G711Variant::Avx2 : G711Variant::Table;
  DecodeG711(law, in, frames, channels, out, at, best);
}

void DecodeG711(G711Law law, const uint8_t* in, int64_t frames, int channels, float* const* out,
                int64_t at, G711Variant variant) {
  const float* table = G711FloatTable(law);
  const bool avx2 = variant == G711Variant::Avx2;
  const bool mu = law == G711Law::Mu;
  if (channels == 1) {
    if (float* to = out[0]) {
      to += at;
      int64_t i = avx2 ? ExpandMonoAvx2(mu, in, frames, to) : 0;
      for (; i < frames; ++i) to[i] = table[in[i]];
    }
    return;
  }
  if (channels == 2 && out[0] && out[1]) {
    float* left = out[0] + at;
    float* right = out[1] + at;
    int64_t i = avx2 ? ExpandStereoAvx2(mu, in, frames, left, right) : 0;
    for (; i < frames; ++i) {
      left[i] = table[in[2 * i]];
      right[i] = table[in[2 * i + 1]];
    }
    return;
  }
  for (int c = 0; c < channels; ++c) {
    float* to = out[c];
    if (!to) continue;
    to += at;
    const uint8_t* from = in + c;
    for (int64_t i = 0; i < frames; ++i) to[i] = table[from[i * channels]];
  }
}

namespace {

class G711Decoder final : public PacketDecoder {
 public:
  G711Decoder(G711Law law, int channels) : law_(law), channels_(channels) {}
  int64_t unitBytes() const override { return channels_; }
  int64_t unitFrames() const override { return 1; }
  bool independentUnits() const override { return true; }
  int64_t preRollUnits() const override { return 0; }
  void Reset() override {}
  bool Decode(const uint8_t* data, int64_t units, float* const* out) override {
    DecodeG711(law_, data, units, channels_, out, 0);
    return true;
  }

 private:
  G711Law law_;
  int channels_;
};

}  // namespace

std::unique_ptr<PacketDecoder> MakeG711Decoder(G711Law law, int channels) {
  if (channels < 1) return nullptr;
  return std::make_unique<G711Decoder>(law, channels);
}

}  // namespace Sonolith::decoder
