// IMA 4:1 ADPCM as AIFF-C stores it ('ima4'): for every 64 frames one block
// of 34 bytes per channel, channel after channel. A block is a 16-bit header
// (the top nine bits of the predictor, then a seven-bit step index) and 32
// bytes of 4-bit codes, low nibble first. Decoding matches FFmpeg's
// adpcm_ima_qt decoder sample for sample, including the way it carries the
// predictor from one block into the next.
#pragma once

#include <cstdint>
#include <memory>

#include "aiff/bytes.h"
#include "decoder/codec_table.h"
#include "decoder/packet_decoder.h"

namespace Sonolith::decoder {

// The block's geometry, from the codec table.
inline constexpr int kIma4BlockBytes = CodecOf(aiff::Coding::Ima4).units.bytes;
inline constexpr int kIma4BlockFrames =
    static_cast<int>(CodecOf(aiff::Coding::Ima4).units.frames);

// What one channel's decoder carries from block to block. A fresh decoder
// starts at zero for both.
struct Ima4ChannelState {
  int32_t predictor = 0;
  int32_t stepIndex = 0;
  bool operator==(const Ima4ChannelState&) const = default;
};

// The predictor (its top nine bits, the low seven clear) and the step index
// that a block's 16-bit header holds; the step index may lie past 88.
inline Ima4ChannelState Ima4Header(const uint8_t* block) {
  const int32_t word = aiff::BE16Signed(block);
  return {word & ~0x7F, word & 0x7F};
}

// Takes a block's header into state the way FFmpeg's decoder does: the
// header's values replace the carried ones only when the step indexes differ
// or the two predictors are more than 127 apart. Returns false when the
// resulting step index lies past 88 (the block cannot be decoded).
bool TakeIma4Header(const uint8_t* block, Ima4ChannelState& state);

// Runs two predictors, low and high, through the 64 codes of one block (the
// 32 bytes after its header) from stepIndex (at most 88), each exactly as a
// decode would, and leaves stepIndex where the block ends. The step indexes
// follow from the codes alone, so both predictors share them.
void AdvanceIma4Pair(const uint8_t* codes, int32_t& stepIndex, int32_t& low, int32_t& high);

// Decodes groups consecutive block groups (channels * 34 bytes each, 64
// frames each) from in, carrying states[0 .. channels - 1] along, into
// out[c] + at for every channel c whose pointer is not null. A block whose
// header names a step index above 88 makes its group undecodable: the
// channels before it still advance their states, its own state takes the
// header's values, the later channels keep theirs, and the group's 64 frames
// come out as silence in every channel. Returns the number of such groups.
// When offHeaders is not null, adds to it the number of blocks whose header
// the carried state did not round down to (see Ima4StateResolver).
int64_t DecodeIma4Groups(const uint8_t* in, int64_t groups, int channels, Ima4ChannelState* states,
                         float* const* out, int64_t at, int64_t* offHeaders = nullptr);

// The same groups for the states alone: states end as DecodeIma4Groups
// leaves them, and offHeaders (when not null) grows as it does, but no
// sample is written, and a block at the smallest step whose codes have no
// magnitude (silence) is passed over without its codes being run.
void AdvanceIma4Groups(const uint8_t* in, int64_t groups, int channels, Ima4ChannelState* states,
                       int64_t* offHeaders = nullptr);

// A packet decoder of whole block groups (one unit = channels * 34 bytes,
// 64 frames) for channels of at least 1. The predictor carried from block to
// block means that no number of blocks before a position settles the state,
// so the decoder hands its state out (SaveState, RestoreState: a predictor
// and a step index per channel) for the stream to keep and go back to.
// A group with a block whose step index lies past 88 decodes to silence (see
// DecodeIma4Groups); Decode never refuses the data. The decoder's state can
// also be found from the groups after a position (MakeStateFinder).
std::unique_ptr<PacketDecoder> MakeIma4Decoder(int channels);

}  // namespace Sonolith::decoder
