#include "decoder/start_points.h"

#include <algorithm>
#include <limits>

namespace Sonolith::decoder {

HostResult StartPoints::Pass(Units unit, Lane& active, Units& most) {
  (void)unit;
  (void)active;
  most = Units{std::numeric_limits<int64_t>::max()};
  return HostResult::Ok;
}

namespace {

// The reach of the search for a state from the units after a position: the
// defaults of FindTuning, which only a test changes (test_hooks.h).
FindTuning gFind;

// Every unit decodes alike whatever came before it: decoding starts at the
// unit itself.
class IndependentUnits final : public StartPoints {
 public:
  explicit IndependentUnits(DecodingCosts& costs) : costs_(costs) {}
  HostResult Place(Units unit, Lane& active) override {
    if (unit != active.next) ++costs_.restarts;
    active.next = unit;
    return HostResult::Ok;
  }

 private:
  DecodingCosts& costs_;
};

// A decoder that cannot hand out its state starts afresh a pre-roll before
// the wanted unit (for a codec whose state provably settles within it), else
// at the first unit. A few decoders are kept where earlier reads left them,
// so that several readers of one file that each read on from their own
// position each keep a decoder of their own.
class ParkedDecoders final : public StartPoints {
 public:
  ParkedDecoders(const StreamFormat& format, int64_t preRollUnits, DecodingCosts& costs)
      : format_(format), preRoll_{preRollUnits}, costs_(costs) {}

  HostResult Place(Units unit, Lane& active) override {
    const Units from = preRoll_ > Units{0} ? std::max(Units{0}, unit - preRoll_) : Units{0};
    // Going straight on from where the decoder stands is exact, and no
    // dearer when it stands at or after that start.
    if (active.next >= from && active.next <= unit) return HostResult::Ok;
    SwitchDecoder(from, unit, active);
    return HostResult::Ok;
  }

  bool TakeHolding(Frames frame, Lane& active) override {
    auto held = std::find_if(parked_.begin(), parked_.end(),
                             [frame](const Lane& lane) { return lane.Holds(frame); });
    if (held == parked_.end()) return false;
    TakeLane(static_cast<size_t>(held - parked_.begin()), active);
    return true;
  }

 private:
  // Besides the active one, up to this many decoders are kept.
  static constexpr size_t kParkedDecoders = 3;

  // Makes parked_[index] the active lane, parking the active one as the one
  // used last (unless it stands nowhere).
  void TakeLane(size_t index, Lane& active) noexcept {
    std::swap(active, parked_[index]);
    Lane previous = std::move(parked_[index]);
    parked_.erase(parked_.begin() + static_cast<ptrdiff_t>(index));
    if (previous.next >= Units{0}) parked_.push_back(std::move(previous));
  }

  // Makes active the parked decoder that stands nearest before unit and no
  // earlier than from, where one does; otherwise starts one afresh at from (a
  // new one while fewer than kParkedDecoders are parked, else the one used
  // longest ago), parking the active one where it stands.
  void SwitchDecoder(Units from, Units unit, Lane& active) {
    size_t best = parked_.size();
    for (size_t i = 0; i < parked_.size(); ++i) {
      const Units next = parked_[i].next;
      if (next >= from && next <= unit && (best == parked_.size() || next > parked_[best].next))
        best = i;
    }
    if (best < parked_.size()) {
      TakeLane(best, active);
      return;
    }
    ++costs_.restarts;
    if (active.next > Units{0}) {
      if (parked_.size() < kParkedDecoders) {
        Lane fresh{MakePacketDecoder(format_), Units{0}, {}, {}, {}};
        if (fresh.decoder) {
          parked_.push_back(std::move(fresh));
          TakeLane(parked_.size() - 1, active);
        }
      } else {
        TakeLane(0, active);
      }
    }
    active.decoder->Reset();
    active.ForgetWindow();
    active.next = from;
  }

  StreamFormat format_;
  Units preRoll_;
  DecodingCosts& costs_;
  // The one used longest ago first.
  std::vector<Lane> parked_;
};

// A decoder that hands out its state has it kept before units 0, K, 2K, ...
// as decoding first passes them, and a fresh start goes back to the nearest.
class Checkpoints final : public StartPoints {
 public:
  // fresh: the state of a fresh decoder, the first one kept.
  Checkpoints(const UnitGrid& grid, Units dataUnits, const DecoderState& fresh,
              DecodingCosts& costs)
      : stateWords_(fresh.words.size()), states_(fresh.words), costs_(costs) {
    most_ = std::max<int64_t>(
        1, kCheckpointBytes / static_cast<int64_t>(stateWords_ * sizeof(int32_t)));
    const int64_t nearest = std::max<int64_t>(1, kCheckpointFrames / grid.unitFrames());
    spacing_ = Units{std::max(nearest, (dataUnits.n + most_ - 1) / most_)};
  }

