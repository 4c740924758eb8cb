/*
 * Turns MACE 3:1 and 6:1 bytes into float samples, one output array per channel. Every byte splits
 * into three codes; each code picks a signed step from the table row chosen by the channel's
 * index, and that step added to a decaying level gives the next value. Index, level and, for 6:1,
 * factor and the last two outputs carry over between codes, units and calls, so the bytes of a
 * stream must be decoded in order. DecodeMace runs on states owned by its caller, while the packet
 * decoder class keeps one state per channel and lets them be reset, saved and restored.
 */
#include "decoder/mace_decoder.h"

#include <algorithm>
#include <array>
#include <vector>

#include "decoder/codec_table.h"

namespace Sonolith::decoder {
namespace {

// The steps of the 3-bit codes: four magnitudes per row of 128 rows, for codes
// 0 to 3; code 7 - k takes -1 - the magnitude of code k.
constexpr std::array<int16_t, 128 * 4> kWideSteps = {
       37,   116,   206,   330,    39,   121,   216,   346,
       41,   127,   225,   361,    42,   132,   235,   377,
       44,   137,   245,   392,    46,   144,   256,   410,
       48,   150,   267,   428,    51,   157,   280,   449,
       53,   165,   293,   470,    55,   172,   306,   490,
       58,   179,   319,   511,    60,   187,   333,   534,
       63,   195,   348,   557,    66,   205,   364,   583,
       69,   214,   380,   609,    72,   223,   396,   635,
       75,   233,   414,   663,    79,   244,   433,   694,
       82,   254,   453,   725,    86,   265,   472,   756,
       90,   278,   495,   792,    94,   290,   516,   826,
       98,   303,   538,   862,   102,   316,   562,   901,
      107,   331,   588,   942,   112,   345,   614,   983,
      117,   361,   641,  1027,   122,   377,   670,  1074,
      127,   394,   701,  1123,   133,   411,   732,  1172,
      139,   430,   764,  1224,   145,   449,   799,  1280,
      152,   469,   835,  1337,   159,   490,   872,  1397,
      166,   512,   911,  1459,   173,   535,   951,  1523,
      181,   558,   993,  1590,   189,   584,  1038,  1663,
      197,   610,  1085,  1738,   206,   637,  1133,  1815,
      215,   665,  1183,  1895,   225,   695,  1237,  1980,
      235,   726,  1291,  2068,   246,   759,  1349,  2161,
      257,   792,  1409,  2257,   268,   828,  1472,  2357,
      280,   865,  1538,  2463,   293,   903,  1606,  2572,
      306,   944,  1678,  2688,   319,   986,  1753,  2807,
      334,  1030,  1832,  2933,   349,  1076,  1914,  3065,
      364,  1124,  1999,  3202,   380,  1174,  2088,  3344,
      398,  1227,  2182,  3494,   415,  1281,  2278,  3649,
      434,  1339,  2380,  3811,   453,  1398,  2486,  3982,
      473,  1461,  2598,  4160,   495,  1526,  2714,  4346,
      517,  1594,  2835,  4540,   540,  1665,  2961,  4741,
      564,  1740,  3093,  4953,   589,  1818,  3232,  5175,
      615,  1898,  3375,  5405,   643,  1984,  3527,  5647,
      671,  2072,  3683,  5898,   701,  2164,  3848,  6161,
      733,  2261,  4020,  6438,   766,  2362,  4199,  6724,
      800,  2467,  4386,  7024,   836,  2578,  4583,  7339,
      873,  2692,  4786,  7664,   912,  2813,  5001,  8008,
      952,  2938,  5223,  8364,   995,  3070,  5457,  8739,
     1039,  3207,  5701,  9129,  1086,  3350,  5956,  9537,
     1134,  3499,  6220,  9960,  1185,  3655,  6497, 10404,
     1238,  3818,  6788, 10869,  1293,  3989,  7091, 11355,
     1351,  4166,  7407, 11861,  1411,  4352,  7738, 12390,
     1474,  4547,  8084, 12946,  1540,  4750,  8444, 13522,
     1609,  4962,  8821, 14126,  1680,  5183,  9215, 14756,
     1756,  5415,  9626, 15415,  1834,  5657, 10057, 16104,
     1916,  5909, 10505, 16822,  2001,  6173, 10975, 17574,
     2091,  6448, 11463, 18356,  2184,  6736, 11974, 19175,
     2282,  7037, 12510, 20032,  2383,  7351, 13068, 20926,
     2490,  7679, 13652, 21861,  2601,  8021, 14260, 22834,
     2717,  8380, 14897, 23854,  2838,  8753, 15561, 24918,
     2965,  9144, 16256, 26031,  3097,  9553, 16982, 27193,
     3236,  9979, 17740, 28407,  3380, 10424, 18532, 29675,
     3531, 10890, 19359, 31000,  3688, 11375, 20222, 32382,
     3853, 11883, 21125, 32767,  4025, 12414, 22069, 32767,
     4205, 12967, 23053, 32767,  4392, 13546, 24082, 32767,
     4589, 14151, 25157, 32767,  4793, 14783, 26280, 32767,
     5007, 15442, 27452, 32767,  5231, 16132, 28678, 32767,
     5464, 16851, 29957, 32767,  5708, 17603, 31294, 32767,
     5963, 18389, 32691, 32767,  6229, 19210, 32767, 32767,
     6507, 20067, 32767, 32767,  6797, 20963, 32767, 32767,
     7101, 21899, 32767, 32767,  7418, 22876, 32767, 32767,
     7749, 23897, 32767, 32767,  8095, 24964, 32767, 32767,
     8456, 26078, 32767, 32767,  8833, 27242, 32767, 32767,
     9228, 28457, 32767, 32767,  9639, 29727, 32767, 32767,
};

// The steps of the 2-bit codes: two magnitudes per row, for codes 0 and 1;
// code 3 - k takes -1 - the magnitude of code k.
constexpr std::array<int16_t, 128 * 2> kNarrowSteps = {
       64,   216,    67,   226,    70,   236,    74,   246,
       77,   257,    80,   268,    84,   280,    88,   294,
       92,   307,    96,   321,   100,   334,   104,   350,
      109,   365,   114,   382,   119,   399,   124,   416,
      130,   434,   136,   454,   142,   475,   148,   495,
      155,   519,   162,   541,   169,   564,   176,   590,
      185,   617,   193,   644,   201,   673,   210,   703,
      220,   735,   230,   767,   240,   801,   251,   838,
      262,   876,   274,   914,   286,   955,   299,   997,
      312,  1041,   326,  1089,   341,  1138,   356,  1188,
      372,  1241,   388,  1297,   406,  1354,   424,  1415,
      443,  1478,   462,  1544,   483,  1613,   505,  1684,
      527,  1760,   551,  1838,   576,  1921,   601,  2007,
      628,  2097,   656,  2190,   686,  2288,   716,  2389,
      748,  2496,   781,  2607,   816,  2724,   853,  2846,
      891,  2973,   930,  3104,   972,  3243,  1016,  3389,
     1061,  3539,  1108,  3698,  1158,  3862,  1209,  4035,
     1264,  4216,  1320,  4403,  1379,  4599,  1441,  4806,
     1505,  5019,  1572,  5244,  1642,  5477,  1715,  5722,
     1792,  5978,  1872,  6245,  1955,  6522,  2043,  6813,
     2134,  7118,  2229,  7436,  2329,  7767,  2432,  8114,
     2541,  8477,  2655,  8854,  2773,  9250,  2897,  9663,
     3026, 10094,  3162, 10546,  3303, 11016,  3450, 11508,
     3604, 12020,  3765, 12556,  3933, 13118,  4108, 13703,
     4292, 14315,  4483, 14953,  4683, 15621,  4892, 16318,
     5111, 17046,  5339, 17807,  5577, 18602,  5826, 19433,
     6086, 20300,  6358, 21205,  6642, 22152,  6938, 23141,
     7248, 24173,  7571, 25252,  7909, 26380,  8262, 27557,
     8631, 28786,  9016, 30072,  9419, 31413,  9839, 32767,
    10278, 32767, 10737, 32767, 11216, 32767, 11717, 32767,
    12240, 32767, 12786, 32767, 13356, 32767, 13953, 32767,
    14576, 32767, 15226, 32767, 15906, 32767, 16615, 32767,
};

// How each code moves the step index before its leak of index / 32.
constexpr std::array<int16_t, 8> kWideIndexMoves = {-13, 8, 76, 222, 222, 76, 8, -13};
// Both move tables read the same from either end, so a step and its negative counterpart move the
// index alike. The smallest magnitudes lower it and the others raise it, which makes the steps
// shrink in quiet passages and grow in loud ones.
constexpr std::array<int16_t, 4> kNarrowIndexMoves = {-18, 140, 140, -18};

// The three codes of a byte in the order they are decoded, the middle one the
// 2-bit code: 3:1 takes the low bits first, 6:1 the high bits first.
struct Codes {
  uint8_t code[3];
};
// The 2-bit code lands in position 1 for both ratios, and DecodeByte depends on that when it picks
// the narrow table by position. Byte 0xB4 is 101 10 100 in bits: 3:1 yields codes 4, 2, 5 and 6:1
// yields 5, 2, 4.
inline Codes CodesOf(MaceRatio ratio, uint8_t byte) {
  const auto high = static_cast<uint8_t>(byte >> 5);
  const auto middle = static_cast<uint8_t>((byte >> 3) & 3);
  const auto low = static_cast<uint8_t>(byte & 7);
  if (ratio == MaceRatio::ThreeToOne) return {{low, middle, high}};
  return {{high, middle, low}};
}

// The step of code (narrow: a 2-bit code) at the channel's index, moving the
// index on. The index never goes below zero; the row is bits 4..10 of it.
inline int32_t Step(MaceChannelState& s, uint8_t code, bool narrow) {
  // The mask keeps the lookup inside the 128 rows. An index can climb past 2047, since repeated
  // moves of 222 balance the leak only near 7104, and from 2048 on the rows start again at 0.
  const int row = (s.index >> 4) & 127;
  int32_t step;
  int32_t move;
  if (narrow) {
    const int16_t* steps = &kNarrowSteps[static_cast<size_t>(row) * 2];
    // In row 0 codes 0 to 3 give 64, 216, -217, -65. The -1 keeps the mirrored value of 32767 at
    // -32768, still within 16 bits.
    step = code < 2 ? steps[code] : -1 - steps[3 - code];
    move = kNarrowIndexMoves[code];
  } else {
    const int16_t* steps = &kWideSteps[static_cast<size_t>(row) * 4];
    step = code < 4 ? steps[code] : -1 - steps[7 - code];
    move = kWideIndexMoves[code];
  }
  // The leak is taken from the old index, after the row has been read, so a code affects the steps
  // of later codes and not its own. Wide code 3 at index 100 gives 100 + 222 - 3 = 319, moving
  // from row 6 to row 19; code 0 at index 5 gives -8, stored as 0. Even from 32767 the result is
  // at most 31966, so the cast loses nothing.
  const auto index = static_cast<int16_t>(s.index + move - (s.index >> 5));
  s.index = index < 0 ? int16_t{0} : index;
  return step;
}

// The predictor's sum kept to 16 bits; the lowest value is -32767, not -32768,
// in the reference's arithmetic.
inline int16_t ClampSum(int32_t sum) {
  if (sum > 32767) return 32767;
  // A sum of exactly -32768 passes unchanged; only lower ones, such as -32769, become -32767.
  if (sum < -32768) return -32767;
  return static_cast<int16_t>(sum);
}

// A decoded value's high byte, repeated into both bytes of a 16-bit sample,
// as a float.
inline float Widen(int32_t value) {
  // The low byte is dropped, so the output has 256 levels: 0x1234 becomes 0x1212, which is 4626 /
  // 32768, about 0.141. Repeating the byte stretches the range to -32640..32639 and keeps -1 at
  // -1.
  const int32_t high = (value >> 8) & 0xFF;
  return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(high << 8 | high))) *
         0x1p-15f;
}

