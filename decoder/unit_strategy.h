// Decoding by units of constant size, read straight from the file by
// position. The frame count follows from where the sound data ends, and a
// read decodes only the units that hold its range, starting from the nearest
// point whose decoder state is known: the unit itself for independent units,
// a pre-roll for a codec whose state provably settles, the nearest kept
// decoder state for a decoder that hands its state out, otherwise where one
// of a few parked decoders stands or the first unit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/decoding_strategy.h"
#include "decoder/packet_decoder.h"

namespace Sonolith::decoder {

// How far the search for a decoder's state from the units after a position
// (a StateFinder) reaches.
struct FindTuning {
  // A state is searched for a unit that lies more than this many units after
  // the nearest known state; nearer, decoding on from that state costs less.
  int64_t beyondUnits = 256;
  // A walk starts this many units before the wanted unit at first, so that a
  // state it finds a little after its start still lies before the wanted
  // unit; where it finds it only after the wanted unit, the next walk starts
  // as far before the wanted unit as that one went, and a little more, up to
  // the most.
  int64_t firstLookback = 64;
  int64_t lookbackMargin = 32;
  int64_t mostLookback = 2048;
  // A walk takes at most this many units, and reads them this many at first,
  // then twice as many at a time.
  int64_t walkUnits = 4096;
  int64_t firstWalkRead = 16;
  // Whether a stream keeps the finder's rule is judged on this many units
  // from its start.
  int64_t trustUnits = 256;
};

// Test hook: the tuning of the strategies made from now on, so that a fuzzer
// reaches the search with small files. Nothing a host sets reaches it.
void SetFindTuningForTest(const FindTuning& tuning);

class UnitStrategy final : public DecodingStrategy {
 public:
  // The strategy for the sound data at bytes [dataStart, dataStart +
  // dataBytes) of file, when a packet decoder decodes format in units of
  // constant size; null otherwise. The strategy keeps a copy of
  // format.parameters.
  static std::unique_ptr<UnitStrategy> Make(const OpenedFile& file, const StreamFormat& format,
                                            int64_t dataStart, int64_t dataBytes);

  int64_t CountFrames() override;
  HostResult Read(int64_t position, uint32_t count, float* const* out) override;
  AVCodecID codecId() const override { return parameters_->codec_id; }
  const AVChannelLayout& channelLayout() const override { return parameters_->ch_layout; }

 private:
  // A decoder, the unit its state continues with (-1: none), and its decoded
  // window: frames [decodedStart, decodedEnd), planar, in decoded.
  struct Lane {
    std::unique_ptr<PacketDecoder> decoder;
    int64_t nextUnit = -1;
    std::vector<float> decoded;
    int64_t decodedStart = 0;
    int64_t decodedEnd = 0;
  };
  // Where decoding can start so that a given unit decodes as in a straight
  // decode: at unit `unit`, with the kept state `checkpoint`, or with a
  // fresh decoder when checkpoint is -1.
  struct StartPoint {
    int64_t unit = 0;
    int64_t checkpoint = -1;
    // Or, when not -1, with the found state before foundAt_[found].
    int64_t found = -1;
  };

  UnitStrategy(const OpenedFile& file, ParametersHandle parameters, const StreamFormat& format,
               int64_t dataStart, int64_t dataBytes, std::unique_ptr<PacketDecoder> decoder);

  bool CountUnits();

  StartPoint StartFor(int64_t unit) const;
  HostResult PositionDecoder(int64_t unit);
  HostResult PlaceDecoder(int64_t unit);
  HostResult SwitchDecoder(int64_t from, int64_t unit);
  HostResult DecodeUnits(int64_t first, int64_t units, float* const* out, int64_t at);
  uint8_t* Raw(size_t bytes);
  bool KeepState();
  void MakeWindow();
  HostResult FindState(int64_t unit, bool& found);
  const uint8_t* ReadStored(int64_t first, int64_t units);
  void KeepFound(int64_t unit, const std::vector<int32_t>& words);
  void TakeLane(size_t index) noexcept;
  void PointAtWindow() noexcept;

  OpenedFile file_;
  // The stream's parameters, made from the file's facts, which FFmpeg's
  // decoders are made from; format_ points at them.
  ParametersHandle parameters_;
  StreamFormat format_;
  const FindTuning find_;
  int channels_;
  // Byte position of the first unit, and the bytes of sound data from there.
  int64_t firstPacket_;
  int64_t dataBytes_;
  // -1 until counted.
  int64_t totalFrames_ = -1;
  int64_t dataUnits_ = 0;
  // Units decoded at most in one call straight into a caller's buffers (or
  // only for the state), and in one call into a decoded window, which holds
  // that many units.
  int64_t chunkUnits_ = 0;
  int64_t skipUnits_ = 0;
  int64_t windowUnits_ = 0;

  // The decoder in use, and decoders of the same stream kept where earlier
  // reads left them, the one used longest ago first.
  Lane active_;
  std::vector<Lane> parked_;
  // The raw bytes of the units being decoded, rawBytes_ of them; held only
  // during a read.
  std::unique_ptr<uint8_t[]> raw_;
  size_t rawBytes_ = 0;
  // The channels of the active lane's window, and where a decode writes.
  std::vector<float*> decodedChannels_;
  std::vector<float*> targetChannels_;

  // Decoder states before units 0, K, 2K, ... (K = checkpointUnits_, set
  // when the units are counted), each stateWords_ words, kept as decoding
  // first passes them; only for a decoder that hands out its state.
  int64_t checkpointUnits_ = 0;
  int64_t mostCheckpoints_ = 0;
  size_t stateWords_ = 0;
  std::vector<int32_t> checkpoints_;
  DecoderState state_;

  // Where the decoder can find its state from the units after a position:
  // the finder, whether the stream's first units show that it keeps the
  // finder's rule (unknown until first needed), and the states found, with
  // the ones kept on from decodes that started at them, the oldest first: the
  // units they lie before, and their stateWords_ words each.
  std::unique_ptr<StateFinder> finder_;
  enum class Trust { Unknown, Yes, No };
  Trust trust_ = Trust::Unknown;
  std::vector<int64_t> foundAt_;
  std::vector<int32_t> found_;
  // Decoding on from a found state keeps the state before every unit that
  // is a multiple of this, beyond the kept checkpoints.
  int64_t foundUnits_ = 0;
  // Whether the active decoder went on from a found state rather than from
  // the first unit or a checkpoint.
  bool fromFound_ = false;
  // The decoder's count of units off their headers when last looked at.
  int64_t offHeaders_ = 0;
};

}  // namespace Sonolith::decoder
