// The legacy reader's transfer engine: a window of stored sample frames read
// from the file, and the conversion of requested frames out of that window
// into the host's planar buffers.
//
// The window holds the stored bytes only. A request is converted and split in
// one go from those bytes into the host's buffers, through the shared PCM
// conversions (kernels/pcm_conversion.h) in blocks that stay in the
// first-level cache: the bulk of every run through the process-wide
// ConversionKernelTable, then the short remainder one element at a time with
// the same formulas. So a file costs its stored window and no float copy of it.
//
// Failures: TransferToAudioBuffer answers an int32 code, 0 on success,
// HostResult::NoData (38) when no frame arrived, or the read callback's own
// non-zero code passed on unchanged (the legacy reader's ReadFrames answers
// -1 or a negative file-read result). Everything else here cannot fail and
// has no result; only the buffers' allocations may throw std::bad_alloc.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "aiff/stored_form.h"
#include "hostsdk/import_sdk.h"
#include "kernels/pcm_conversion.h"

namespace Ulm {
class File;
}

namespace Sonolith {

// The encoding family of the stored samples. Kept because the interface names
// it: the parser hands the handler the table's stored form itself.
enum class StoredFormat : int32_t {
  IntegerBE = 3,
  FloatBE = 4,
  IntegerLE = 5,
};

class AudioHandler;

// Reads up to frameCount whole stored frames starting at frame startFrame into
// destination and stores the number of whole frames that arrived in
// framesRead. Returns 0 on success, otherwise a non-zero failure code.
using ReadFramesCallback =
    std::function<int32_t(Ulm::File* file, AudioHandler& handler, int64_t startFrame,
                          uint32_t frameCount, uint8_t* destination, uint32_t& framesRead)>;

class AudioHandler {
 public:
  AudioHandler() = default;
  AudioHandler(const AudioHandler&) = delete;
  AudioHandler& operator=(const AudioHandler&) = delete;

  // Configuration, set by the chunk parser.
  int64_t totalFrames = -1;  // sample frames in the file
  uint32_t bytesPerSample = 2;
  int64_t dataStart = -1;     // file offset of the first stored frame
  int64_t dataEnd = -1;       // file offset just past the sound data; -1: no limit
  int64_t lastPosition = -1;  // frame after the last completed read; -1: none
  ReadFramesCallback readCallback;

  uint32_t channelCount() const { return channelCount_; }
  uint32_t outputChannelCount() const { return outputChannelCount_; }
  HostSampleType sampleType() const { return sampleType_; }
  int32_t bufferCapacity() const { return bufferCapacity_; }
  int64_t bufferStartFrame() const { return bufferStartFrame_; }
  // Frames the window holds, counted from bufferStartFrame(); 0 when empty.
  uint32_t framesInBuffer() const { return framesInBuffer_; }
  const std::vector<int32_t>& channelMap() const { return channelMap_; }

  // Sets the stored and delivered channel counts and turns the channel map off.
  void SetChannels(uint32_t channels, uint32_t outputChannels);
  // Delivers only stored channel `channel` into the first host buffer from now
  // on. A channel that is negative or at or beyond channelCount() delivers
  // silence.
  void SelectChannel(int32_t channel);
  // Returns the sample type for samples stored in form (the compression
  // table's form at COMM's sample size), or Other when there is no form, its
  // width is not bytesPerSample, or there is no conversion for it. Stores it
  // as sampleType() unless Other.
  HostSampleType SetStoredFormat(const std::optional<aiff::StoredSampleForm>& form);
  // Sizes the raw buffer to bytes, sets the capacity to the whole frames that
  // fit, empties the window and forgets the last position. The buffer itself
  // is allocated at the first fill, so a handler that is configured but never
  // read (a host holds every clip of a project open) costs no window.
  void SetRawBufferSize(uint32_t bytes);

  // Returns requested when it is 0 or more, else lastPosition, else 0 when no
  // read has completed yet.
  int64_t ResolvePosition(int64_t requested) const;
  // Returns true and limits count to the frames left from position (0 when
  // none are left) if position + count reaches or passes totalFrames; returns
  // false and leaves count alone otherwise.
  bool ClampToEnd(uint32_t& count, int64_t position) const;

  // Refills the window with the frames that start at startFrame (one read
  // callback of up to a window's frames). Returns 0, 38 when no frame arrived,
  // or the callback's failure code; after a failure the window starts at
  // startFrame and holds no frames.
  int32_t TransferToAudioBuffer(int64_t startFrame, Ulm::File* file);
  // Converts the part of the request [position, position + count) that the
  // window holds, starting at the window frame `position`, into
  // channelBuffers[j][delivered ...] and advances position, delivered and
  // count by the frames delivered. Delivers nothing if position is outside the
  // window; never touches the file.
  void TransferFromAudioBuffer(float** channelBuffers, int64_t& position, uint32_t& count,
                               uint32_t& delivered);

  // Frees the window and the channel map.
  void Release();

 private:
  uint32_t channelCount_ = 0;
  uint32_t outputChannelCount_ = 0;
  HostSampleType sampleType_ = HostSampleType::Int16LE;
  // The conversion behind sampleType_, chosen with it.
  PcmEncoding encoding_ = PcmEncoding::Int16LE;
  int32_t bufferCapacity_ = -1;
  int64_t bufferStartFrame_ = -1;
  uint32_t framesInBuffer_ = 0;
  std::vector<int32_t> channelMap_;
  bool channelMapActive_ = false;
  uint32_t rawBufferBytes_ = 0;  // what SetRawBufferSize asked for; allocated at the first fill
  std::vector<uint8_t> rawBuffer_;
  // Unused: requests are converted from rawBuffer_ straight into the host's buffers.
  std::vector<float> normalizedBuffer_;
};

}  // namespace Sonolith