// Decodes one byte of a channel into 3 (3:1) or 6 (6:1) samples.
template <MaceRatio ratio>
inline void DecodeByte(uint8_t byte, MaceChannelState& s, float* samples) {
  // The codes must be taken in this order, because each one changes the index and level that the
  // next one reads.
  const Codes codes = CodesOf(ratio, byte);
  for (int k = 0; k < 3; ++k) {
    const int32_t step = Step(s, codes.code[k], k == 1);
    if constexpr (ratio == MaceRatio::ThreeToOne) {
      const int16_t value = ClampSum(step + s.level);
      // The level keeps about seven eighths of the value, so old steps fade out. A value of 37
      // leaves 37 - 4 = 33. The sample is made from the value before this decay.
      s.level = static_cast<int16_t>(value - (value >> 3));
      samples[k] = Widen(value);
    } else {
      // The leak grows while the steps keep the sign of the last output and
      // shrinks when they turn.
      if ((s.previous ^ step) >= 0) {
        // The XOR is non-negative when both sign bits agree, so zero counts as positive. A larger
        // factor keeps more of the sum in the level: from 0, one matching step gives 506 and a
        // turn after it 192.
        s.factor = static_cast<int16_t>(std::min(s.factor + 506, 32767));
      } else {
        s.factor = s.factor - 314 < -32768 ? int16_t{-32767} : static_cast<int16_t>(s.factor - 314);
      }
      const int16_t sum = ClampSum(step + s.level);
      // Uses the factor just updated, as a fraction of 32768: sum 1000 with factor 16384 leaves
      // 500. A negative factor flips the sign of the level.
      s.level = static_cast<int16_t>((sum * s.factor) >> 15);
      // Outputs are kept at half size so that adding two of them stays within 16 bits.
      const int32_t current = sum >> 1;
      const int32_t before = s.beforePrevious;
      // Each code yields two samples centred on the previous output, so the sound lags one code
      // behind the input. The first leans three quarters towards the older neighbour, the second
      // as much towards the newer one: with before 100, previous 200 and current 300 they are 350
      // and 450 ahead of Widen.
      samples[2 * k] = Widen(s.previous + before + ((current - before) >> 2));
      samples[2 * k + 1] = Widen(s.previous + current + ((before - current) >> 2));
      // Shift only after both samples and the sign test have used the old values, and move
      // previous out before it is overwritten.
      s.beforePrevious = s.previous;
      s.previous = static_cast<int16_t>(current);
    }
  }
}

