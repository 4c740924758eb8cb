// GSM 6.10 full-rate speech as AIFF-C stores it ('GSM '): one channel, a
// 33-byte frame for every 160 samples. A frame is a 4-bit signature and 260
// bits of parameters, most significant bit first: eight coded log area
// ratios, then four sub-frames of 40 samples, each a long-term lag and gain,
// a grid position, a block maximum and thirteen 3-bit pulses.
//
// Decoding is RPE-LTP synthesis in 16-bit fixed point: the pulses are
// dequantised onto the grid and added to the long-term prediction from the
// last 120 residual samples; the residual runs through the short-term
// lattice filter, whose reflection coefficients come from the log area
// ratios interpolated between the previous frame's and this one's; then
// de-emphasis, upscaling and truncation to 13 bits. Samples match FFmpeg's
// gsm decoder bit for bit on every frame, damaged ones included: a lag outside
// 40 .. 120 is clamped into that range, and the residual and the lattice
// filter wrap around in two's complement where the fixed-point arithmetic of
// the speech standard would saturate. Each sample is then scaled by 1/32768,
// as the decoder reader converts FFmpeg's 16-bit output.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "decoder/codec_table.h"
#include "decoder/packet_decoder.h"

namespace Sonolith::decoder {

// The frame's geometry, from the codec table.
inline constexpr int kGsm610FrameBytes = CodecOf(aiff::Coding::Gsm610).units.bytes;
inline constexpr int kGsm610FrameSamples =
    static_cast<int>(CodecOf(aiff::Coding::Gsm610).units.frames);

// Everything the decoder carries from one frame to the next. A fresh decoder
// starts with all of it zero.
struct Gsm610State {
  // The last 120 reconstructed residual samples, oldest first: the long-term
  // predictor's source.
  std::array<int16_t, 120> history{};
  // The short-term synthesis lattice's memory.
  std::array<int32_t, 8> lattice{};
  // The previous frame's decoded log area ratios, for the interpolation.
  std::array<int32_t, 8> previousLar{};
  // The de-emphasis filter's last output.
  int32_t deemphasis = 0;
  bool operator==(const Gsm610State&) const = default;
};

// Decodes frames consecutive 33-byte frames from in, carrying state along,
// into out[0 .. frames * 160 - 1] as floats; out may be null (the frames
// then only advance the state). Every frame decodes, whatever its bytes.
void DecodeGsm610Frames(const uint8_t* in, int64_t frames, Gsm610State& state, float* out);

// The number of 32-bit words a Gsm610State takes in a DecoderState.
inline constexpr int kGsm610StateWords = 8 + 8 + 1 + 60;

// A packet decoder of whole frames (one unit = 33 bytes, 160 frames) for one
// channel; null for any other channel count. The filters and the long-term
// history carry on from frame to frame and do not forget a fresh start in any
// bounded number of frames, so the decoder hands its state out (SaveState,
// RestoreState: kGsm610StateWords words) for the stream to keep and go back
// to. Decode never fails.
std::unique_ptr<PacketDecoder> MakeGsm610Decoder(int channels);

}  // namespace Sonolith::decoder
