// Baseline variants: SSE2 only, which every x86-64 processor has.
//
// Instruction-set files hold only internal-linkage helpers and the variants
// themselves, so no shared inline code is compiled for a wider instruction set.
#include "kernels/isa_sse2.h"
#include "kernels/kernel_variants.h"

namespace Sonolith::kernels {
namespace {

// Reverses the bytes of every 16-bit lane.
inline __m128i Swap16(__m128i v) {
  // The shifts are logical, so a lane with its top bit set brings in zeros and not copies of the
  // sign: 0x8012 gives 0x1200 | 0x0080 = 0x1280.
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}
// Reverses the bytes of every 32-bit lane: swap the halves, then the bytes of each half.
inline __m128i Swap32(__m128i v) {
  // For a lane of 0xAABBCCDD the halves change places first, giving 0xCCDDAABB, and Swap16 then
  // turns that into 0xDDCCBBAA. SSE2 has no byte shuffle, so the reversal is built from shifts.
  v = _mm_or_si128(_mm_slli_epi32(v, 16), _mm_srli_epi32(v, 16));
  return Swap16(v);
}

// Bytes biased by 0x80 (or not), zero-extended, un-biased and scaled: 16 samples.
inline void Bytes16(float* d, __m128i v, __m128i bias) {
  // SSE2 has no instruction that widens bytes straight to 32 bits, so interleaving with zero is
  // done twice, 8 to 16 and then 16 to 32 bits. That extension is unsigned, which is why signed
  // input must arrive already biased; the bias is subtracted in 32-bit lanes, where the result
  // cannot wrap.
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(v, zero);
  const __m128i hi = _mm_unpackhi_epi8(v, zero);
  StoreScaled(d + 0, _mm_sub_epi32(_mm_unpacklo_epi16(lo, zero), bias), kScale7);
  StoreScaled(d + 4, _mm_sub_epi32(_mm_unpackhi_epi16(lo, zero), bias), kScale7);
  StoreScaled(d + 8, _mm_sub_epi32(_mm_unpacklo_epi16(hi, zero), bias), kScale7);
  StoreScaled(d + 12, _mm_sub_epi32(_mm_unpackhi_epi16(hi, zero), bias), kScale7);
}

// Eight int16 lanes: add 0x8000, zero-extend, subtract 32768, scale.
inline void Shorts8(float* d, __m128i v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi32(32768);
  // Flipping the top bit equals adding 0x8000 modulo 2^16, which maps the signed range onto
  // 0..65535 in the same order. For example -1 (0xFFFF) becomes 0x7FFF = 32767, and 32767 - 32768
  // gives -1 again; -32768 becomes 0 and comes back as -32768.
  v = _mm_xor_si128(v, _mm_set1_epi16(static_cast<short>(0x8000)));
  StoreScaled(d + 0, _mm_sub_epi32(_mm_unpacklo_epi16(v, zero), bias), kScale15);
  StoreScaled(d + 4, _mm_sub_epi32(_mm_unpackhi_epi16(v, zero), bias), kScale15);
}

// The sixteen 32-bit words of a 48-byte group: samples 0..7 from their own
// start, samples 8..15 from one byte earlier, so the last load ends at byte 47.
inline void Words24(const uint8_t* s, __m128i w[4]) {
  // In these two registers a little-endian word holds its sample in the low three bytes and the
  // first byte of the next sample on top. The callers must remove that foreign byte.
  w[0] = _mm_setr_epi32(Load32(s + 0), Load32(s + 3), Load32(s + 6), Load32(s + 9));
  w[1] = _mm_setr_epi32(Load32(s + 12), Load32(s + 15), Load32(s + 18), Load32(s + 21));
  // Sample 8 starts at byte 24 but is loaded from byte 23, so here the sample fills the upper
  // three bytes and the foreign byte, the last one of the sample before, is lowest. Loading sample
  // 15 from its own start at byte 45 would touch byte 48, past the group. Callers therefore treat
  // w[2] and w[3] differently from w[0] and w[1].
  w[2] = _mm_setr_epi32(Load32(s + 23), Load32(s + 26), Load32(s + 29), Load32(s + 32));
  w[3] = _mm_setr_epi32(Load32(s + 35), Load32(s + 38), Load32(s + 41), Load32(s + 44));
}

// Rows r0..r3 (four floats each) transposed in place.
inline void Transpose4(__m128& r0, __m128& r1, __m128& r2, __m128& r3) {
  // With rows a, b, c, d, t0 is a0 b0 a1 b1 and t1 is c0 d0 c1 d1; t2 and t3 hold columns 2 and 3
  // in the same way. All four temporaries must be taken before the first row is overwritten.
  const __m128 t0 = _mm_unpacklo_ps(r0, r1);
  const __m128 t1 = _mm_unpacklo_ps(r2, r3);
  const __m128 t2 = _mm_unpackhi_ps(r0, r1);
  const __m128 t3 = _mm_unpackhi_ps(r2, r3);
  r0 = _mm_movelh_ps(t0, t1);
  // movehl puts the high half of its second operand into the low half of the result, so the
  // operands are in reverse order compared with movelh: (t1, t0) gives a1 b1 c1 d1.
  r1 = _mm_movehl_ps(t1, t0);
  r2 = _mm_movelh_ps(t2, t3);
  r3 = _mm_movehl_ps(t3, t2);
}

}  // namespace

// Flipping the sign bit turns the signed byte into value + 128, which Bytes16 can zero-extend
// before taking the 128 off: -1 (0xFF) becomes 127, then -1. As in the other kernels here, the
// loop runs whole steps and does not shorten the last one: a count of 20 would touch 32 samples,
// so count must be a multiple of the step or both buffers must extend to the next one. A count of
// 0 does nothing.
void FromInt8_sse2(float* destination, const uint8_t* source, uint32_t count) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i bias = _mm_set1_epi32(128);
  for (uint32_t i = 0; i < count; i += 16) {
    Bytes16(destination + i, _mm_xor_si128(Load(source + i), flip), bias);
  }
}