// One channel's bytes in units units, stride bytes apart from in, into to
// (null: the state only).
template <MaceRatio ratio>
void DecodeChannel(const uint8_t* in, int64_t units, int64_t stride, MaceChannelState& state,
                   float* to) {
  constexpr int kBytes = MaceChannelBytes(ratio);
  // Has to equal the number of samples DecodeByte writes for this ratio, 3 or 6; otherwise the
  // bytes of a unit would overlap or leave gaps in the output.
  constexpr int kSamples = kMaceUnitFrames / kBytes;
  MaceChannelState s = state;
  float scratch[kMaceUnitFrames];
  for (int64_t u = 0; u < units; ++u, in += stride) {
    // With no output array each unit overwrites the same scratch, but every byte is still decoded,
    // because the state depends on all of them.
    float* samples = to ? to + u * kMaceUnitFrames : scratch;
    for (int b = 0; b < kBytes; ++b) DecodeByte<ratio>(in[b], s, samples + b * kSamples);
  }
  // The caller's state changes only here, once the last unit is done; with zero units it gets back
  // the value it had.
  state = s;
}

}  // namespace

// Units hold the bytes of channel 0, then channel 1 and so on, perUnit bytes each. The caller
// provides units * stride readable bytes, and states and out with an entry for each channel; an
// entry of out may be null, but not out itself.
void DecodeMace(MaceRatio ratio, const uint8_t* in, int64_t units, int channels,
                MaceChannelState* states, float* const* out) {
  const int perUnit = MaceChannelBytes(ratio);
  const int64_t stride = int64_t{perUnit} * channels;
  for (int c = 0; c < channels; ++c) {
    const uint8_t* first = in + int64_t{c} * perUnit;
    // The ratio is tested once per channel, so the loops over units and bytes are compiled for a
    // fixed ratio.
    if (ratio == MaceRatio::ThreeToOne) {
      DecodeChannel<MaceRatio::ThreeToOne>(first, units, stride, states[c], out[c]);
    } else {
      DecodeChannel<MaceRatio::SixToOne>(first, units, stride, states[c], out[c]);
    }
  }
}

