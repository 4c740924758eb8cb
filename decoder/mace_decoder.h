// MACE 3:1 and 6:1 as AIFF-C stores them ('MAC3', 'MAC6'): per channel, a
// unit of 2 bytes (3:1) or 1 byte (6:1) that decodes to 6 frames, the
// channels' bytes one after the other within a unit.
//
// Every byte holds three codes, 3, 2 and 3 bits wide. Each code picks a step
// from an adaptive table (a row chosen by the channel's step index, which
// every code moves and which leaks back towards zero), and the step drives a
// leaky predictor. 3:1 gives one sample per code. 6:1 gives two per code,
// interpolated between the last two predictor outputs and the new one, and
// its predictor's leak adapts to whether successive steps keep their sign.
// The decoded value is 8 bits, widened to 16 by repeating its byte, then
// scaled by 1/32768 as the decoder reader converts 16-bit samples.
//
// The samples are those of the format's reference decoder: every code of
// the fixtures' files decodes as it does. FFmpeg's mace decoder rounds the
// first of 6:1's two interpolated samples the other way where the step to
// the new output is not a multiple of four, which moves that sample one step
// of the 8-bit value where the sum lies on a multiple of 256; everywhere else
// the two agree.
#pragma once

#include <cstdint>
#include <memory>

#include "decoder/packet_decoder.h"

namespace Sonolith::decoder {

enum class MaceRatio { ThreeToOne, SixToOne };

inline constexpr int kMaceUnitFrames = 6;

// The bytes one channel takes in a unit.
constexpr int MaceChannelBytes(MaceRatio ratio) { return ratio == MaceRatio::ThreeToOne ? 2 : 1; }

// What one channel carries from code to code. A fresh decoder starts with
// all of it zero.
struct MaceChannelState {
  int16_t index = 0;   // the step index: bits 4..10 choose the table's row
  int16_t factor = 0;  // 6:1: the predictor's leak (Q15)
  int16_t level = 0;   // the predictor
  int16_t previous = 0;        // 6:1: the last output, halved
  int16_t beforePrevious = 0;  // 6:1: the one before it
  bool operator==(const MaceChannelState&) const = default;
};

// Decodes units consecutive units of channels channels from in, carrying
// states[0 .. channels - 1] along, into out[c][0 .. units * 6 - 1] for every
// channel c whose pointer is not null (a null pointer: that channel only
// advances its state). Every byte decodes, whatever its value.
void DecodeMace(MaceRatio ratio, const uint8_t* in, int64_t units, int channels,
                MaceChannelState* states, float* const* out);

// The number of 32-bit words a channel's state takes in a DecoderState.
inline constexpr int kMaceStateWords = 5;

// A packet decoder of whole units for channels channels (at least 1); null
// otherwise. The state carried from unit to unit is a few words per channel
// and settles onto a straight decode's only after an unbounded number of
// units, so the decoder hands it out (SaveState, RestoreState) for the
// stream to keep and go back to. Decode never fails.
std::unique_ptr<PacketDecoder> MakeMaceDecoder(MaceRatio ratio, int channels);

}  // namespace Sonolith::decoder