  HostResult Place(Units unit, Lane& active) override {
    const int64_t index = NearestBefore(unit);
    if (active.next >= UnitOf(index) && active.next <= unit) return HostResult::Ok;
    ++costs_.restarts;
    return Restore(index, active);
  }

  HostResult Pass(Units unit, Lane& active, Units& most) override {
    if (unit.n % spacing_.n == 0 && unit.n / spacing_.n == kept()) {
      if (!Keep(*active.decoder)) return HostResult::BadFile;
    }
    // Stop at the next checkpoint to keep it there.
    most = ToNext(unit);
    return HostResult::Ok;
  }

  size_t stateWords() const { return stateWords_; }
  int64_t kept() const { return static_cast<int64_t>(states_.size() / stateWords_); }
  // The nearest checkpoint kept at or before unit, and the unit it lies at.
  int64_t NearestBefore(Units unit) const { return std::min(unit.n / spacing_.n, kept() - 1); }
  Units UnitOf(int64_t index) const { return Units{index * spacing_.n}; }
  // Whether unit lies beyond the kept checkpoints' reach.
  bool Beyond(Units unit) const { return unit.n / spacing_.n >= kept(); }
  Units ToNext(Units unit) const { return Units{spacing_.n - unit.n % spacing_.n}; }

  // Sets active's decoder to the checkpoint index.
  HostResult Restore(int64_t index, Lane& active) {
    const auto first = states_.begin() + static_cast<ptrdiff_t>(index * stateWords_);
    scratch_.words.assign(first, first + static_cast<ptrdiff_t>(stateWords_));
    if (!active.decoder->RestoreState(scratch_)) return HostResult::BadFile;
    active.next = UnitOf(index);
    return HostResult::Ok;
  }

 private:
  // A read then decodes at most this many frames before its first wanted
  // frame ...
  static constexpr int64_t kCheckpointFrames = 4096;
  // ... as long as the kept states take at most about this many bytes; in a
  // longer file they lie further apart.
  static constexpr int64_t kCheckpointBytes = 32768;

  // Keeps the decoder's state as the next checkpoint. The kept states grow
  // by doubling up to the most there can be, never past it.
  bool Keep(const PacketDecoder& decoder) {
    if (!decoder.SaveState(scratch_) || scratch_.words.size() != stateWords_) return false;
    if (states_.size() == states_.capacity()) {
      const auto most = static_cast<size_t>(most_) * stateWords_;
      states_.reserve(std::max(states_.size() + stateWords_, std::min(most, 2 * states_.size())));
    }
    states_.insert(states_.end(), scratch_.words.begin(), scratch_.words.end());
    return true;
  }

  size_t stateWords_;
  // K above, and the most checkpoints kept.
  Units spacing_;
  int64_t most_ = 0;
  // stateWords_ words per checkpoint.
  std::vector<int32_t> states_;
  DecoderState scratch_;
  DecodingCosts& costs_;
};

// A decoder whose state can be found from the units after a position (IMA
// 4:1): a far read finds the state a little before its unit where the
// stream's first units show that it keeps the finder's rule, else decodes
// from the nearest checkpoint. States found, and the ones kept on from
// decodes that started at them, serve later reads.
class FoundStates final : public StartPoints {
 public:
  FoundStates(Checkpoints checkpoints, std::unique_ptr<StateFinder> finder, StoredUnits& units,
              DecodingCosts& costs)
      : checkpoints_(std::move(checkpoints)),
        finder_(std::move(finder)),
        units_(units),
        costs_(costs),
        tuning_(gFind),
        keptEvery_{std::max<int64_t>(1, kFoundFrames / units.grid().unitFrames())} {}