// Unsigned bytes already carry the bias of 128, so they go in without the flip: 0 becomes -128 and
// then -1.0, 128 becomes 0, and 255 becomes 127/128.
void FromUInt8_sse2(float* destination, const uint8_t* source, uint32_t count) {
  const __m128i bias = _mm_set1_epi32(128);
  for (uint32_t i = 0; i < count; i += 16) Bytes16(destination + i, Load(source + i), bias);
}

void FromInt16LE_sse2(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 16) {
    // The index is widened before the multiplication so that the byte offset is computed in size_t
    // and does not wrap at 32 bits for large counts.
    const uint8_t* s = source + 2 * static_cast<size_t>(i);
    Shorts8(destination + i, Load(s));
    Shorts8(destination + i + 8, Load(s + 16));
  }
}

void FromInt16BE_sse2(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 16) {
    const uint8_t* s = source + 2 * static_cast<size_t>(i);
    // The swap must come before Shorts8, because Shorts8 flips bit 15 and in unswapped big-endian
    // data that bit belongs to the low byte of the sample.
    Shorts8(destination + i, Swap16(Load(s)));
    Shorts8(destination + i + 8, Swap16(Load(s + 16)));
  }
}

void FromInt24LE_sse2(float* destination, const uint8_t* source, uint32_t count) {
  // Clears the lowest byte of a word, which in w[2] and w[3] belongs to the preceding sample.
  const __m128i mask = _mm_set1_epi32(static_cast<int>(0xFFFFFF00u));
  for (uint32_t i = 0; i < count; i += 16) {
    __m128i w[4];
    Words24(source + 3 * static_cast<size_t>(i), w);
    float* d = destination + i;
    // The left shift pushes out the next sample's byte and moves the sample's sign bit to bit 31,
    // so no separate sign extension is needed. The lane then holds the sample times 256, which is
    // why 24-bit data uses the 32-bit scale; with at most 24 significant bits it still converts to
    // float exactly.
    StoreScaled(d + 0, _mm_slli_epi32(w[0], 8), kScale31);
    StoreScaled(d + 4, _mm_slli_epi32(w[1], 8), kScale31);
    // These words already have the sample in the upper three bytes, so masking gives the same
    // sample-times-256 form as the shift above.
    StoreScaled(d + 8, _mm_and_si128(w[2], mask), kScale31);
    StoreScaled(d + 12, _mm_and_si128(w[3], mask), kScale31);
  }
}

