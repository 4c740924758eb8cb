// How one open stream is decoded. The decoding stream picks one strategy per
// file when it opens it, and each strategy owns everything it decodes with:
//
//   UnitStrategy    units of constant size read straight from the file by
//                   position (PCM, the companding laws, IMA 4:1, GSM 6.10,
//                   MACE, G.722), with kept decoder states or parked decoders
//                   for the codecs that carry state;
//   PacketStrategy  packets cut from the located data as FFmpeg's demuxer
//                   would cut them, for codecs whose frames vary (QDesign,
//                   QCELP);
//   SourceStrategy  the project's own frame source, for DWVW, whose codes
//                   vary in length.
//
// The codec table (codec_table.h) names each coding's strategy.
#pragma once

#include <cstdint>

#include "hostsdk/import_sdk.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

struct stat;

namespace Sonolith::decoder {

// The file a strategy reads: the descriptor the stream opened (read with
// pread only) and its size and modification time when it was opened.
struct OpenedFile {
  int fd = -1;
  int64_t sizeAtOpen = 0;
  int64_t modifiedAtOpen = 0;  // nanoseconds
  uint64_t device = 0;          // the file's device and inode
  uint64_t inode = 0;

  // Whether the file was rewritten in place since it was opened: another
  // length or modification time (or it cannot be examined). One status call.
  // The same file renamed, or another file put at its path, is no change.
  bool Changed() const;
  // Whether status (a stat of a path, say) describes this file as it was
  // opened: the same device and inode, length and modification time.
  bool IsAsOpened(const struct stat& status) const;
  // What a read answers that found fewer bytes or packets than the count
  // promised, whether the file lost them or its data is bad: ReadError.
  HostResult Failure() const { return HostResult::ReadError; }
};

// What positioning has cost since the open: how many times decoding started
// over at a new position rather than going straight on, and how many units
// were decoded only to reach a position. The strategies count; only tests
// and benchmarks read the counts (decoder/test_hooks.h).
struct DecodingCosts {
  int64_t restarts = 0;
  int64_t skippedUnits = 0;
  // For a codec whose state is found from the units after a position: the
  // units walked to find it, and how often it was found or not (the read
  // then decodes from the nearest state kept before it).
  int64_t walkedUnits = 0;
  int64_t statesFound = 0;
  int64_t statesNotFound = 0;
};

class DecodingStrategy {
 public:
  virtual ~DecodingStrategy() = default;

  // The exact number of frames a straight decode of the stream delivers,
  // found on the first call that succeeds; -1 when the file could not be
  // read (a later call tries again).
  virtual int64_t CountFrames() = 0;

  // Writes frames position .. position + count - 1, all below CountFrames(),
  // as 32-bit floats into out[c] for every channel c whose pointer is not
  // null. Ok; ReadError when the file no longer holds frames it held at open
  // or reading it fails; BadFile when the decoder refuses the data. On a
  // failure the buffers' contents are unspecified.
  virtual HostResult Read(int64_t position, uint32_t count, float* const* out) = 0;

  // The channel layout FFmpeg's decoders are given: the channel count in
  // unspecified order (the positions are the CHAN chunk's, which the face
  // reads).
  virtual const AVChannelLayout& channelLayout() const = 0;

  const DecodingCosts& costs() const { return costs_; }

 protected:
  DecodingCosts costs_;
};

}  // namespace Sonolith::decoder
