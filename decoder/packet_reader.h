// The packets of a file's sound data for FFmpeg's decoders of codecs whose
// packets a demuxer cuts (QDesign, QCELP, G.726, SDX2, Westwood's ADPCM): the
// data where the container scan located it, read with pread on the one
// descriptor, cut into packets as FFmpeg's AIFF demuxer cuts them (one block
// each for QDesign Music 2 and QCELP, as many whole blocks as fit 4096 bytes
// for the others), the last one holding what is left. No
// demuxer reads the header: the packets hold the located data and nothing
// else.
#pragma once

#include <cstdint>
#include <memory>

#include "ffmpeg/ffmpeg_handles.h"

namespace Sonolith::decoder {

class PacketReader {
 public:
  // A reader of the data bytes [dataStart, dataStart + dataBytes) of the file
  // open as fd, for the decoder that parameters describe (the reader owns
  // them): packets of one block of its block size each with oneBlock,
  // otherwise of as many whole blocks as fit 4096 bytes. Null when the block
  // size is not positive (or, without oneBlock, above 4096) or allocation
  // fails.
  static std::unique_ptr<PacketReader> Make(int fd, int64_t dataStart, int64_t dataBytes,
                                            ffmpeg::ParametersHandle parameters, bool oneBlock);

  PacketReader(const PacketReader&) = delete;
  PacketReader& operator=(const PacketReader&) = delete;

  const AVCodecParameters* parameters() const { return parameters_.get(); }

  // Positions the reader at byte position of the data (0: its first byte).
  void Seek(int64_t position) { position_ = position; }

  enum class Next { Packet, Ended, Failed };
  // Reads the next packet into packet(), releasing the one held before:
  // Packet, or Ended at the end of the data, or Failed when the file no
  // longer holds the bytes (it shrank) or reading fails.
  Next NextPacket();
  AVPacket* packet() const { return packet_.get(); }

 private:
  PacketReader(int fd, int64_t dataStart, int64_t dataBytes, ffmpeg::ParametersHandle parameters,
               int64_t packetBytes);

  int fd_;
  int64_t dataStart_;
  int64_t dataBytes_;
  ffmpeg::ParametersHandle parameters_;
  int64_t packetBytes_;
  int64_t position_ = 0;
  ffmpeg::PacketHandle packet_;
};

}  // namespace Sonolith::decoder