void FromInt24BE_sse2(float* destination, const uint8_t* source, uint32_t count) {
  const __m128i mask = _mm_set1_epi32(static_cast<int>(0xFFFFFF00u));
  for (uint32_t i = 0; i < count; i += 16) {
    __m128i w[4];
    Words24(source + 3 * static_cast<size_t>(i), w);
    float* d = destination + i;
    // Reversal exchanges the two cases of the little-endian kernel. Bytes b0 b1 b2 n become a word
    // with b0 on top and the foreign n lowest, so the first eight samples are masked.
    StoreScaled(d + 0, _mm_and_si128(Swap32(w[0]), mask), kScale31);
    StoreScaled(d + 4, _mm_and_si128(Swap32(w[1]), mask), kScale31);
    // Loaded one byte early, the bytes p b0 b1 b2 reverse to a word with the foreign p on top, so
    // here the shift removes it and lifts b0, which carries the sign, into the top byte.
    StoreScaled(d + 8, _mm_slli_epi32(Swap32(w[2]), 8), kScale31);
    StoreScaled(d + 12, _mm_slli_epi32(Swap32(w[3]), 8), kScale31);
  }
}

// The samples already fill their lanes, so they need no bias or shift. A float has 24 significant
// bits, so large samples can lose their lowest bits, unlike in the 16-bit and 24-bit kernels.
void FromInt32LE_sse2(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 16) {
    const uint8_t* s = source + 4 * static_cast<size_t>(i);
    for (int j = 0; j < 4; ++j) StoreScaled(destination + i + 4 * j, Load(s + 16 * j), kScale31);
  }
}

void FromInt32BE_sse2(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 16) {
    const uint8_t* s = source + 4 * static_cast<size_t>(i);
    for (int j = 0; j < 4; ++j) {
      // The bytes are reversed while the lane is still an integer, since the conversion to float
      // needs the sign and the magnitude in their native places.
      StoreScaled(destination + i + 4 * j, Swap32(Load(s + 16 * j)), kScale31);
    }
  }
}

// The bit patterns are moved as integers with no arithmetic, so values outside -1..1, infinities
// and NaNs reach the destination unchanged.
void FromFloat32LE_sse2(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 16) {
    const uint8_t* s = source + 4 * static_cast<size_t>(i);
    for (int j = 0; j < 4; ++j) Store(destination + i + 4 * j, Load(s + 16 * j));
  }
}

// The reversal works on integer lanes, so the patterns are not treated as floats while their bytes
// are out of order. As in the little-endian kernel, nothing is scaled or clamped.
void FromFloat32BE_sse2(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 16) {
    const uint8_t* s = source + 4 * static_cast<size_t>(i);
    for (int j = 0; j < 4; ++j) Store(destination + i + 4 * j, Swap32(Load(s + 16 * j)));
  }
}

void FromFloat64LE_sse2(float* destination, const uint8_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 8) {
    const double* s = reinterpret_cast<const double*>(source + 8 * static_cast<size_t>(i));
    // Each conversion narrows two doubles into the low half of its result and zeroes the upper
    // half, so four results are needed for eight samples. Narrowing rounds to single precision,
    // and a finite double too large for a float becomes infinity. The unaligned load lets source
    // start at any byte.
    const __m128 a = _mm_cvtpd_ps(_mm_loadu_pd(s + 0));
    const __m128 b = _mm_cvtpd_ps(_mm_loadu_pd(s + 2));
    const __m128 c = _mm_cvtpd_ps(_mm_loadu_pd(s + 4));
    const __m128 d = _mm_cvtpd_ps(_mm_loadu_pd(s + 6));
    // movelh joins the two low halves, which restores sample order: a holds samples 0 and 1, b
    // holds 2 and 3.
    StorePs(destination + i, _mm_movelh_ps(a, b));
    StorePs(destination + i + 4, _mm_movelh_ps(c, d));
  }
}

