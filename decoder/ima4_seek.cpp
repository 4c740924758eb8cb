#include "decoder/ima4_seek.h"

#include <algorithm>

namespace Sonolith::decoder {
namespace {

constexpr int32_t kLargestStepIndex = 88;
// The low bits a header leaves out, and how far FFmpeg's decoder lets the
// carried predictor stray from the header's before it takes the header's.
constexpr int32_t kLowBits = 0x7F;

}  // namespace

Ima4StateResolver::Ima4StateResolver(int channels)
    : channels_(channels),
      tracks_(static_cast<size_t>(channels)),
      state_(static_cast<size_t>(channels)) {}

void Ima4StateResolver::DecodeBlock(Track& track, const uint8_t* block) {
  const int32_t width = track.high - track.low;
  AdvanceIma4Pair(block + 2, track.stepIndex, track.low, track.high);
  // Clipping maps neighbouring candidates onto one predictor.
  if (track.high - track.low < width) track.distinct = false;
}

// Takes one block's header into the channel's candidates as FFmpeg's decoder
// takes it into its state, keeping only candidates that the header rule
// allows.
Ima4StateResolver::Outcome Ima4StateResolver::TakeGroupHeader(Track& track, const uint8_t* block) {
  if (track.low == track.high) {
    // One candidate left: it follows the decoder's own rule exactly.
    Ima4ChannelState state{track.low, track.stepIndex};
    const bool decodable = TakeIma4Header(block, state);
    track.low = track.high = state.predictor;
    track.stepIndex = state.stepIndex;
    return decodable ? Outcome::Decoded : Outcome::Damaged;
  }
  const Ima4ChannelState header = Ima4Header(block);
  auto reset = [&] {
    // The decoder takes the header's values whichever candidate it carried.
    track.low = track.high = header.predictor;
    track.stepIndex = header.stepIndex;
    track.distinct = false;
  };
  // The candidates share one step index (at most 88 while more than one is
  // left), so another step index in the header resets every one of them.
  if (header.stepIndex != track.stepIndex) {
    reset();
    return header.stepIndex > kLargestStepIndex ? Outcome::Damaged : Outcome::Decoded;
  }
  if (track.high < header.predictor - kLowBits || track.low > header.predictor + kLowBits) {
    reset();
    return Outcome::Decoded;
  }
  const int32_t low = std::max(track.low, header.predictor);
  const int32_t high = std::min(track.high, header.predictor + kLowBits);
  if (low > high) return Outcome::Failed;
  track.startLow += low - track.low;
  track.low = low;
  track.high = high;
  if (low == high && track.distinct && !track.pinned) {
    track.pinned = true;
    track.start.predictor = track.startLow;
  }
  return Outcome::Decoded;
}

Ima4StateResolver::Status Ima4StateResolver::Check() {
  const bool pinned =
      std::all_of(tracks_.begin(), tracks_.end(), [](const Track& t) { return t.pinned; });
  if (pinned) {
    for (int c = 0; c < channels_; ++c) state_[c] = tracks_[c].start;
    resolvedGroup_ = 0;
    return status_ = Status::Resolved;
  }
  const bool known = std::all_of(tracks_.begin(), tracks_.end(), [](const Track& t) {
    return t.low == t.high && t.stepIndex <= kLargestStepIndex;
  });
  if (known) {
    for (int c = 0; c < channels_; ++c) state_[c] = {tracks_[c].low, tracks_[c].stepIndex};
    resolvedGroup_ = taken_;
    return status_ = Status::Resolved;
  }
  return status_ = Status::NeedMore;
}

Ima4StateResolver::Status Ima4StateResolver::Begin(const uint8_t* group) {
  taken_ = 1;
  resolvedGroup_ = -1;
  for (int c = 0; c < channels_; ++c) {
    const uint8_t* block = group + c * kIma4BlockBytes;
    const Ima4ChannelState header = Ima4Header(block);
    if (header.stepIndex > kLargestStepIndex) return status_ = Status::Failed;
    // Either the carried state rounds down to the header, or the header
    // replaced it: one of the 128 predictors from the header's on.
    Track& track = tracks_[c];
    track = Track{};
    track.low = track.startLow = header.predictor;
    track.high = header.predictor + kLowBits;
    track.stepIndex = header.stepIndex;
    track.start = header;
    DecodeBlock(track, block);
  }
  return Check();
}

Ima4StateResolver::Status Ima4StateResolver::Feed(const uint8_t* group) {
  if (status_ != Status::NeedMore) return status_;
  ++taken_;
  for (int c = 0; c < channels_; ++c) {
    const uint8_t* block = group + c * kIma4BlockBytes;
    const Outcome outcome = TakeGroupHeader(tracks_[c], block);
    if (outcome == Outcome::Failed) return status_ = Status::Failed;
    if (outcome == Outcome::Damaged) {
      // The decoder gives up on the group here: the later channels neither
      // take their headers nor decode, which only a known state survives.
      for (int k = c + 1; k < channels_; ++k) {
        if (tracks_[k].low != tracks_[k].high) return status_ = Status::Failed;
      }
      break;
    }
    DecodeBlock(tracks_[c], block);
  }
  return Check();
}

Ima4StateResolver::Status Ima4StateResolver::Walk(const uint8_t* data, int64_t groups,
                                                  int64_t* consumed) {
  if (consumed) *consumed = 0;
  if (groups <= 0) return status_ = Status::Failed;
  Begin(data);
  if (consumed) *consumed = 1;
  if (status_ != Status::NeedMore) return status_;
  int64_t more = 0;
  Status status = Continue(data + int64_t{kIma4BlockBytes} * channels_, groups - 1, &more);
  if (consumed) *consumed += more;
  return status;
}

Ima4StateResolver::Status Ima4StateResolver::Continue(const uint8_t* data, int64_t groups,
                                                      int64_t* consumed) {
  const int64_t groupBytes = int64_t{kIma4BlockBytes} * channels_;
  int64_t g = 0;
  while (g < groups && status_ == Status::NeedMore) Feed(data + g++ * groupBytes);
  if (consumed) *consumed = g;
  return status_;
}

bool Ima4HeadersFollowState(const uint8_t* data, int64_t groups, int channels) {
  // A fresh decoder's state, (0, 0), must round down to the first header
  // too: a writer that starts elsewhere leaves the decoder off its state.
  std::vector<Ima4ChannelState> states(static_cast<size_t>(channels));
  std::vector<float*> none(static_cast<size_t>(channels), nullptr);
  int64_t off = 0;
  const int64_t damaged =
      DecodeIma4Groups(data, groups, channels, states.data(), none.data(), 0, &off);
  return damaged == 0 && off == 0;
}

namespace {

class Ima4StateFinder final : public StateFinder {
 public:
  explicit Ima4StateFinder(int channels) : channels_(channels), resolver_(channels) {}
  bool Trusts(const uint8_t* data, int64_t units) override {
    return Ima4HeadersFollowState(data, units, channels_);
  }
  Found Walk(const uint8_t* data, int64_t units) override {
    return Map(resolver_.Walk(data, units));
  }
  Found Continue(const uint8_t* data, int64_t units) override {
    return Map(resolver_.Continue(data, units));
  }
  int64_t unitsTaken() const override { return resolver_.groupsTaken(); }
  int64_t knownUnit() const override { return resolver_.resolvedGroup(); }
  void KnownState(DecoderState& state) const override {
    state.words.clear();
    for (const Ima4ChannelState& channel : resolver_.state()) {
      state.words.push_back(channel.predictor);
      state.words.push_back(channel.stepIndex);
    }
  }

 private:
  static Found Map(Ima4StateResolver::Status status) {
    switch (status) {
      case Ima4StateResolver::Status::NeedMore: return Found::NeedMore;
      case Ima4StateResolver::Status::Resolved: return Found::Known;
      case Ima4StateResolver::Status::Failed: break;
    }
    return Found::Unknown;
  }

  int channels_;
  Ima4StateResolver resolver_;
};

}  // namespace

std::unique_ptr<StateFinder> MakeIma4StateFinder(int channels) {
  return std::make_unique<Ima4StateFinder>(channels);
}

}  // namespace Sonolith::decoder
