// Where a decode by units starts so that a wanted unit decodes as in a
// straight decode of the stream. One class per way, each owning its state and
// its tuning, behind one small interface that the unit strategy calls:
//
//   IndependentUnits  units that decode alike whatever came before (PCM, the
//                     companding laws): the unit itself;
//   ParkedDecoders    a decoder that cannot hand out its state: where one of a
//                     few decoders stands, kept where earlier reads left them,
//                     else a fresh decoder a pre-roll before the unit (a codec
//                     whose state provably settles) or at the first unit;
//   Checkpoints       a decoder that hands out its state: the nearest state
//                     kept at a checkpoint that decoding passed;
//   FoundStates       a decoder whose state can also be found from the units
//                     after a position (IMA 4:1): a state found so, else a
//                     checkpoint.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/decoding_strategy.h"
#include "decoder/packet_decoder.h"
#include "decoder/stored_units.h"

namespace Sonolith::decoder {

// A decoder of the stream, the unit its state continues with (kNowhere:
// none), and its decoded window: frames [decodedStart, decodedEnd), planar,
// in decoded.
struct Lane {
  std::unique_ptr<PacketDecoder> decoder;
  Units next = kNowhere;
  std::vector<float> decoded;
  Frames decodedStart;
  Frames decodedEnd;

  bool Holds(Frames frame) const { return frame >= decodedStart && frame < decodedEnd; }
  void ForgetWindow() { decodedStart = decodedEnd = Frames{}; }
};

class StartPoints {
 public:
  virtual ~StartPoints() = default;

  // Sets the active lane to decode on from a unit at or before unit from
  // which decoding gives a straight decode's frames; going straight on from
  // where it stands where that costs no more. May make another lane the
  // active one (its contents swapped into active).
  virtual HostResult Place(Units unit, Lane& active) = 0;
  // While active decodes, before unit: keeps what this way keeps there, and
  // sets most to the units the decode may take from unit on before it calls
  // again (at least one).
  virtual HostResult Pass(Units unit, Lane& active, Units& most);
  // After active decoded up to active.next: sets active.next to kNowhere
  // where what the decode started from is given up.
  virtual void Decoded(Lane& active) { (void)active; }
  // Makes active a parked lane whose window holds frame, where one does.
  virtual bool TakeHolding(Frames frame, Lane& active) {
    (void)frame;
    (void)active;
    return false;
  }
};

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

// The way that fits active's decoder (format: what more decoders are made
// from), reading through units and counting into costs; all three outlive it.
std::unique_ptr<StartPoints> MakeStartPoints(Lane& active, StoredUnits& units,
                                             const StreamFormat& format, DecodingCosts& costs);

}  // namespace Sonolith::decoder