// Reverses the bytes of every 64-bit lane (Swap32, then the two 32-bit halves)
// and narrows the doubles to single precision.
void FromFloat64BE_sse2(float* destination, const uint8_t* source, uint32_t count) {
  const auto load = [](const uint8_t* s) {
    // Bytes 0..7 of a double become 3 2 1 0 7 6 5 4 after Swap32, and exchanging the two 32-bit
    // halves gives 7 6 5 4 3 2 1 0. The shuffle swaps lanes 0 with 1 and 2 with 3, so the two
    // doubles stay in their own halves.
    return _mm_castsi128_pd(_mm_shuffle_epi32(Swap32(Load(s)), _MM_SHUFFLE(2, 3, 0, 1)));
  };
  for (uint32_t i = 0; i < count; i += 8) {
    const uint8_t* s = source + 8 * static_cast<size_t>(i);
    const __m128 a = _mm_cvtpd_ps(load(s + 0));
    const __m128 b = _mm_cvtpd_ps(load(s + 16));
    const __m128 c = _mm_cvtpd_ps(load(s + 32));
    const __m128 d = _mm_cvtpd_ps(load(s + 48));
    StorePs(destination + i, _mm_movelh_ps(a, b));
    StorePs(destination + i + 4, _mm_movelh_ps(c, d));
  }
}

// With a single channel there is nothing to separate, so this is a copy of 16 floats per step. The
// offset counts floats in the channel buffer, not bytes.
void Deinterleave1_sse2(float** channelBuffers, const float* frames, uint32_t frameCount,
                        uint32_t destinationOffset) {
  float* out = channelBuffers[0] + destinationOffset;
  for (uint32_t i = 0; i < frameCount; i += 16) {
    for (int j = 0; j < 4; ++j) Store(out + i + 4 * j, Load(frames + i + 4 * j));
  }
}

// Gathers one channel out of wider frames, with the distance between frames given in bytes. Output
// starts at channelBuffers[0] whatever the channel's place in the full frame, so the caller
// selects the channel through the two pointers it passes.
void DeinterleaveGroup1_sse2(float** channelBuffers, const float* frames, uint32_t frameCount,
                             uint32_t frameStrideBytes, uint32_t destinationOffset) {
  float* out = channelBuffers[0] + destinationOffset;
  for (uint32_t i = 0; i < frameCount; i += 4) {
    // Loading just four bytes per frame keeps the read inside the channel, even in the last frame
    // of the buffer.
    const __m128i a = _mm_cvtsi32_si128(Load32(Frame(frames, i + 0, frameStrideBytes)));
    const __m128i b = _mm_cvtsi32_si128(Load32(Frame(frames, i + 1, frameStrideBytes)));
    const __m128i c = _mm_cvtsi32_si128(Load32(Frame(frames, i + 2, frameStrideBytes)));
    const __m128i d = _mm_cvtsi32_si128(Load32(Frame(frames, i + 3, frameStrideBytes)));
    // The 32-bit unpacks give a b 0 0 and c d 0 0, and the 64-bit unpack joins their low halves
    // into a b c d, in frame order.
    Store(out + i, _mm_unpacklo_epi64(_mm_unpacklo_epi32(a, b), _mm_unpacklo_epi32(c, d)));
  }
}

void Deinterleave2_sse2(float** channelBuffers, const float* frames, uint32_t frameCount,
                        uint32_t destinationOffset) {
  float* left = channelBuffers[0] + destinationOffset;
  float* right = channelBuffers[1] + destinationOffset;
  for (uint32_t i = 0; i < frameCount; i += 8) {
    const float* f = frames + 2 * static_cast<size_t>(i);
    // Here j counts frames within the step: j = 4 reads floats 8..15 of f and stores to positions
    // i + 4..i + 7 of both channels.
    for (int j = 0; j < 8; j += 4) {
      // L R L R -> L L R R per register, then 64-bit unpacks pair the halves.
      const __m128i a = _mm_shuffle_epi32(Load(f + 2 * j), _MM_SHUFFLE(3, 1, 2, 0));
      const __m128i b = _mm_shuffle_epi32(Load(f + 2 * j + 4), _MM_SHUFFLE(3, 1, 2, 0));
      // a holds L0 L1 R0 R1 and b holds L2 L3 R2 R3, so the low halves make four left samples and
      // the high halves four right ones.
      Store(left + i + j, _mm_unpacklo_epi64(a, b));
      Store(right + i + j, _mm_unpackhi_epi64(a, b));
    }
  }
}

