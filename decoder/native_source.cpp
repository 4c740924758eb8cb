#include "decoder/native_source.h"

#include <algorithm>
#include <cstring>

#include "aiff/byte_reader.h"
#include "aiff/bytes.h"
#include "aiff/common_chunk.h"

namespace Sonolith::decoder {
namespace {

// Sound data is read this many bytes at a time, into a window made on the
// first read.
constexpr int64_t kWindowBytes = 1 << 14;
// Decoder states are kept before every this many DWVW frames, so that
// reaching any position decodes at most this much ahead of it ...
constexpr int64_t kCheckpointFrames = 4096;
// ... as long as they take at most this many of them; in a longer file they
// lie further apart.
constexpr int64_t kMostCheckpoints = 1024;
// DWVW reads a new window when fewer bytes than this are left in the old one.
constexpr int64_t kDwvwMinimumBytes = 256;
// Samples decoded in one step of a DWVW read of several channels: bounds the
// interleaved scratch, which lives only during the read, whatever the
// channel count.
constexpr int64_t kStepSamples = 1 << 12;

}  // namespace

std::unique_ptr<NativeSource> NativeSource::Open(int fd, const FileFacts& facts) {
  if (facts.sampleRate < 1.0) return nullptr;
  NativeFormat format;
  format.compression = facts.compression;
  format.channels = facts.channels;
  format.bitsPerSample = facts.bitsPerSample;
  format.sampleRate = facts.sampleRate;
  format.commFrames = facts.commFrames;
  format.dataOffset = static_cast<int64_t>(facts.data.start);
  format.dataBytes = static_cast<int64_t>(facts.data.bytes);
  if (facts.row->coding != aiff::Coding::Dwvw) return nullptr;
  if (format.bitsPerSample != 12 && format.bitsPerSample != 16 && format.bitsPerSample != 24)
    return nullptr;
  std::unique_ptr<NativeSource> source(new NativeSource(fd, format));
  if (!source->CountDwvwFrames()) return nullptr;
  return source;
}

NativeSource::NativeSource(int fd, const NativeFormat& format)
    : fd_(fd), format_(format), dwvw_(format.bitsPerSample) {
  dwvwCheckpoints_.assign(1, DwvwDecoder::State{});
}

// DWVW's codes vary in length, so the frames its data holds are known only
// from its codes: one pass over them, through the one window, counts every
// code that the data holds whole. A file cut short, or whose COMM count was
// damaged upward, reports the frames its codes really hold; otherwise COMM's
// count stands, since a writer pads the last code's byte with bits that read
// as further codes (libsndfile counts so too). The decoder then starts over
// from the first code.
bool NativeSource::CountDwvwFrames() {
  DwvwDecoder::State state;
  int64_t samples = 0;
  while (state.bit / 8 < format_.dataBytes) {
    const int64_t firstByte = state.bit / 8;
    int64_t available = 0;
    const uint8_t* bytes = Bytes(firstByte, kWindowBytes, kDwvwMinimumBytes, available);
    if (!bytes) return false;
    const bool final = firstByte + available >= format_.dataBytes;
    const int64_t decoded =
        dwvw_.Decode(bytes, available, firstByte, final, state, INT64_MAX, nullptr, 1);
    samples += decoded;
    // At the end of the data, or no whole code left in it.
    if (final || decoded == 0) break;
  }
  totalFrames_ = std::min<int64_t>(samples / format_.channels, format_.commFrames);
  dwvwEnd_ = totalFrames_ * format_.channels;
  checkpointSamples_ =
      std::max(kCheckpointFrames, (totalFrames_ + kMostCheckpoints - 1) / kMostCheckpoints) *
      format_.channels;
  return true;
}

const uint8_t* NativeSource::Bytes(int64_t from, int64_t want, int64_t minimum,
                                   int64_t& available) {
  int64_t left = std::max<int64_t>(0, format_.dataBytes - from);
  int64_t held = from >= windowStart_ ? windowStart_ + windowBytes_ - from : -1;
  if (held < std::min(minimum, left)) {
    if (window_.empty())
      window_.assign(static_cast<size_t>(kWindowBytes + DwvwDecoder::kPadBytes), 0);
    int64_t bytes = std::min(kWindowBytes, left);
    aiff::FdSource source(fd_);
    const int64_t got = source.ReadAt(static_cast<uint64_t>(format_.dataOffset + from),
                                      window_.data(), static_cast<size_t>(bytes));
    // A failed read, or a file that no longer holds the bytes needed now (one
    // that got shorter past them is read as far as it goes).
    if (got < std::min(minimum, left) || got < 0) {
      windowStart_ = windowBytes_ = 0;
      return nullptr;
    }
    std::fill(window_.begin() + got, window_.begin() + got + DwvwDecoder::kPadBytes, 0);
    windowStart_ = from;
    windowBytes_ = got;
    held = got;
  }
  available = std::min(want, held);
  return window_.data() + (from - windowStart_);
}

// Decodes samples samples (channels interleaved) from the cursor on into to
// (null: only the state advances), keeping a checkpoint at every
// checkpointSamples_-th sample. Fails (pastData_) where the samples reach
// past the end of the data.
bool NativeSource::DecodeDwvw(int64_t samples, float* to) {
  const int64_t checkpointSamples = checkpointSamples_;
  while (samples > 0) {
    if (cursorSample_ >= dwvwEnd_) {
      pastData_ = true;
      return false;
    }
    int64_t want = std::min(samples, checkpointSamples - cursorSample_ % checkpointSamples);
    int64_t firstByte = dwvwState_.bit / 8;
    int64_t available = 0;
    const uint8_t* bytes = Bytes(firstByte, kWindowBytes, kDwvwMinimumBytes, available);
    if (!bytes) return false;
    bool final = firstByte + available >= format_.dataBytes;
    int64_t decoded = dwvw_.Decode(bytes, available, firstByte, final, dwvwState_, want, to, 1);
    // Every step moves the cursor forward, or ends the data: the window holds
    // at least one whole code wherever the data goes on.
    if (decoded <= 0 && !final) {
      pastData_ = true;  // cannot happen
      return false;
    }
    cursorSample_ += decoded;
    samples -= decoded;
    if (to) to += decoded;
    if (decoded < want && final) {
      dwvwEnd_ = cursorSample_;
      continue;
    }
    if (cursorSample_ % checkpointSamples == 0 &&
        cursorSample_ / checkpointSamples == static_cast<int64_t>(dwvwCheckpoints_.size())) {
      if (dwvwCheckpoints_.size() == dwvwCheckpoints_.capacity()) {
        // Grown by doubling up to the most there can be, never past it.
        dwvwCheckpoints_.reserve(static_cast<size_t>(std::min<int64_t>(
            kMostCheckpoints + 1, 2 * static_cast<int64_t>(dwvwCheckpoints_.size()))));
      }
      dwvwCheckpoints_.push_back(dwvwState_);
    }
  }
  return true;
}

bool NativeSource::SeekDwvw(int64_t sample) {
  if (sample == cursorSample_) return true;
  const int64_t checkpointSamples = checkpointSamples_;
  int64_t kept = std::min<int64_t>(sample / checkpointSamples,
                                   static_cast<int64_t>(dwvwCheckpoints_.size()) - 1);
  if (sample < cursorSample_ || kept * checkpointSamples > cursorSample_) {
    dwvwState_ = dwvwCheckpoints_[kept];
    cursorSample_ = kept * checkpointSamples;
  }
  return DecodeDwvw(sample - cursorSample_, nullptr);
}

HostResult NativeSource::Read(int64_t position, int64_t count, float* const* out) {
  if (position < 0 || count < 0) return HostResult::BadFile;
  const int64_t inside = std::clamp<int64_t>(totalFrames_ - position, 0, count);
  pastData_ = false;
  if (inside > 0 && !ReadDwvw(position, inside, out)) {
    return pastData_ ? HostResult::BadFile : HostResult::ReadError;
  }
  for (int c = 0; c < format_.channels; ++c) {
    if (out[c]) std::fill(out[c] + inside, out[c] + count, 0.0f);
  }
  return HostResult::Ok;
}

bool NativeSource::ReadDwvw(int64_t position, int64_t count, float* const* out) {
  const int channels = format_.channels;
  if (!SeekDwvw(position * channels)) return false;
  if (channels == 1) return DecodeDwvw(count, out[0]);
  const int64_t stepFrames = std::max<int64_t>(1, kStepSamples / channels);
  std::vector<float> interleaved(static_cast<size_t>(std::min(count, stepFrames) * channels));
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(count - done, stepFrames);
    if (!DecodeDwvw(n * channels, interleaved.data())) return false;
    for (int c = 0; c < channels; ++c) {
      float* to = out[c];
      if (!to) continue;
      to += done;
      const float* from = interleaved.data() + c;
      for (int64_t i = 0; i < n; ++i) to[i] = from[i * channels];
    }
    done += n;
  }
  return true;
}

}  // namespace Sonolith::decoder