  HostResult Place(Units unit, Lane& active) override {
    Start start = StartFor(unit);
    // Going straight on from where the decoder stands is exact, and no
    // dearer when it stands at or after that start.
    const bool goOn = active.next >= start.unit && active.next <= unit;
    bool placed = goOn;
    if ((unit - (goOn ? active.next : start.unit)).n > tuning_.beyondUnits) {
      HostResult r = FindState(unit, active, placed);
      if (r != HostResult::Ok) return r;
      // The walk may have kept new states (and let old ones go).
      if (!placed) {
        start = StartFor(unit);
        placed = goOn && active.next >= start.unit;
      }
    }
    if (placed) return HostResult::Ok;
    ++costs_.restarts;
    fromFound_ = start.found >= 0;
    if (!fromFound_) return checkpoints_.Restore(start.checkpoint, active);
    const auto first = found_.begin() + static_cast<ptrdiff_t>(start.found * stateWords());
    scratch_.words.assign(first, first + static_cast<ptrdiff_t>(stateWords()));
    if (!active.decoder->RestoreState(scratch_)) return HostResult::BadFile;
    active.next = start.unit;
    return HostResult::Ok;
  }

  HostResult Pass(Units unit, Lane& active, Units& most) override {
    // Checkpoints come only from decodes that go back to the first unit
    // through other checkpoints, never from a found state.
    if (!fromFound_) return checkpoints_.Pass(unit, active, most);
    if (unit.n % keptEvery_.n == 0 && checkpoints_.Beyond(unit)) {
      // Beyond the checkpoints, decoding on from a found state: kept among
      // the found states, so that reading on from here later starts near.
      if (!active.decoder->SaveState(scratch_) || scratch_.words.size() != stateWords())
        return HostResult::BadFile;
      Keep(unit, scratch_.words);
    }
    most = std::min(checkpoints_.ToNext(unit), Units{keptEvery_.n - unit.n % keptEvery_.n});
    return HostResult::Ok;
  }

  void Decoded(Lane& active) override {
    if (active.decoder->unitsOffTheirHeaders() == offHeaders_) return;
    // The stream breaks the finder's rule (a damaged block, say): past that
    // point the headers no longer tell the decoder's state. States are no
    // longer found, and the ones found are given up; a decoder that went on
    // from one stands nowhere, so that its next position starts over from a
    // checkpoint. That can happen once only: no decode from a found state
    // follows.
    offHeaders_ = active.decoder->unitsOffTheirHeaders();
    trust_ = Trust::No;
    foundAt_.clear();
    found_.clear();
    if (fromFound_) active.next = kNowhere;
  }

 private:
  // Decoding on from a found state keeps the state before every unit that
  // starts this many frames after the last kept one, beyond the checkpoints.
  static constexpr int64_t kFoundFrames = 4096;
  // Found states (and the ones kept on from them) take at most about this
  // many bytes: enough for every position that a host's reads come back to.
  static constexpr int64_t kFoundBytes = 16384;

  // Where decoding can start so that a given unit decodes as in a straight
  // decode: at unit, with the checkpoint, or (found not -1) with the found
  // state before foundAt_[found].
  struct Start {
    Units unit;
    int64_t checkpoint = -1;
    int64_t found = -1;
  };
  enum class Trust { Unknown, Yes, No };

  size_t stateWords() const { return checkpoints_.stateWords(); }

  // The nearest kept state at or before unit: a found one, else a
  // checkpoint.
  Start StartFor(Units unit) const {
    Start start;
    start.checkpoint = checkpoints_.NearestBefore(unit);
    start.unit = checkpoints_.UnitOf(start.checkpoint);
    for (size_t i = 0; i < foundAt_.size(); ++i) {
      if (foundAt_[i] <= unit && foundAt_[i] > start.unit) {
        start.unit = foundAt_[i];
        start.checkpoint = -1;
        start.found = static_cast<int64_t>(i);
      }
    }
    return start;
  }

  // Keeps words as the state before unit, unless one is kept there already;
  // the oldest goes when kFoundBytes are taken.
  void Keep(Units unit, const std::vector<int32_t>& words) {
    if (std::find(foundAt_.begin(), foundAt_.end(), unit) != foundAt_.end()) return;
    const auto most = static_cast<size_t>(std::max<int64_t>(
        1, kFoundBytes / static_cast<int64_t>(sizeof(int64_t) + stateWords() * sizeof(int32_t))));
    if (foundAt_.size() == most) {
      foundAt_.erase(foundAt_.begin());
      found_.erase(found_.begin(), found_.begin() + static_cast<ptrdiff_t>(stateWords()));
    }
    foundAt_.push_back(unit);
    found_.insert(found_.end(), words.begin(), words.end());
  }