void DeinterleaveGroup2_sse2(float** channelBuffers, const float* frames, uint32_t frameCount,
                             uint32_t frameStrideBytes, uint32_t destinationOffset) {
  float* left = channelBuffers[0] + destinationOffset;
  float* right = channelBuffers[1] + destinationOffset;
  for (uint32_t i = 0; i < frameCount; i += 4) {
    // One 8-byte load per frame: the group's two channels and nothing beyond.
    const __m128i a =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Frame(frames, i + 0, frameStrideBytes)));
    const __m128i b =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Frame(frames, i + 1, frameStrideBytes)));
    const __m128i c =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Frame(frames, i + 2, frameStrideBytes)));
    const __m128i d =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Frame(frames, i + 3, frameStrideBytes)));
    // Each load gives L R 0 0, so unpacking frames 0 and 1 yields L0 L1 R0 R1. The left pair ends
    // in the low half and the right pair in the high half, ready for the 64-bit unpacks.
    const __m128i ab = _mm_unpacklo_epi32(a, b);
    const __m128i cd = _mm_unpacklo_epi32(c, d);
    Store(left + i, _mm_unpacklo_epi64(ab, cd));
    Store(right + i, _mm_unpackhi_epi64(ab, cd));
  }
}

void Deinterleave4_sse2(float** channelBuffers, const float* frames, uint32_t frameCount,
                        uint32_t destinationOffset) {
  for (uint32_t i = 0; i < frameCount; i += 4) {
    const float* f = frames + 4 * static_cast<size_t>(i);
    // One register takes one whole frame, so the rows are frames before the transpose and channels
    // after it: r0 goes from the four channels of frame 0 to channel 0 of frames 0..3.
    __m128 r0 = LoadPs(f), r1 = LoadPs(f + 4), r2 = LoadPs(f + 8), r3 = LoadPs(f + 12);
    Transpose4(r0, r1, r2, r3);
    StorePs(channelBuffers[0] + destinationOffset + i, r0);
    StorePs(channelBuffers[1] + destinationOffset + i, r1);
    StorePs(channelBuffers[2] + destinationOffset + i, r2);
    StorePs(channelBuffers[3] + destinationOffset + i, r3);
  }
}

void DeinterleaveGroup4_sse2(float** channelBuffers, const float* frames, uint32_t frameCount,
                             uint32_t frameStrideBytes, uint32_t destinationOffset) {
  for (uint32_t i = 0; i < frameCount; i += 4) {
    // Each load covers 16 bytes, exactly the four channels of the group, so the read does not run
    // past the group when it is the last one in the frame.
    __m128 r0 = LoadPs(Frame(frames, i + 0, frameStrideBytes));
    __m128 r1 = LoadPs(Frame(frames, i + 1, frameStrideBytes));
    __m128 r2 = LoadPs(Frame(frames, i + 2, frameStrideBytes));
    __m128 r3 = LoadPs(Frame(frames, i + 3, frameStrideBytes));
    Transpose4(r0, r1, r2, r3);
    StorePs(channelBuffers[0] + destinationOffset + i, r0);
    StorePs(channelBuffers[1] + destinationOffset + i, r1);
    StorePs(channelBuffers[2] + destinationOffset + i, r2);
    StorePs(channelBuffers[3] + destinationOffset + i, r3);
  }
}

void Deinterleave6_sse2(float** channelBuffers, const float* frames, uint32_t frameCount,
                        uint32_t destinationOffset) {
  for (uint32_t i = 0; i < frameCount; i += 4) {
    // Four 6-channel frames in six loads:
    // v0 = f0[0..3], v1 = f0[4..5] f1[0..1], v2 = f1[2..5],
    // v3 = f2[0..3], v4 = f2[4..5] f3[0..1], v5 = f3[2..5].
    const float* f = frames + 6 * static_cast<size_t>(i);
    // Four frames of six floats fill exactly six registers, so loading them back to back reads
    // nothing twice and nothing beyond the 24 floats of the step.
    const __m128 v0 = LoadPs(f), v1 = LoadPs(f + 4), v2 = LoadPs(f + 8);
    const __m128 v3 = LoadPs(f + 12), v4 = LoadPs(f + 16), v5 = LoadPs(f + 20);
    __m128 r0 = v0;
    // Takes the upper half of v1 and the lower half of v2, which together are channels 0..3 of
    // frame 1. Frames 0 and 2 need no such step, because their first four channels already fill v0
    // and v3.
    __m128 r1 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(1, 0, 3, 2));
    __m128 r2 = v3;
    __m128 r3 = _mm_shuffle_ps(v4, v5, _MM_SHUFFLE(1, 0, 3, 2));
    Transpose4(r0, r1, r2, r3);
    // Channels 4 and 5 are what the 4 x 4 transpose leaves over; p and q collect them as pairs,
    // two frames to a register.
    const __m128 p = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(3, 2, 1, 0));  // f0c4 f0c5 f1c4 f1c5
    const __m128 q = _mm_shuffle_ps(v4, v5, _MM_SHUFFLE(3, 2, 1, 0));  // f2c4 f2c5 f3c4 f3c5
    const uint32_t o = destinationOffset + i;
    StorePs(channelBuffers[0] + o, r0);
    StorePs(channelBuffers[1] + o, r1);
    StorePs(channelBuffers[2] + o, r2);
    StorePs(channelBuffers[3] + o, r3);
    // Elements 0 and 2 of p and q are channel 4 of frames 0..3, and elements 1 and 3 in the next
    // store are channel 5.
    StorePs(channelBuffers[4] + o, _mm_shuffle_ps(p, q, _MM_SHUFFLE(2, 0, 2, 0)));
    StorePs(channelBuffers[5] + o, _mm_shuffle_ps(p, q, _MM_SHUFFLE(3, 1, 3, 1)));
  }
}

