#include "decoder/unit_strategy.h"

#include <algorithm>
#include <cstring>

#include "aiff/byte_reader.h"
#include "aiff/sound_data.h"

namespace Sonolith::decoder {
namespace {

// A read decodes at most this many frames' units in one call straight into
// the caller's buffers.
constexpr int64_t kChunkFrames = 8192;
// ... and reads at most about this many bytes of stored data from the file
// at once, into a buffer that lives only while a read runs: an open file
// holds no buffer for its stored data.
constexpr int64_t kReadBytes = int64_t{1} << 16;
// The units that a read needs only part of are decoded into a window of
// about this many bytes of floats (at least one unit), made on first need:
// the next read mostly starts where the last one ended, inside it.
constexpr int64_t kWindowBytes = 4096;
// A decoder that hands out its state has it kept before every unit that
// starts this many frames after the last kept one: a read then decodes at
// most this many frames before its first wanted frame ...
constexpr int64_t kCheckpointFrames = 4096;
// ... as long as the kept states take at most about this many bytes; in a
// longer file they lie further apart.
constexpr int64_t kCheckpointBytes = 32768;
// A decoder that cannot hand out its state is kept where a read left it when
// a read elsewhere needs a fresh start: up to this many besides the active.
constexpr size_t kParkedDecoders = 3;
// The reach of the search for a state from the units after a position: the
// defaults of FindTuning, which only a test changes.
FindTuning gFind;

// Found states (and the ones kept on from them) take at most about this
// many bytes: enough for every position that a host's reads come back to.
constexpr int64_t kFoundBytes = 16384;

}  // namespace

void SetFindTuningForTest(const FindTuning& tuning) { gFind = tuning; }

std::unique_ptr<UnitStrategy> UnitStrategy::Make(const OpenedFile& file, const StreamFormat& format,
                                                 int64_t dataStart, int64_t dataBytes) {
  // The decoders keep pointing at the parameters: the strategy owns a copy.
  ParametersHandle parameters(avcodec_parameters_alloc());
  if (!parameters || avcodec_parameters_copy(parameters.get(), format.parameters) < 0)
    return nullptr;
  StreamFormat own = format;
  own.parameters = parameters.get();
  std::unique_ptr<PacketDecoder> decoder = MakePacketDecoder(own);
  if (!decoder) return nullptr;
  return std::unique_ptr<UnitStrategy>(
      new UnitStrategy(file, std::move(parameters), own, dataStart, dataBytes, std::move(decoder)));
}

UnitStrategy::UnitStrategy(const OpenedFile& file, ParametersHandle parameters,
                           const StreamFormat& format, int64_t dataStart, int64_t dataBytes,
                           std::unique_ptr<PacketDecoder> decoder)
    : file_(file),
      parameters_(std::move(parameters)),
      format_(format),
      find_(gFind),
      channels_(format.channels),
      firstPacket_(dataStart),
      dataBytes_(dataBytes) {
  active_.decoder = std::move(decoder);
  PacketDecoder& units = *active_.decoder;
  const int64_t unitFrames = units.unitFrames();
  const int64_t unitBytes = units.unitBytes();
  chunkUnits_ = std::max<int64_t>(1, std::min(kChunkFrames / unitFrames, kReadBytes / unitBytes));
  skipUnits_ = std::max<int64_t>(1, kReadBytes / unitBytes);
  windowUnits_ =
      std::max<int64_t>(1, kWindowBytes / (unitFrames * channels_ * int64_t{sizeof(float)}));
  decodedChannels_.assign(static_cast<size_t>(channels_), nullptr);
  targetChannels_.assign(static_cast<size_t>(channels_), nullptr);
  if (!units.independentUnits() && units.SaveState(state_) && !state_.words.empty()) {
    // The state of a fresh decoder is the first one kept.
    stateWords_ = state_.words.size();
    checkpoints_ = state_.words;
    finder_ = units.MakeStateFinder();
    foundUnits_ = std::max<int64_t>(1, kCheckpointFrames / unitFrames);
  }
  active_.nextUnit = 0;
}

// The active lane's window, one plane per channel (none before it is made).
void UnitStrategy::PointAtWindow() noexcept {
  const int64_t windowFrames = windowUnits_ * active_.decoder->unitFrames();
  for (int c = 0; c < channels_; ++c) {
    decodedChannels_[c] =
        active_.decoded.empty() ? nullptr : active_.decoded.data() + c * windowFrames;
  }
}

// Makes the active lane's window where it has none yet.
void UnitStrategy::MakeWindow() {
  if (active_.decoded.empty()) {
    active_.decoded.resize(
        static_cast<size_t>(windowUnits_ * active_.decoder->unitFrames() * channels_));
    PointAtWindow();
  }
}

// A buffer for at least bytes bytes of stored data, for the read that runs.
uint8_t* UnitStrategy::Raw(size_t bytes) {
  if (rawBytes_ < bytes) {
    raw_.reset();
    raw_.reset(new uint8_t[bytes]);
    rawBytes_ = bytes;
  }
  return raw_.get();
}

int64_t UnitStrategy::CountFrames() {
  if (totalFrames_ < 0 && !CountUnits()) return -1;
  return totalFrames_;
}

// Counts the whole units of the sound data where the container scan located
// it (aiff/sound_data.h): a unit cut short at the end does not count.
bool UnitStrategy::CountUnits() {
  dataUnits_ = dataBytes_ / active_.decoder->unitBytes();
  totalFrames_ = dataUnits_ * active_.decoder->unitFrames();
  if (stateWords_ > 0) {
    mostCheckpoints_ = std::max<int64_t>(
        1, kCheckpointBytes / static_cast<int64_t>(stateWords_ * sizeof(int32_t)));
    const int64_t nearest = std::max<int64_t>(1, kCheckpointFrames / active_.decoder->unitFrames());
    checkpointUnits_ = std::max(nearest, (dataUnits_ + mostCheckpoints_ - 1) / mostCheckpoints_);
  }
  return true;
}

// Reads units first .. first + units - 1 from the file and decodes them, the
// decoder's state continuing from the unit before first, into out[c] + at
// for every channel whose pointer is not null (out itself null: only for the
// state). Keeps the decoder's state at the checkpoints it passes that are
// not kept yet. The decoded window is empty afterwards.
HostResult UnitStrategy::DecodeUnits(int64_t first, int64_t units, float* const* out, int64_t at) {
  PacketDecoder& decoder = *active_.decoder;
  active_.decodedStart = active_.decodedEnd = 0;
  active_.nextUnit = -1;
  // Only units of the sound data are ever decoded.
  if (first < 0 || units < 0 || first + units > dataUnits_) return HostResult::BadFile;
  const int64_t unitBytes = decoder.unitBytes();
  const int64_t unitFrames = decoder.unitFrames();
  // The count promised these bytes: the file shrank, or reading it failed.
  const uint8_t* raw = ReadStored(first, units);
  if (!raw) return HostResult::ReadError;
  int64_t done = 0;
  while (done < units) {
    int64_t n = units - done;
    if (checkpointUnits_ > 0) {
      const int64_t unit = first + done;
      const int64_t kept = static_cast<int64_t>(checkpoints_.size() / stateWords_);
      // Checkpoints come only from decodes that go back to the first unit
      // through other checkpoints, never from a found state.
      if (unit % checkpointUnits_ == 0 && unit / checkpointUnits_ == kept && !fromFound_) {
        if (!KeepState()) return HostResult::BadFile;
      } else if (fromFound_ && unit % foundUnits_ == 0 && unit / checkpointUnits_ >= kept) {
        // Beyond the checkpoints, decoding on from a found state: kept among
        // the found states, so that reading on from here later starts near.
        // (A decode from a checkpoint keeps the next checkpoints instead.)
        if (!decoder.SaveState(state_) || state_.words.size() != stateWords_)
          return HostResult::BadFile;
        KeepFound(unit, state_.words);
      }
      // Stop at the next checkpoint boundary to keep it there.
      n = std::min(n, (unit / checkpointUnits_ + 1) * checkpointUnits_ - unit);
      if (fromFound_) n = std::min(n, (unit / foundUnits_ + 1) * foundUnits_ - unit);
    }
    for (int c = 0; c < channels_; ++c) {
      targetChannels_[c] = out && out[c] ? out[c] + at + done * unitFrames : nullptr;
    }
    if (!decoder.Decode(raw + done * unitBytes, n, targetChannels_.data()))
      return HostResult::BadFile;
    done += n;
  }
  active_.nextUnit = first + units;
  if (finder_ && decoder.unitsOffTheirHeaders() != offHeaders_) {
    // The stream breaks the finder's rule (a damaged block, say): past that
    // point the headers no longer tell the decoder's state. States are no
    // longer found, and the ones found are given up; a decoder that went on
    // from one stands nowhere (nextUnit -1), so that its next position starts
    // over from a checkpoint or the first unit. That can happen once only:
    // no decode from a found state follows.
    offHeaders_ = decoder.unitsOffTheirHeaders();
    trust_ = Trust::No;
    foundAt_.clear();
    found_.clear();
    if (fromFound_) active_.nextUnit = -1;
  }
  return HostResult::Ok;
}

// Keeps the active decoder's state as the next checkpoint. The kept states
// grow by doubling up to the most there can be, never past it.
bool UnitStrategy::KeepState() {
  if (!active_.decoder->SaveState(state_) || state_.words.size() != stateWords_) return false;
  if (checkpoints_.size() == checkpoints_.capacity()) {
    const auto most = static_cast<size_t>(mostCheckpoints_) * stateWords_;
    checkpoints_.reserve(
        std::max(checkpoints_.size() + stateWords_, std::min(most, 2 * checkpoints_.size())));
  }
  checkpoints_.insert(checkpoints_.end(), state_.words.begin(), state_.words.end());
  return true;
}

// Where a fresh start for unit begins: the nearest kept state at or before
// it, else a pre-roll before it where the codec's state settles, else the
// first unit with a fresh decoder.
UnitStrategy::StartPoint UnitStrategy::StartFor(int64_t unit) const {
  StartPoint start;
  if (checkpointUnits_ > 0) {
    const int64_t kept = static_cast<int64_t>(checkpoints_.size() / stateWords_);
    start.checkpoint = std::min(unit / checkpointUnits_, kept - 1);
    start.unit = start.checkpoint * checkpointUnits_;
  } else if (active_.decoder->preRollUnits() > 0) {
    start.unit = std::max<int64_t>(0, unit - active_.decoder->preRollUnits());
  }
  for (size_t i = 0; i < foundAt_.size(); ++i) {
    if (foundAt_[i] <= unit && foundAt_[i] > start.unit) {
      start.unit = foundAt_[i];
      start.checkpoint = -1;
      start.found = static_cast<int64_t>(i);
    }
  }
  return start;
}

// Brings a decoder that carries state to where unit decodes as in a straight
// decode: from the cheapest of going straight on from where it stands, the
// nearest kept state before unit, a pre-roll, or the first unit.
//
// It takes two rounds at most. A decode on from a found state that meets a
// unit breaking the finder's rule gives the found states up for good
// (DecodeUnits), and the decoder then stands nowhere; the second round
// starts from a checkpoint or the first unit, which nothing gives up, and
// decodes at most up to unit.
HostResult UnitStrategy::PositionDecoder(int64_t unit) {
  for (int round = 0; round < 2; ++round) {
    HostResult r = PlaceDecoder(unit);
    if (r != HostResult::Ok) return r;
    // Every step moves the decoder forward, and none past unit.
    while (active_.nextUnit >= 0 && active_.nextUnit < unit) {
      const int64_t n = std::min(skipUnits_, unit - active_.nextUnit);
      costs_.skippedUnits += n;
      r = DecodeUnits(active_.nextUnit, n, nullptr, 0);
      if (r != HostResult::Ok) return r;
    }
    if (active_.nextUnit == unit) return HostResult::Ok;
  }
  return HostResult::BadFile;  // cannot happen: the second round never gives up
}

// Sets the decoder at a unit at or before unit from which decoding on gives a
// straight decode's frames: where it stands, a found state, a kept state, a
// pre-roll or the first unit.
HostResult UnitStrategy::PlaceDecoder(int64_t unit) {
  StartPoint start = StartFor(unit);
  // Going straight on from where the decoder stands is exact, and no dearer
  // when it stands at or after that start.
  const bool goOn = active_.nextUnit >= start.unit && active_.nextUnit <= unit;
  bool placed = goOn;
  if (finder_ && unit - (goOn ? active_.nextUnit : start.unit) > find_.beyondUnits) {
    HostResult r = FindState(unit, placed);
    if (r != HostResult::Ok) return r;
    // The walk may have kept new states (and let old ones go).
    if (!placed) {
      start = StartFor(unit);
      placed = goOn && active_.nextUnit >= start.unit;
    }
  }
  if (placed) return HostResult::Ok;
  if (start.found >= 0 || start.checkpoint >= 0) {
    // A kept state: a found one, else a checkpoint.
    ++costs_.restarts;
    const bool found = start.found >= 0;
    const std::vector<int32_t>& kept = found ? found_ : checkpoints_;
    const auto first = kept.begin() + static_cast<ptrdiff_t>(
                                          (found ? start.found : start.checkpoint) * stateWords_);
    state_.words.assign(first, first + static_cast<ptrdiff_t>(stateWords_));
    if (!active_.decoder->RestoreState(state_)) return HostResult::BadFile;
    active_.nextUnit = start.unit;
    fromFound_ = found;
    return HostResult::Ok;
  }
  fromFound_ = false;
  return SwitchDecoder(start.unit, unit);
}

// Reads units first .. first + units - 1 into the read's buffer;
// null when the file no longer holds them or reading fails.
const uint8_t* UnitStrategy::ReadStored(int64_t first, int64_t units) {
  const int64_t unitBytes = active_.decoder->unitBytes();
  const size_t bytes = static_cast<size_t>(units * unitBytes);
  uint8_t* raw = Raw(bytes);
  if (aiff::FdSource(file_.fd).ReadAt(static_cast<uint64_t>(firstPacket_ + first * unitBytes), raw,
                                      bytes) != static_cast<int64_t>(bytes)) {
    return nullptr;
  }
  return raw;
}

// Keeps words as the state before unit, unless one is kept there already;
// the oldest goes when kFoundBytes are taken.
void UnitStrategy::KeepFound(int64_t unit, const std::vector<int32_t>& words) {
  if (std::find(foundAt_.begin(), foundAt_.end(), unit) != foundAt_.end()) return;
  const auto most = static_cast<size_t>(std::max<int64_t>(
      1, kFoundBytes / static_cast<int64_t>(sizeof(int64_t) + stateWords_ * sizeof(int32_t))));
  if (foundAt_.size() == most) {
    foundAt_.erase(foundAt_.begin());
    found_.erase(found_.begin(), found_.begin() + static_cast<ptrdiff_t>(stateWords_));
  }
  foundAt_.push_back(unit);
  found_.insert(found_.end(), words.begin(), words.end());
}

// Finds the decoder's state before unit, or before a unit a little before it,
// from the units after it, walking from a little before unit on. When found
// (placed true), the active decoder continues with that unit. When not (the
// stream breaks the finder's rule, or the data ends first), the decoder is
// left as it was; a state found only after unit is kept for later reads.
HostResult UnitStrategy::FindState(int64_t unit, bool& placed) {
  placed = false;
  if (trust_ == Trust::Unknown) {
    const int64_t units = std::min({dataUnits_, find_.trustUnits, skipUnits_});
    const uint8_t* data = ReadStored(0, units);
    if (!data) return file_.Failure();
    trust_ = finder_->Trusts(data, units) ? Trust::Yes : Trust::No;
  }
  if (trust_ == Trust::No) {
    ++costs_.statesNotFound;
    return HostResult::Ok;
  }
  const int64_t nearest = StartFor(unit).unit;
  // The walks of one search take no more units than the data holds, besides
  // their own bound each: the lookback at least doubles from walk to walk.
  int64_t budget = dataUnits_;
  for (int64_t lookback = find_.firstLookback; lookback <= find_.mostLookback && budget > 0;) {
    const int64_t first = std::max<int64_t>(0, unit - lookback);
    // Decoding on from the nearest known state is no dearer.
    if (first <= nearest) break;
    StateFinder::Found found = StateFinder::Found::NeedMore;
    int64_t at = first;
    int64_t chunk = find_.firstWalkRead;
    const int64_t walkUnits = std::min(find_.walkUnits, budget);
    while (found == StateFinder::Found::NeedMore && at < dataUnits_ && at - first < walkUnits) {
      const int64_t n = std::min({chunk, skipUnits_, dataUnits_ - at, walkUnits - (at - first)});
      const uint8_t* data = ReadStored(at, n);
      if (!data) return file_.Failure();
      found = at == first ? finder_->Walk(data, n) : finder_->Continue(data, n);
      at += n;
      chunk *= 2;
    }
    budget -= at - first;
    costs_.walkedUnits += finder_->unitsTaken();
    if (found == StateFinder::Found::Unknown) break;
    if (found == StateFinder::Found::NeedMore) {
      // The data ended first: starting further back gives the walk more.
      lookback *= 2;
      continue;
    }
    const int64_t known = first + finder_->knownUnit();
    finder_->KnownState(state_);
    if (state_.words.size() != stateWords_) break;
    KeepFound(known, state_.words);
    // Found only after unit: a walk from further back may find it before.
    if (known > unit) {
      lookback = std::max(2 * lookback, known - first + find_.lookbackMargin);
      continue;
    }
    ++costs_.statesFound;
    ++costs_.restarts;
    if (!active_.decoder->RestoreState(state_)) return HostResult::BadFile;
    active_.nextUnit = known;
    active_.decodedStart = active_.decodedEnd = 0;
    fromFound_ = true;
    placed = true;
    return HostResult::Ok;
  }
  ++costs_.statesNotFound;
  return HostResult::Ok;
}

// Makes parked_[index] the active lane, parking the active one as the one
// used last (unless it stands nowhere).
void UnitStrategy::TakeLane(size_t index) noexcept {
  std::swap(active_, parked_[index]);
  PointAtWindow();
  Lane previous = std::move(parked_[index]);
  parked_.erase(parked_.begin() + static_cast<ptrdiff_t>(index));
  if (previous.nextUnit >= 0) parked_.push_back(std::move(previous));
}

// For a decoder that cannot hand out its state: makes active the parked
// decoder that stands nearest before unit and no earlier than from, where
// one does; otherwise starts one afresh at from (a new one while fewer than
// kParkedDecoders are parked, else the one used longest ago), parking the
// active one where it stands. Several readers of one file that each read
// on from their own position then each keep a decoder of their own.
HostResult UnitStrategy::SwitchDecoder(int64_t from, int64_t unit) {
  size_t best = parked_.size();
  for (size_t i = 0; i < parked_.size(); ++i) {
    const int64_t next = parked_[i].nextUnit;
    if (next >= from && next <= unit && (best == parked_.size() || next > parked_[best].nextUnit))
      best = i;
  }
  if (best < parked_.size()) {
    TakeLane(best);
    return HostResult::Ok;
  }
  ++costs_.restarts;
  if (active_.nextUnit > 0) {
    if (parked_.size() < kParkedDecoders) {
      Lane fresh{MakePacketDecoder(format_), 0, {}, 0, 0};
      if (fresh.decoder) {
        parked_.push_back(std::move(fresh));
        TakeLane(parked_.size() - 1);
      }
    } else {
      TakeLane(0);
    }
  }
  active_.decoder->Reset();
  active_.decodedStart = active_.decodedEnd = 0;
  active_.nextUnit = from;
  return HostResult::Ok;
}

// Frames position .. position + count - 1, all inside the stream.
HostResult UnitStrategy::Read(int64_t position, uint32_t count, float* const* out) {
  // The stored data's buffer is given up with the read, whatever it answers.
  struct ReleaseRaw {
    UnitStrategy& strategy;
    ~ReleaseRaw() {
      strategy.raw_.reset();
      strategy.rawBytes_ = 0;
    }
  } release{*this};
  const int64_t unitFrames = active_.decoder->unitFrames();
  const int64_t end = position + count;
  const int64_t lastUnit = std::min((end - 1) / unitFrames, dataUnits_ - 1);
  int64_t current = position;
  // Each turn delivers frames from a window, or makes a window that holds
  // current (a parked one, or one decoded now) for the next turn, or decodes
  // frames straight into the caller's buffers.
  while (current < end) {
    if (current >= active_.decodedStart && current < active_.decodedEnd) {
      int64_t n = std::min(end, active_.decodedEnd) - current;
      for (int c = 0; c < channels_; ++c) {
        if (out[c]) {
          std::memcpy(out[c] + (current - position),
                      decodedChannels_[c] + (current - active_.decodedStart),
                      static_cast<size_t>(n) * sizeof(float));
        }
      }
      current += n;
      continue;
    }
    // Another reader's decoder may hold the frames in its window.
    auto held = std::find_if(parked_.begin(), parked_.end(), [current](const Lane& lane) {
      return current >= lane.decodedStart && current < lane.decodedEnd;
    });
    if (held != parked_.end()) {
      TakeLane(static_cast<size_t>(held - parked_.begin()));
      continue;
    }
    const int64_t unit = current / unitFrames;
    if (unit > lastUnit) return HostResult::BadFile;  // cannot happen: the count holds every frame
    if (active_.decoder->independentUnits()) {
      if (unit != active_.nextUnit) ++costs_.restarts;
    } else {
      HostResult r = PositionDecoder(unit);
      if (r != HostResult::Ok) return r;
    }
    if (current == unit * unitFrames && end - current >= unitFrames) {
      // Whole units straight into the caller's buffers.
      const int64_t n = std::min(chunkUnits_, (end - current) / unitFrames);
      HostResult r = DecodeUnits(unit, n, out, current - position);
      if (r != HostResult::Ok) return r;
      current += n * unitFrames;
      continue;
    }
    // A unit the range holds only part of goes through the decoded window.
    const int64_t n = std::min(windowUnits_, lastUnit - unit + 1);
    MakeWindow();
    HostResult r = DecodeUnits(unit, n, decodedChannels_.data(), 0);
    if (r != HostResult::Ok) return r;
    active_.decodedStart = unit * unitFrames;
    active_.decodedEnd = (unit + n) * unitFrames;
  }
  return HostResult::Ok;
}

}  // namespace Sonolith::decoder
