#include "transfer/audio_handler.h"

#include <algorithm>

#include <boost/thread/once.hpp>

#include "aiff/sample_type.h"
#include "qelcore/qelcore.h"
#include "kernels/conversion_kernels.h"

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

// Runs a conversion slot on the bulk of count samples and the scalar
// reference on the remainder.
void ConvertRun(const std::atomic<ConvertKernel>& slot, ConvertKernel remainder, uint32_t step,
                float* destination, const uint8_t* source, uint32_t count, uint32_t sampleBytes) {
  uint32_t bulk = count - count % step;
  if (bulk != 0) slot.load(std::memory_order_relaxed)(destination, source, bulk);
  if (bulk != count) {
    remainder(destination + bulk, source + static_cast<size_t>(bulk) * sampleBytes, count - bulk);
  }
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

HostSampleType AudioHandler::SetStoredFormat(StoredFormat format) {
  aiff::StoredSampleForm form;
  form.number =
      format == StoredFormat::FloatBE ? aiff::StoredNumber::Float : aiff::StoredNumber::SignedInteger;
  form.bigEndian = format != StoredFormat::IntegerLE;
  form.bytesPerSample = static_cast<int32_t>(bytesPerSample);
  const HostSampleType type = aiff::HostSampleTypeOf(form);
  if (type != HostSampleType::Other) sampleType_ = type;
  return type;
}

void AudioHandler::SetRawBufferSize(uint32_t bytes) {
  rawBuffer_.assign(bytes, 0);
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
  if (position + static_cast<int64_t>(count) < totalFrames) return false;
  int64_t left = totalFrames - position;
  count = left < 0 ? 0 : static_cast<uint32_t>(left);
  return true;
}

void AudioHandler::Convert(uint32_t n) {
  ConversionKernelTable& t = ConversionKernels();
  float* dst = normalizedBuffer_.data();
  const uint8_t* src = rawBuffer_.data();
  switch (sampleType_) {
    case HostSampleType::Int8: ConvertRun(t.FromInt8, reference::FromInt8, 32, dst, src, n, 1); break;
    case HostSampleType::UInt8: ConvertRun(t.FromUInt8, reference::FromUInt8, 32, dst, src, n, 1); break;
    case HostSampleType::Int16LE: ConvertRun(t.FromInt16LE, reference::FromInt16LE, 32, dst, src, n, 2); break;
    case HostSampleType::Int24LE: ConvertRun(t.FromInt24LE, reference::FromInt24LE, 32, dst, src, n, 3); break;
    case HostSampleType::Int32LE: ConvertRun(t.FromInt32LE, reference::FromInt32LE, 32, dst, src, n, 4); break;
    case HostSampleType::Float32LE: ConvertRun(t.FromFloat32LE, reference::FromFloat32LE, 32, dst, src, n, 4); break;
    case HostSampleType::Float64LE: ConvertRun(t.FromFloat64LE, reference::FromFloat64LE, 16, dst, src, n, 8); break;
    case HostSampleType::Int16BE: ConvertRun(t.FromInt16BE, reference::FromInt16BE, 32, dst, src, n, 2); break;
    case HostSampleType::Int24BE: ConvertRun(t.FromInt24BE, reference::FromInt24BE, 32, dst, src, n, 3); break;
    case HostSampleType::Int32BE: ConvertRun(t.FromInt32BE, reference::FromInt32BE, 32, dst, src, n, 4); break;
    case HostSampleType::Float32BE: ConvertRun(t.FromFloat32BE, reference::FromFloat32BE, 32, dst, src, n, 4); break;
    default: break;  // no conversion: the window keeps its zeros
  }
}

int32_t AudioHandler::TransferToAudioBuffer(int64_t startFrame, Ulm::File* file) {
  CodeProfiler profiler(ProfileLog(gToLogOnce, CreateToLog, gToLog));
  bufferStartFrame_ = startFrame;
  framesInBuffer_ = 0;
  size_t capacity = bufferCapacity_ > 0 ? static_cast<size_t>(bufferCapacity_) : 0;
  normalizedBuffer_.assign(capacity, 0.0f);
  if (!readCallback || channelCount_ == 0) return static_cast<int32_t>(HostResult::NoData);
  uint32_t framesWanted = static_cast<uint32_t>(capacity / channelCount_);
  uint32_t framesRead = 0;
  int32_t r = readCallback(file, *this, startFrame, framesWanted, rawBuffer_.data(), framesRead);
  if (r != 0) return r;
  // Never trust the callback beyond the frames the window can hold.
  framesInBuffer_ = std::min(framesRead, framesWanted);
  if (framesInBuffer_ == 0) return static_cast<int32_t>(HostResult::NoData);
  Convert(framesInBuffer_ * channelCount_);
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
  const float* src =
      normalizedBuffer_.data() + static_cast<size_t>(position - bufferStartFrame_) * N;

  if (channelMapActive_) {
    for (uint32_t j = 0; j < outputChannelCount_; ++j) {
      int32_t e = channelMap_[j];
      float* out = channelBuffers[j] + delivered;
      if (e < 0 || static_cast<uint32_t>(e) >= N) {
        // A channel the stored frame does not have delivers silence.
        std::fill(out, out + n, 0.0f);
      } else {
        for (uint32_t i = 0; i < n; ++i) out[i] = src[static_cast<size_t>(i) * N + e];
      }
    }
  } else {
    uint32_t step = N <= 2 ? 32 : 8;
    uint32_t m = n - n % step;
    if (m != 0) {
      ConversionKernelTable& t = ConversionKernels();
      switch (N) {
        case 1: t.Deinterleave1.load(std::memory_order_relaxed)(channelBuffers, src, m, delivered); break;
        case 2: t.Deinterleave2.load(std::memory_order_relaxed)(channelBuffers, src, m, delivered); break;
        case 4: t.Deinterleave4.load(std::memory_order_relaxed)(channelBuffers, src, m, delivered); break;
        case 6: t.Deinterleave6.load(std::memory_order_relaxed)(channelBuffers, src, m, delivered); break;
        case 8: t.Deinterleave8.load(std::memory_order_relaxed)(channelBuffers, src, m, delivered); break;
        default: {
          uint32_t stride = N * 4;
          for (uint32_t g = 0; g < N;) {
            uint32_t left = N - g;
            uint32_t size = left >= 8 ? 8 : left >= 4 ? 4 : left >= 2 ? 2 : 1;
            float** buffers = channelBuffers + g;
            const float* frames = src + g;
            switch (size) {
              case 8: t.DeinterleaveGroup8.load(std::memory_order_relaxed)(buffers, frames, m, stride, delivered); break;
              case 4: t.DeinterleaveGroup4.load(std::memory_order_relaxed)(buffers, frames, m, stride, delivered); break;
              case 2: t.DeinterleaveGroup2.load(std::memory_order_relaxed)(buffers, frames, m, stride, delivered); break;
              default: t.DeinterleaveGroup1.load(std::memory_order_relaxed)(buffers, frames, m, stride, delivered); break;
            }
            g += size;
          }
          break;
        }
      }
      position += m;
      count -= m;
      delivered += m;
      src += static_cast<size_t>(m) * N;
      n -= m;
    }
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t j = 0; j < N; ++j) {
        channelBuffers[j][delivered + i] = src[static_cast<size_t>(i) * N + j];
      }
    }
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