void Deinterleave8_sse2(float** channelBuffers, const float* frames, uint32_t frameCount,
                        uint32_t destinationOffset) {
  for (uint32_t i = 0; i < frameCount; i += 4) {
    const float* f = frames + 8 * static_cast<size_t>(i);
    // The 8 x 4 block is split as two 4 x 4 transposes, channels 0..3 and then 4..7. The rows
    // within a half lie 8 floats apart, one whole frame.
    for (int half = 0; half < 2; ++half) {
      const float* g = f + 4 * half;
      __m128 r0 = LoadPs(g), r1 = LoadPs(g + 8), r2 = LoadPs(g + 16), r3 = LoadPs(g + 24);
      Transpose4(r0, r1, r2, r3);
      const uint32_t o = destinationOffset + i;
      StorePs(channelBuffers[4 * half + 0] + o, r0);
      StorePs(channelBuffers[4 * half + 1] + o, r1);
      StorePs(channelBuffers[4 * half + 2] + o, r2);
      StorePs(channelBuffers[4 * half + 3] + o, r3);
    }
  }
}

void DeinterleaveGroup8_sse2(float** channelBuffers, const float* frames, uint32_t frameCount,
                             uint32_t frameStrideBytes, uint32_t destinationOffset) {
  for (uint32_t i = 0; i < frameCount; i += 4) {
    for (int half = 0; half < 2; ++half) {
      // Half a group is four floats, so the second pass starts 16 bytes further into each frame.
      // The offset is in bytes, like the stride.
      const uint32_t byteOffset = 16 * half;
      __m128 r0 = LoadPs(Frame(frames, i + 0, frameStrideBytes) + byteOffset);
      __m128 r1 = LoadPs(Frame(frames, i + 1, frameStrideBytes) + byteOffset);
      __m128 r2 = LoadPs(Frame(frames, i + 2, frameStrideBytes) + byteOffset);
      __m128 r3 = LoadPs(Frame(frames, i + 3, frameStrideBytes) + byteOffset);
      Transpose4(r0, r1, r2, r3);
      const uint32_t o = destinationOffset + i;
      StorePs(channelBuffers[4 * half + 0] + o, r0);
      StorePs(channelBuffers[4 * half + 1] + o, r1);
      StorePs(channelBuffers[4 * half + 2] + o, r2);
      StorePs(channelBuffers[4 * half + 3] + o, r3);
    }
  }
}

namespace {

// 2^e for integer lanes e in 0..30, built from the exponent field.
inline __m128 PowerOfTwo(__m128i e) {
  // Adding the exponent bias of 127 and shifting to bit 23 leaves the sign and fraction at zero.
  // For e = 3, 130 << 23 is 0x41000000, which is 8.0f.
  return _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(e, _mm_set1_epi32(127)), 23));
}

