// Finding the IMA 4:1 decoder's exact state far into a stream without
// decoding it from the first block group.
//
// The decoder carries its full predictor from block to block (FFmpeg's
// rule), so no number of groups before a position settles the state. What
// the writers do settles it instead: each block header holds the carried
// predictor with its low seven bits cleared and the carried step index. At a
// group's start the state is therefore one of the 128 predictors the header's
// top nine bits allow, with the header's step index; every following header
// rules out the candidates whose carried predictor does not round down to
// it.
//
// All candidates of a channel share their step indexes (these follow from the
// codes alone), and one code maps the predictors monotonically (it adds the
// same difference to each, then clips), so the candidates always form one
// interval of predictors, and two decodes per block (its ends) carry all of
// them exactly, clipping included. Clipping and a header that resets the
// state (another step index, or a predictor far from every candidate) merge
// candidates into one.
//
// What the headers cannot show: where the decoder's state left the writer's
// earlier in the stream (after a damaged block the decoder takes the next
// header, dropping the writer's low bits, and carries that offset on), every
// later header still follows the writer's state, and a walk started there
// finds the writer's. A stream whose first groups already show the offset is
// told apart (Ima4HeadersFollowState); an offset that arises later is not.
// Nor is a damaged block inside a walk that shifts the candidates by less
// than their spread: the header after it can then rule out the decoder's
// state and keep another candidate, which the walk pins. Either way the state
// found lies within the header's 128 predictors, as the decoder's does or
// within 127 below them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/ima4_decoder.h"

namespace Sonolith::decoder {

// Walks block groups (channels * 34 bytes each) forward from a starting group
// and narrows each channel's candidates until the state is known:
//   - every channel's predictor at the starting group's start is pinned (the
//     headers that followed left one candidate, none merged on the way); or
//   - at some later group's start every channel has one candidate left (the
//     candidates merged), which fixes the state there but not at the start.
// A group that rules out every candidate of a channel (its writer did not
// keep the header rule), or a block whose step index lies past 88 at the
// start or while a later channel of its group is still open, makes the walk
// fail: the state must then come from a decode of the groups before.
class Ima4StateResolver {
 public:
  enum class Status { NeedMore, Resolved, Failed };

  // channels is at least 1.
  explicit Ima4StateResolver(int channels);

  // Starts over at the group at group.
  Status Begin(const uint8_t* group);
  // Takes the next group after those taken so far.
  Status Feed(const uint8_t* group);
  // Begin on the first of groups consecutive groups at data, then Feed on the
  // others until the state is known or the walk fails; consumed (when not
  // null) receives how many groups were taken.
  Status Walk(const uint8_t* data, int64_t groups, int64_t* consumed = nullptr);
  // Feed on up to groups more consecutive groups.
  Status Continue(const uint8_t* data, int64_t groups, int64_t* consumed = nullptr);

  // Once Resolved: the group, counted from the starting one (0), before which
  // the state is known, and that state, one per channel, ready for
  // PacketDecoder::RestoreState (step indexes at most 88). Decoding from that
  // group with it gives a straight decode's frames.
  int64_t resolvedGroup() const { return resolvedGroup_; }
  const std::vector<Ima4ChannelState>& state() const { return state_; }
  // Groups taken since Begin.
  int64_t groupsTaken() const { return taken_; }

 private:
  // One channel's candidates: the carried predictor lies in [low, high].
  struct Track {
    int32_t low = 0;
    int32_t high = 0;
    int32_t stepIndex = 0;
    // The starting group's predictor that low stems from, while no two
    // candidates have merged.
    int32_t startLow = 0;
    bool distinct = true;
    // The starting group's state, once pinned.
    bool pinned = false;
    Ima4ChannelState start;
  };
  enum class Outcome { Decoded, Damaged, Failed };

  Outcome TakeGroupHeader(Track& track, const uint8_t* block);
  void DecodeBlock(Track& track, const uint8_t* block);
  Status Check();

  int channels_;
  std::vector<Track> tracks_;
  std::vector<Ima4ChannelState> state_;
  int64_t taken_ = 0;
  int64_t resolvedGroup_ = -1;
  Status status_ = Status::Failed;
};

// True when, in a straight decode of the first groups of a stream (data: the
// first groups groups of channels channels), every block header holds the
// carried predictor with its low seven bits cleared and the carried step
// index (the first one a fresh decoder's zeros), and no block is damaged:
// the rule Ima4StateResolver builds on. A writer that starts elsewhere, or a
// stream cut from the middle of another, leaves the decoder off the writer's
// state; it breaks the rule here already, and is decoded from the start.
bool Ima4HeadersFollowState(const uint8_t* data, int64_t groups, int channels);

// The resolver and the header check behind the decoding stream's interface
// (one unit = one block group; the state's words as the IMA 4:1 decoder
// hands them out: a predictor and a step index per channel).
std::unique_ptr<StateFinder> MakeIma4StateFinder(int channels);

}  // namespace Sonolith::decoder
