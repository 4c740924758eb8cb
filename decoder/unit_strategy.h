// Decoding by units of constant size, read straight from the file by
// position. The frame count follows from where the sound data ends, and a
// read decodes only the units that hold its range, starting where one of the
// ways in start_points.h says that a decode gives a straight decode's frames:
// the unit itself for independent units, a pre-roll for a codec whose state
// provably settles, the nearest kept decoder state for a decoder that hands
// its state out (or one found from the units after the position), otherwise
// where one of a few parked decoders stands or the first unit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/decoding_strategy.h"
#include "decoder/packet_decoder.h"
#include "decoder/start_points.h"
#include "decoder/stored_units.h"

namespace Sonolith::decoder {

class UnitStrategy final : public DecodingStrategy {
 public:
  // The strategy for the sound data at bytes [dataStart, dataStart +
  // dataBytes) of file, whose COMM chunk states commFrames, when a packet
  // decoder decodes format in units of constant size; null otherwise. Its
  // frames are the whole units' frames as their writer meant them
  // (aiff::UnitStreamFrames). The strategy keeps a copy of
  // format.parameters (none without them: only the project's own decoders
  // are then asked).
  static std::unique_ptr<UnitStrategy> Make(const OpenedFile& file, const StreamFormat& format,
                                            int64_t dataStart, int64_t dataBytes,
                                            uint32_t commFrames);

  int64_t CountFrames() override;
  HostResult Read(int64_t position, uint32_t count, float* const* out) override;
  const AVChannelLayout& channelLayout() const override { return layout_; }

 private:
  UnitStrategy(const OpenedFile& file, ffmpeg::ParametersHandle parameters,
               const StreamFormat& format, int64_t dataStart, int64_t dataBytes,
               uint32_t commFrames, std::unique_ptr<PacketDecoder> decoder);

  HostResult PositionDecoder(Units unit);
  HostResult DecodeUnits(Units first, Units units, float* const* out, Frames at);
  float* const* WindowPlanes() noexcept;

  // The stream's parameters, made from the file's facts, which FFmpeg's
  // decoders are made from; format_ points at them. None for the project's
  // own decoders.
  ffmpeg::ParametersHandle parameters_;
  StreamFormat format_;
  // The channel count in unspecified order, as FFmpeg's decoders are given it.
  AVChannelLayout layout_;
  int channels_;
  UnitGrid grid_;
  StoredUnits units_;
  // The frames of a straight decode: all of the whole units' frames, or
  // fewer where COMM counts frames that end inside the last unit.
  Frames frames_;
  // Units decoded at most in one call straight into a caller's buffers, or
  // only for the state, and in one call into a decoded window, which holds
  // that many units.
  Units chunkUnits_;
  Units skipUnits_;
  Units windowUnits_;

  // The decoder in use, with its window.
  Lane active_;
  // The channels of the active lane's window, and where a decode writes.
  std::vector<float*> decodedChannels_;
  std::vector<float*> targetChannels_;
  // Where a decode starts; it may keep more lanes.
  std::unique_ptr<StartPoints> start_;
};

}  // namespace Sonolith::decoder