// G.711 codes in 32-bit lanes to their linear values as floats. SSE2 has no
// per-lane shift, so the shift is a multiplication by a power of two; every
// value is an integer below 2^15, so the floats are exact and equal the
// reference's, and both signs of zero come out as +0.
inline __m128 MuLawLanes(__m128i code) {
  // The code is stored inverted, so the XOR restores sign, segment and mantissa. Code 0x00 gives c
  // = 0xFF: mantissa 15 and segment 7 make (15 * 8 + 132) * 128 = 32256, less 132 is 32124, and
  // the set sign bit makes it -32124. Code 0xFF gives c = 0 and so 132 - 132 = 0.
  const __m128i c = _mm_xor_si128(code, _mm_set1_epi32(0xFF));
  const __m128i mantissa = _mm_and_si128(c, _mm_set1_epi32(0x0F));
  const __m128i segment = _mm_and_si128(_mm_srli_epi32(c, 4), _mm_set1_epi32(7));
  const __m128 base =
      _mm_cvtepi32_ps(_mm_add_epi32(_mm_slli_epi32(mantissa, 3), _mm_set1_epi32(0x84)));
  const __m128 magnitude = _mm_mul_ps(base, PowerOfTwo(segment));
  const __m128 bias = _mm_set1_ps(132.0f);
  const __m128 negative = _mm_castsi128_ps(
      _mm_cmpeq_epi32(_mm_and_si128(c, _mm_set1_epi32(0x80)), _mm_set1_epi32(0x80)));
  // The two masks stand in for a blend instruction, which SSE2 lacks. The negative value comes
  // from the reversed subtraction and not from flipping the sign bit: for code 0x7F, 132 - 132
  // gives +0, where a flip would give -0.
  return _mm_or_ps(_mm_and_ps(negative, _mm_sub_ps(bias, magnitude)),
                   _mm_andnot_ps(negative, _mm_sub_ps(magnitude, bias)));
}

inline __m128 ALawLanes(__m128i code) {
  // The XOR undoes the inversion of every other bit. Code 0xD5 gives c = 0x80, so mantissa and
  // segment are 0 and the result is 1 << 3 = +8; code 0x2A gives c = 0x7F, so 63 << 9 = 32256,
  // negative because the top bit is clear.
  const __m128i c = _mm_xor_si128(code, _mm_set1_epi32(0x55));
  const __m128i mantissa = _mm_and_si128(c, _mm_set1_epi32(0x0F));
  const __m128i segment = _mm_and_si128(_mm_srli_epi32(c, 4), _mm_set1_epi32(7));
  // Segment 0: (2m + 1) << 3; segment s > 0: (2m + 33) << (s + 2).
  const __m128i first = _mm_cmpeq_epi32(segment, _mm_setzero_si128());
  // The comparison leaves all bits set in segment 0, so the AND gives -32 there and 0 elsewhere,
  // turning 33 into 1 without a branch.
  const __m128i base = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(mantissa, 1), _mm_set1_epi32(33)),
                                     _mm_and_si128(first, _mm_set1_epi32(-32)));
  // The same mask read as a number is -1, so subtracting it adds 1 in segment 0. Segments 0 and 1
  // therefore both shift by 3, and segment 7 shifts by 9, well inside PowerOfTwo's range.
  const __m128i shift = _mm_sub_epi32(_mm_add_epi32(segment, _mm_set1_epi32(2)), first);
  const __m128 magnitude = _mm_mul_ps(_mm_cvtepi32_ps(base), PowerOfTwo(shift));
  // Codes with the top bit clear are negative; no magnitude is 0.
  const __m128 positive = _mm_castsi128_ps(
      _mm_cmpeq_epi32(_mm_and_si128(c, _mm_set1_epi32(0x80)), _mm_set1_epi32(0x80)));
  // Subtracting from zero negates the magnitude; as the smallest magnitude is 8, this cannot
  // produce a zero of either sign.
  return _mm_or_ps(_mm_and_ps(positive, magnitude),
                   _mm_andnot_ps(positive, _mm_sub_ps(_mm_setzero_ps(), magnitude)));
}

// 16 codes per step.
template <__m128 (*Lanes)(__m128i)>
inline void G711(float* destination, const uint8_t* source, uint32_t count) {
  // The decoder is a template argument, so each law gets its own loop with the decoder known at
  // compile time.
  const __m128i zero = _mm_setzero_si128();
  const __m128 scale = _mm_set1_ps(kScale15);
  for (uint32_t i = 0; i < count; i += 16) {
    const __m128i v = Load(source + i);
    const __m128i lo = _mm_unpacklo_epi8(v, zero);
    const __m128i hi = _mm_unpackhi_epi8(v, zero);
    // Lanes returns floats here, unlike in the AVX2 file, so the result is scaled and stored
    // directly and does not go through StoreScaled. The four unpacks keep the codes in source
    // order.
    StorePs(destination + i + 0, _mm_mul_ps(Lanes(_mm_unpacklo_epi16(lo, zero)), scale));
    StorePs(destination + i + 4, _mm_mul_ps(Lanes(_mm_unpackhi_epi16(lo, zero)), scale));
    StorePs(destination + i + 8, _mm_mul_ps(Lanes(_mm_unpacklo_epi16(hi, zero)), scale));
    StorePs(destination + i + 12, _mm_mul_ps(Lanes(_mm_unpackhi_epi16(hi, zero)), scale));
  }
}

}  // namespace

