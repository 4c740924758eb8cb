#include "decoder/unit_strategy.h"

#include <algorithm>
#include <cstring>

#include "aiff/sound_data.h"

namespace Sonolith::decoder {
namespace {

// A read decodes at most this many frames' units in one call straight into
// the caller's buffers (and reads at most about StoredUnits::mostPerRead()
// units of stored data at once).
constexpr int64_t kChunkFrames = 8192;
// The units that a read needs only part of are decoded into a window of
// about this many bytes of floats (at least one unit), made on first need:
// the next read mostly starts where the last one ended, inside it.
constexpr int64_t kWindowBytes = 4096;

}  // namespace

std::unique_ptr<UnitStrategy> UnitStrategy::Make(const OpenedFile& file, const StreamFormat& format,
                                                 int64_t dataStart, int64_t dataBytes,
                                                 uint32_t commFrames) {
  // The decoders keep pointing at the parameters: the strategy owns a copy.
  // Without parameters only the project's own decoders are asked.
  StreamFormat own = format;
  ffmpeg::ParametersHandle parameters;
  if (format.parameters) {
    parameters.reset(ffmpeg::Allocated(avcodec_parameters_alloc()));
    if (ffmpeg::Checked(avcodec_parameters_copy(parameters.get(), format.parameters)) < 0)
      return nullptr;
    own.parameters = parameters.get();
  }
  std::unique_ptr<PacketDecoder> decoder = MakePacketDecoder(own);
  if (!decoder) return nullptr;
  return std::unique_ptr<UnitStrategy>(
      new UnitStrategy(file, std::move(parameters), own, dataStart, dataBytes, commFrames,
                       std::move(decoder)));
}

// The sound data's whole units, where the container scan located it
// (aiff/sound_data.h): a unit cut short at the end does not count.
UnitStrategy::UnitStrategy(const OpenedFile& file, ffmpeg::ParametersHandle parameters,
                           const StreamFormat& format, int64_t dataStart, int64_t dataBytes,
                           uint32_t commFrames, std::unique_ptr<PacketDecoder> decoder)
    : parameters_(std::move(parameters)),
      format_(format),
      layout_{AV_CHANNEL_ORDER_UNSPEC, format.channels, {}, nullptr},
      channels_(format.channels),
      grid_(decoder->unitFrames(), decoder->unitBytes()),
      units_(file, dataStart, grid_, grid_.WholeUnitsInBytes(dataBytes)),
      frames_{aiff::UnitStreamFrames(units_.count().n, grid_.unitFrames(), commFrames)} {
  skipUnits_ = units_.mostPerRead();
  chunkUnits_ = std::min(grid_.WholeUnitsIn(Frames{kChunkFrames}), skipUnits_);
  if (chunkUnits_ < Units{1}) chunkUnits_ = Units{1};
  windowUnits_ = grid_.WholeUnitsIn(Frames{kWindowBytes / (channels_ * int64_t{sizeof(float)})});
  if (windowUnits_ < Units{1}) windowUnits_ = Units{1};
  decodedChannels_.assign(static_cast<size_t>(channels_), nullptr);
  targetChannels_.assign(static_cast<size_t>(channels_), nullptr);
  active_.decoder = std::move(decoder);
  active_.next = Units{0};
  start_ = MakeStartPoints(active_, units_, format_, costs_);
}

// The active lane's window, one plane per channel (none before it is made).
float* const* UnitStrategy::WindowPlanes() noexcept {
  const int64_t windowFrames = grid_.FrameOf(windowUnits_).n;
  for (int c = 0; c < channels_; ++c) {
    decodedChannels_[c] =
        active_.decoded.empty() ? nullptr : active_.decoded.data() + c * windowFrames;
  }
  return decodedChannels_.data();
}

int64_t UnitStrategy::CountFrames() { return frames_.n; }

// Reads units first .. first + units - 1 from the file and decodes them, the
// decoder's state continuing from the unit before first, into out[c] + at
// for every channel whose pointer is not null (out itself null: only for the
// state), letting the start points keep what they keep on the way. The
// decoded window is empty afterwards.
HostResult UnitStrategy::DecodeUnits(Units first, Units units, float* const* out, Frames at) {
  PacketDecoder& decoder = *active_.decoder;
  active_.ForgetWindow();
  active_.next = kNowhere;
  // Only units of the sound data are ever decoded.
  if (first < Units{0} || units < Units{0} || first + units > units_.count())
    return HostResult::BadFile;
  // The count promised these bytes: the file shrank, or reading it failed.
  const uint8_t* raw = units_.Read(first, units);
  if (!raw) return HostResult::ReadError;
  for (Units done{0}; done < units;) {
    Units most;
    HostResult r = start_->Pass(first + done, active_, most);
    if (r != HostResult::Ok) return r;
    const Units n = std::min(units - done, most);
    const Frames to = at + grid_.FrameOf(done);
    for (int c = 0; c < channels_; ++c) {
      targetChannels_[c] = out && out[c] ? out[c] + to.n : nullptr;
    }
    if (!decoder.Decode(raw + grid_.BytesOf(done), n.n, targetChannels_.data()))
      return HostResult::BadFile;
    done += n;
  }
  active_.next = first + units;
  start_->Decoded(active_);
  return HostResult::Ok;
}

// Brings the active decoder to where unit decodes as in a straight decode.
//
// It takes two rounds at most. A decode on from a found state that meets a
// unit breaking the finder's rule gives the found states up for good
// (StartPoints::Decoded), and the decoder then stands nowhere; the second
// round starts from a checkpoint or the first unit, which nothing gives up,
// and decodes at most up to unit.
HostResult UnitStrategy::PositionDecoder(Units unit) {
  for (int round = 0; round < 2; ++round) {
    HostResult r = start_->Place(unit, active_);
    if (r != HostResult::Ok) return r;
    // Every step moves the decoder forward, and none past unit.
    while (active_.next >= Units{0} && active_.next < unit) {
      const Units n = std::min(skipUnits_, unit - active_.next);
      costs_.skippedUnits += n.n;
      r = DecodeUnits(active_.next, n, nullptr, Frames{});
      if (r != HostResult::Ok) return r;
    }
    if (active_.next == unit) return HostResult::Ok;
  }
  return HostResult::BadFile;  // cannot happen: the second round never gives up
}

// Frames position .. position + count - 1, all inside the stream.
HostResult UnitStrategy::Read(int64_t position, uint32_t count, float* const* out) {
  // The stored data's buffer is given up with the read, whatever it answers.
  struct ReleaseStored {
    StoredUnits& units;
    ~ReleaseStored() { units.Release(); }
  } release{units_};
  const Frames first{position};
  const Frames end = first + Frames{count};
  const Units lastUnit = std::min(grid_.UnitOf(end - Frames{1}), units_.count() - Units{1});
  Frames current = first;
  // Each turn delivers frames from a window, or makes a window that holds
  // current (a parked one, or one decoded now) for the next turn, or decodes
  // frames straight into the caller's buffers.
  while (current < end) {
    if (active_.Holds(current)) {
      const Frames n = std::min(end, active_.decodedEnd) - current;
      float* const* planes = WindowPlanes();
      for (int c = 0; c < channels_; ++c) {
        if (out[c]) {
          std::memcpy(out[c] + (current - first).n, planes[c] + (current - active_.decodedStart).n,
                      static_cast<size_t>(n.n) * sizeof(float));
        }
      }
      current = current + n;
      continue;
    }
    // Another reader's decoder may hold the frames in its window.
    if (start_->TakeHolding(current, active_)) continue;
    const Units unit = grid_.UnitOf(current);
    if (unit > lastUnit) return HostResult::BadFile;  // cannot happen: the count holds every frame
    HostResult r = PositionDecoder(unit);
    if (r != HostResult::Ok) return r;
    const Units whole = grid_.WholeUnitsIn(end - current);
    if (current == grid_.FrameOf(unit) && whole >= Units{1}) {
      // Whole units straight into the caller's buffers.
      const Units n = std::min(chunkUnits_, whole);
      r = DecodeUnits(unit, n, out, current - first);
      if (r != HostResult::Ok) return r;
      current = current + grid_.FrameOf(n);
      continue;
    }
    // A unit the range holds only part of goes through the decoded window.
    const Units n = std::min(windowUnits_, lastUnit - unit + Units{1});
    if (active_.decoded.empty())
      active_.decoded.resize(static_cast<size_t>(grid_.FrameOf(windowUnits_).n * channels_));
    r = DecodeUnits(unit, n, WindowPlanes(), Frames{});
    if (r != HostResult::Ok) return r;
    active_.decodedStart = grid_.FrameOf(unit);
    active_.decodedEnd = grid_.FrameOf(unit + n);
  }
  return HostResult::Ok;
}

}  // namespace Sonolith::decoder
