#include "transfer/audio_handler.h"

#include <algorithm>
#include <optional>

#include <boost/thread/once.hpp>

#include "kernels/pcm_conversion.h"
#include "kernels/sample_type.h"
#include "qelcore/qelcore.h"

namespace Sonolith {
namespace {

using qelcore::debug::CodeProfiler;
using qelcore::debug::CodeProfilerManager;
using qelcore::debug::ProfileDataLogRef;

// The two process-wide profile data logs, created once on first use while
// profiling is on, and kept until the process ends.
boost::once_flag gToLogOnce = BOOST_ONCE_INIT;
boost::once_flag gFromLogOnce = BOOST_ONCE_INIT;
ProfileDataLogRef* gToLog = nullptr;
ProfileDataLogRef* gFromLog = nullptr;

void CreateToLog() {
  gToLog = new ProfileDataLogRef(CodeProfilerManager::Get().CreateNewProfileDataLog(
      "AudioHandler::TransferToAudioBuffer", CodeProfilerManager::kDefaultVolume));
}
void CreateFromLog() {
  gFromLog = new ProfileDataLogRef(CodeProfilerManager::Get().CreateNewProfileDataLog(
      "AudioHandler::TransferFromAudioBuffer", CodeProfilerManager::kDefaultVolume));
}

// The log of one transfer when conditional profiling is on at the default
// volume or above, otherwise an empty reference.
ProfileDataLogRef ProfileLog(boost::once_flag& once, void (*create)(), ProfileDataLogRef*& log) {
  CodeProfilerManager& manager = CodeProfilerManager::Get();
  if (!manager.IsConditionalProfiling() ||
      manager.GetProfilingVolume() < CodeProfilerManager::kDefaultVolume) {
    return ProfileDataLogRef();
  }
  boost::call_once(once, create);
  return *log;
}

}  // namespace

void AudioHandler::SetChannels(uint32_t channels, uint32_t outputChannels) {
  channelCount_ = channels;
  outputChannelCount_ = outputChannels;
  channelMap_.assign(outputChannels, 0);
  channelMapActive_ = false;
}

void AudioHandler::SelectChannel(int32_t channel) {
  outputChannelCount_ = 1;
  channelMap_.assign(1, channel);
  channelMapActive_ = true;
}

HostSampleType AudioHandler::SetStoredFormat(const std::optional<aiff::StoredSampleForm>& form) {
  if (!form || form->bytesPerSample != static_cast<int64_t>(bytesPerSample)) {
    return HostSampleType::Other;
  }
  const std::optional<PcmEncoding> encoding = EncodingOf(*form);
  const HostSampleType type = encoding ? HostSampleTypeOf(*encoding) : HostSampleType::Other;
  if (type != HostSampleType::Other) {
    sampleType_ = type;
    encoding_ = *encoding;
  }
  return type;
}

void AudioHandler::SetRawBufferSize(uint32_t bytes) {
  rawBufferBytes_ = bytes;
  std::vector<uint8_t>().swap(rawBuffer_);
  uint32_t frameBytes = bytesPerSample * channelCount_;
  uint32_t framesPerFill = frameBytes == 0 ? 0 : bytes / frameBytes;
  bufferCapacity_ = static_cast<int32_t>(framesPerFill * channelCount_);
  bufferStartFrame_ = -1;
  framesInBuffer_ = 0;
  lastPosition = -1;
}

int64_t AudioHandler::ResolvePosition(int64_t requested) const {
  if (requested >= 0) return requested;
  // Before the first completed read there is no previous frame to continue
  // from: start at the beginning of the sound data.
  return lastPosition >= 0 ? lastPosition : 0;
}

bool AudioHandler::ClampToEnd(uint32_t& count, int64_t position) const {
  // The frames left from position, computed without a sum that can overflow:
  // a host may ask at any 64-bit position. Past the end (or so far before it
  // that the difference does not fit) nothing is left.
  int64_t left = 0;
  if (__builtin_sub_overflow(totalFrames, position, &left)) left = position < 0 ? INT64_MAX : 0;
  if (left > static_cast<int64_t>(count)) return false;
  count = left < 0 ? 0 : static_cast<uint32_t>(left);
  return true;
}

int32_t AudioHandler::TransferToAudioBuffer(int64_t startFrame, Ulm::File* file) {
  CodeProfiler profiler(ProfileLog(gToLogOnce, CreateToLog, gToLog));
  bufferStartFrame_ = startFrame;
  framesInBuffer_ = 0;
  if (!readCallback || channelCount_ == 0) return static_cast<int32_t>(HostResult::NoData);
  const size_t capacity = bufferCapacity_ > 0 ? static_cast<size_t>(bufferCapacity_) : 0;
  const uint32_t framesWanted = static_cast<uint32_t>(capacity / channelCount_);
  if (rawBuffer_.size() != rawBufferBytes_) rawBuffer_.assign(rawBufferBytes_, 0);
  uint32_t framesRead = 0;
  int32_t r = readCallback(file, *this, startFrame, framesWanted, rawBuffer_.data(), framesRead);
  if (r != 0) return r;
  // Never trust the callback beyond the frames the window can hold, nor hold
  // frames whose converted samples would lie past the raw buffer (the stored
  // width and the conversion's width differ only for a form without a
  // conversion of its own).
  const size_t convertedFrameBytes = size_t{PcmSampleBytes(encoding_)} * channelCount_;
  const size_t framesConvertible = rawBuffer_.size() / convertedFrameBytes;
  framesInBuffer_ = static_cast<uint32_t>(
      std::min<size_t>(std::min(framesRead, framesWanted), framesConvertible));
  if (framesInBuffer_ == 0) return static_cast<int32_t>(HostResult::NoData);
  return 0;
}

void AudioHandler::TransferFromAudioBuffer(float** channelBuffers, int64_t& position,
                                           uint32_t& count, uint32_t& delivered) {
  CodeProfiler profiler(ProfileLog(gFromLogOnce, CreateFromLog, gFromLog));
  if (framesInBuffer_ == 0 || position < bufferStartFrame_ ||
      position >= bufferStartFrame_ + static_cast<int64_t>(framesInBuffer_)) {
    return;
  }
  const uint32_t N = channelCount_;
  uint32_t n = count;
  int64_t windowEnd = bufferStartFrame_ + framesInBuffer_;
  if (position + n > windowEnd) n = static_cast<uint32_t>(windowEnd - position);
  // Window sample s (frame s / N, channel s % N) is the stored sample at
  // s * PcmSampleBytes(encoding_): converted here, straight into the host's
  // buffers, so no float copy of the window is kept.
  const size_t sampleBytes = PcmSampleBytes(encoding_);
  const uint8_t* src =
      rawBuffer_.data() + static_cast<size_t>(position - bufferStartFrame_) * N * sampleBytes;

  if (channelMapActive_) {
    for (uint32_t j = 0; j < outputChannelCount_; ++j) {
      int32_t e = channelMap_[j];
      float* out = channelBuffers[j] + delivered;
      if (e < 0 || static_cast<uint32_t>(e) >= N) {
        // A channel the stored frame does not have delivers silence.
        std::fill(out, out + n, 0.0f);
      } else {
        ConvertPcmChannel(encoding_, src, n, N, static_cast<uint32_t>(e), out);
      }
    }
  } else {
    ConvertPcmToPlanar(encoding_, src, n, N, channelBuffers, delivered);
  }
  position += n;
  count -= n;
  delivered += n;
}

void AudioHandler::Release() {
  std::vector<float>().swap(normalizedBuffer_);
  std::vector<uint8_t>().swap(rawBuffer_);
  std::vector<int32_t>().swap(channelMap_);
  framesInBuffer_ = 0;
  bufferStartFrame_ = -1;
}

}  // namespace Sonolith
