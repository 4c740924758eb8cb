// The sound data of a DWVW file (12, 16 or 24 bits), whose codes vary in
// length, so that it has no units of constant size to read by position: the
// project decodes it itself, through this source. It takes the container's facts
// from the one scan and reads the data through a descriptor that its caller
// opened and keeps open, with pread only, so that it never moves the
// descriptor's file position. Every range of frames it delivers equals the
// same range of one straight decode of the whole data from its first byte.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "decoder/dwvw_decoder.h"
#include "decoder/file_facts.h"
#include "decoder/packet_decoder.h"

namespace Sonolith::decoder {

// What the container scan says about the sound data.
struct NativeFormat {
  uint32_t compression = 0;  // COMM's compression type, big-endian FourCC
  int channels = 0;
  int bitsPerSample = 0;    // COMM's sample size
  double sampleRate = 0.0;  // COMM's rate
  uint32_t commFrames = 0;  // COMM's frame count
  int64_t dataOffset = 0;   // first byte of the sound data in the file
  int64_t dataBytes = 0;    // bytes of sound data present in the file
};

class NativeSource final : public FrameSource {
 public:
  // A source for the file open as fd whose facts the container scan gave,
  // when its compression type is 'DWVW' (any case) with a sample size of 12,
  // 16 or 24 and a rate of at least 1 Hz; null otherwise, or when reading
  // its codes to count them fails. fd must stay open while the source lives.
  static std::unique_ptr<NativeSource> Open(int fd, const FileFacts& facts);

  NativeSource(const NativeSource&) = delete;
  NativeSource& operator=(const NativeSource&) = delete;

  const NativeFormat& format() const { return format_; }
  uint32_t compression() const override { return format_.compression; }
  int channels() const override { return format_.channels; }
  double sampleRate() const override { return format_.sampleRate; }
  // The frames of a full decode: the whole frames that the data's codes
  // hold (counted at open, whatever COMM states).
  int64_t frames() const override { return totalFrames_; }

  // Writes frames position .. position + count - 1 as floats into out[c] for
  // every channel c whose pointer is not null; frames past frames() are 0.0.
  // position must not be negative. Ok; ReadError when reading fails or the
  // file no longer holds the bytes it held when opened; BadFile when the
  // codes no longer hold the frames counted at open: the data is never made
  // up with silence.
  HostResult Read(int64_t position, int64_t count, float* const* out) override;

 private:
  NativeSource(int fd, const NativeFormat& format);

  // Makes bytes [from, from + want) of the sound data readable (fewer where
  // the data ends first), reading a new window unless the current one holds
  // at least minimum of them, with DwvwDecoder::kPadBytes readable bytes
  // after them. Returns null when reading fails or the file holds fewer of
  // them than it did; available gets the count.
  const uint8_t* Bytes(int64_t from, int64_t want, int64_t minimum, int64_t& available);
  bool CountDwvwFrames();
  bool ReadDwvw(int64_t position, int64_t count, float* const* out);
  bool SeekDwvw(int64_t sample);
  bool DecodeDwvw(int64_t samples, float* to);

  int fd_;
  NativeFormat format_;
  int64_t totalFrames_ = 0;
  // A window of the sound data: bytes [windowStart_, windowStart_ + windowBytes_).
  std::vector<uint8_t> window_;
  int64_t windowStart_ = 0;
  int64_t windowBytes_ = 0;

  // The decoder's state before sample cursorSample_ (channels interleaved),
  // and before every checkpointSamples_-th sample decoded so far; samples
  // from dwvwEnd_ on lie past the end of the data.
  DwvwDecoder dwvw_;
  DwvwDecoder::State dwvwState_;
  std::vector<DwvwDecoder::State> dwvwCheckpoints_;
  int64_t checkpointSamples_ = 0;
  // Set when a read needed samples past dwvwEnd_.
  bool pastData_ = false;
  int64_t cursorSample_ = 0;
  int64_t dwvwEnd_ = INT64_MAX;
};

}  // namespace Sonolith::decoder