namespace {

class MaceDecoder final : public PacketDecoder {
 public:
  MaceDecoder(MaceRatio ratio, int channels)
      : ratio_(ratio), channels_(channels), states_(static_cast<size_t>(channels)) {}
  // Must match the stride DecodeMace uses, as callers size their data by it.
  int64_t unitBytes() const override { return int64_t{MaceChannelBytes(ratio_)} * channels_; }
  int64_t unitFrames() const override { return kMaceUnitFrames; }
  // A unit starts from the state the one before it left, so decoding from the middle of a stream
  // needs a state restored for that point to give the same samples.
  bool independentUnits() const override { return false; }
  int64_t preRollUnits() const override { return 0; }
  void Reset() override { std::fill(states_.begin(), states_.end(), MaceChannelState{}); }
  // Cannot fail on content: every byte value splits into codes that the tables cover.
  bool Decode(const uint8_t* data, int64_t units, float* const* out) override {
    DecodeMace(ratio_, data, units, channels_, states_.data(), out);
    return true;
  }

  // The words, channel by channel: index, factor, level, previous, the one
  // before it.
  bool SaveState(DecoderState& state) const override {
    // The loop below writes five words per channel, so kMaceStateWords has to stay in step with it
    // and with RestoreState when a field is added.
    state.words.resize(states_.size() * kMaceStateWords);
    int32_t* word = state.words.data();
    for (const MaceChannelState& s : states_) {
      *word++ = s.index;
      *word++ = s.factor;
      *word++ = s.level;
      *word++ = s.previous;
      *word++ = s.beforePrevious;
    }
    return true;
  }
  bool RestoreState(const DecoderState& state) override {
    // Refuses a state saved with another channel count.
    if (state.words.size() != states_.size() * kMaceStateWords) return false;
    // Every word is a 16-bit value, and the index never negative, in any
    // state a decode reaches.
    for (size_t i = 0; i < state.words.size(); ++i) {
      const int32_t word = state.words[i];
      // The first word of each group is the index, hence its lower bound of 0. The whole list is
      // checked before anything is assigned, so a refused state leaves the decoder as it was.
      if (word < (i % kMaceStateWords == 0 ? 0 : -32768) || word > 32767) return false;
    }
    const int32_t* word = state.words.data();
    for (MaceChannelState& s : states_) {
      s.index = static_cast<int16_t>(*word++);
      s.factor = static_cast<int16_t>(*word++);
      s.level = static_cast<int16_t>(*word++);
      s.previous = static_cast<int16_t>(*word++);
      s.beforePrevious = static_cast<int16_t>(*word++);
    }
    return true;
  }

 private:
  MaceRatio ratio_;
  int channels_;
  std::vector<MaceChannelState> states_;
};

}  // namespace

std::unique_ptr<PacketDecoder> MakeMaceDecoder(MaceRatio ratio, int channels) {
  // Checked before the constructor converts the count to size_t, where a negative one would turn
  // into a huge vector size.
  if (channels < 1) return nullptr;
  return std::make_unique<MaceDecoder>(ratio, channels);
}

// Takes only the channel count from the format, and passes on the null result when that is below
// 1.
std::unique_ptr<PacketDecoder> MakeMace3PacketDecoder(const StreamFormat& format) {
  return MakeMaceDecoder(MaceRatio::ThreeToOne, format.channels);
}

std::unique_ptr<PacketDecoder> MakeMace6PacketDecoder(const StreamFormat& format) {
  return MakeMaceDecoder(MaceRatio::SixToOne, format.channels);
}

}  // namespace Sonolith::decoder