  // Finds the decoder's state before unit, or before a unit a little before
  // it, from the units after it, walking from a little before unit on. When
  // found (placed true), the active decoder continues with that unit. When
  // not (the stream breaks the finder's rule, or the data ends first), the
  // decoder is left as it was; a state found only after unit is kept for
  // later reads.
  HostResult FindState(Units unit, Lane& active, bool& placed) {
    placed = false;
    const int64_t dataUnits = units_.count().n;
    const int64_t perRead = units_.mostPerRead().n;
    if (trust_ == Trust::Unknown) {
      const int64_t n = std::min({dataUnits, tuning_.trustUnits, perRead});
      const uint8_t* data = units_.Read(Units{0}, Units{n});
      if (!data) return units_.Failure();
      trust_ = finder_->Trusts(data, n) ? Trust::Yes : Trust::No;
    }
    if (trust_ == Trust::No) {
      ++costs_.statesNotFound;
      return HostResult::Ok;
    }
    const int64_t nearest = StartFor(unit).unit.n;
    // The walks of one search take no more units than the data holds,
    // besides their own bound each: the lookback at least doubles from walk
    // to walk.
    int64_t budget = dataUnits;
    for (int64_t lookback = tuning_.firstLookback; lookback <= tuning_.mostLookback && budget > 0;) {
      const int64_t first = std::max<int64_t>(0, unit.n - lookback);
      // Decoding on from the nearest known state is no dearer.
      if (first <= nearest) break;
      StateFinder::Found found = StateFinder::Found::NeedMore;
      int64_t at = first;
      int64_t chunk = tuning_.firstWalkRead;
      const int64_t walkUnits = std::min(tuning_.walkUnits, budget);
      while (found == StateFinder::Found::NeedMore && at < dataUnits && at - first < walkUnits) {
        const int64_t n = std::min({chunk, perRead, dataUnits - at, walkUnits - (at - first)});
        const uint8_t* data = units_.Read(Units{at}, Units{n});
        if (!data) return units_.Failure();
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
      const Units known{first + finder_->knownUnit()};
      finder_->KnownState(scratch_);
      if (scratch_.words.size() != stateWords()) break;
      Keep(known, scratch_.words);
      // Found only after unit: a walk from further back may find it before.
      if (known > unit) {
        lookback = std::max(2 * lookback, known.n - first + tuning_.lookbackMargin);
        continue;
      }
      ++costs_.statesFound;
      ++costs_.restarts;
      if (!active.decoder->RestoreState(scratch_)) return HostResult::BadFile;
      active.next = known;
      active.ForgetWindow();
      fromFound_ = true;
      placed = true;
      return HostResult::Ok;
    }
    ++costs_.statesNotFound;
    return HostResult::Ok;
  }

  Checkpoints checkpoints_;
  std::unique_ptr<StateFinder> finder_;
  StoredUnits& units_;
  DecodingCosts& costs_;
  const FindTuning tuning_;
  Units keptEvery_;
  // Whether the stream's first units show that it keeps the finder's rule
  // (unknown until first needed).
  Trust trust_ = Trust::Unknown;
  // The states found and kept on, the oldest first: the units they lie
  // before, and their words.
  std::vector<Units> foundAt_;
  std::vector<int32_t> found_;
  DecoderState scratch_;
  // Whether the active decoder went on from a found state rather than from
  // a checkpoint.
  bool fromFound_ = false;
  // The decoder's count of units off their headers when last looked at.
  int64_t offHeaders_ = 0;
};

}  // namespace

// Declared in decoder/test_hooks.h, which no product code includes.
namespace test_hooks {
void SetFindTuningForTest(const FindTuning& tuning) { gFind = tuning; }
}  // namespace test_hooks

std::unique_ptr<StartPoints> MakeStartPoints(Lane& active, StoredUnits& units,
                                             const StreamFormat& format, DecodingCosts& costs) {
  const PacketDecoder& decoder = *active.decoder;
  if (decoder.independentUnits()) return std::make_unique<IndependentUnits>(costs);
  DecoderState fresh;
  if (!decoder.SaveState(fresh) || fresh.words.empty())
    return std::make_unique<ParkedDecoders>(format, decoder.preRollUnits(), costs);
  Checkpoints checkpoints(units.grid(), units.count(), fresh, costs);
  std::unique_ptr<StateFinder> finder = decoder.MakeStateFinder();
  if (!finder) return std::make_unique<Checkpoints>(std::move(checkpoints));
  return std::make_unique<FoundStates>(std::move(checkpoints), std::move(finder), units, costs);
}

}  // namespace Sonolith::decoder