// Four frames per register: after the byte swap each 32-bit lane holds one
// frame, left in its low half and right in its high half; shifts sign-extend
// each half to 32 bits.
void FromInt16BEStereo_sse2(float** channelBuffers, const uint8_t* frames, uint32_t frameCount,
                            uint32_t destinationOffset) {
  float* left = channelBuffers[0] + destinationOffset;
  float* right = channelBuffers[1] + destinationOffset;
  for (uint32_t i = 0; i < frameCount; i += 8) {
    const uint8_t* f = frames + 4 * static_cast<size_t>(i);
    const __m128i a = Swap16(Load(f));
    const __m128i b = Swap16(Load(f + 16));
    // The left shift drops the right sample and puts the left sample's sign at bit 31, and the
    // arithmetic right shift copies it back down: a low half of 0x8000 becomes -32768. The right
    // sample is already on top and needs only the second shift.
    StoreScaled(left + i, _mm_srai_epi32(_mm_slli_epi32(a, 16), 16), kScale15);
    StoreScaled(right + i, _mm_srai_epi32(a, 16), kScale15);
    StoreScaled(left + i + 4, _mm_srai_epi32(_mm_slli_epi32(b, 16), 16), kScale15);
    StoreScaled(right + i + 4, _mm_srai_epi32(b, 16), kScale15);
  }
}

// Eight six-channel frames per step, converted into a block of 48 floats
// that stays in registers or the first-level cache, then split.
void FromInt24BESix_sse2(float** channelBuffers, const uint8_t* frames, uint32_t frameCount,
                         uint32_t destinationOffset) {
  // Eight frames of six samples make 48 floats from 144 bytes. That is three whole steps of the
  // 24-bit kernel and two of Deinterleave6_sse2, so neither helper runs past the block.
  float block[48];
  for (uint32_t i = 0; i < frameCount; i += 8) {
    FromInt24BE_sse2(block, frames + 18 * static_cast<size_t>(i), 48);
    // The block is refilled from its start on every pass, so the position in the output has to
    // come through the offset.
    Deinterleave6_sse2(channelBuffers, block, 8, destinationOffset + i);
  }
}

// Four stereo frames per step: the bytes of every sample reversed, the pairs
// regrouped L L R R, and 64-bit unpacks join the halves.
void FromFloat32BEStereo_sse2(float** channelBuffers, const uint8_t* frames, uint32_t frameCount,
                              uint32_t destinationOffset) {
  float* left = channelBuffers[0] + destinationOffset;
  float* right = channelBuffers[1] + destinationOffset;
  for (uint32_t i = 0; i < frameCount; i += 4) {
    const uint8_t* f = frames + 8 * static_cast<size_t>(i);
    // a ends as L0 L1 R0 R1 and b as L2 L3 R2 R3, the same layout Deinterleave2_sse2 uses.
    // Swapping and splitting in one pass avoids an intermediate buffer.
    const __m128i a = _mm_shuffle_epi32(Swap32(Load(f)), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i b = _mm_shuffle_epi32(Swap32(Load(f + 16)), _MM_SHUFFLE(3, 1, 2, 0));
    Store(left + i, _mm_unpacklo_epi64(a, b));
    Store(right + i, _mm_unpackhi_epi64(a, b));
  }
}

// Picks the decoder only; the step of 16 codes and the scaling come from G711, so count follows
// the same whole-step rule as in the byte kernels.
void FromMuLaw_sse2(float* destination, const uint8_t* source, uint32_t count) {
  G711<MuLawLanes>(destination, source, count);
}

void FromALaw_sse2(float* destination, const uint8_t* source, uint32_t count) {
  G711<ALawLanes>(destination, source, count);
}

}  // namespace Sonolith::kernels
