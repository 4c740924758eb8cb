// Test helpers for the peer tools used as oracles: libsndfile's decode of a
// whole file, the one exact comparison of delivered floats with a decode, and
// running a tool's command line quietly.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace peer_oracle {

// A whole file as libsndfile decodes it.
struct SndfileDecode {
  int channels = 0;
  int rate = 0;
  int format = 0;  // libsndfile's format code of the file
  int64_t frames = 0;
  std::vector<float> interleaved;

  // The float of one frame and channel; 0.0 past the last frame (or before
  // the first), where a reader delivers silence.
  float At(int64_t frame, int channel) const {
    return frame >= 0 && frame < frames
               ? interleaved[static_cast<size_t>(frame) * channels + channel]
               : 0.0f;
  }
};

// A decode made of interleaved floats from elsewhere (the ffmpeg command's
// output, another reader's decode).
inline SndfileDecode FromInterleaved(std::vector<float> interleaved, int channels, int rate = 0) {
  SndfileDecode d;
  d.channels = channels;
  d.rate = rate;
  d.frames = channels > 0 ? static_cast<int64_t>(interleaved.size()) / channels : 0;
  d.interleaved = std::move(interleaved);
  return d;
}

inline uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The one comparison of delivered floats with a decode: `count` frames, frame
// i of every channel read by got(i, channel), must equal the decode's frames
// from `first` on bit for bit (so -0.0 is not 0.0 and NaNs compare by their
// bits); frames past the decode's end must be 0.0. On a failure it names the
// first differing frame and channel and both values.
template <typename Got>
requires(std::invocable<Got, int64_t, int>)::testing::AssertionResult
    SameFloats(const SndfileDecode& want, int64_t first, int64_t count, Got got) {
  for (int64_t i = 0; i < count; ++i) {
    for (int k = 0; k < want.channels; ++k) {
      const float expected = want.At(first + i, k);
      const float delivered = got(i, k);
      if (FloatBits(expected) != FloatBits(delivered)) {
        std::ostringstream text;
        text.precision(9);
        text << "frame " << first + i << " channel " << k << ": got " << delivered << " (0x"
             << std::hex << FloatBits(delivered) << std::dec << ") want " << expected << " (0x"
             << std::hex << FloatBits(expected) << ")";
        return ::testing::AssertionFailure() << text.str();
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The same over planar host buffers, from buffer index `at`.
inline ::testing::AssertionResult SameFloats(const SndfileDecode& want, int64_t first,
                                             int64_t count, const float* const* planar,
                                             size_t at = 0) {
  return SameFloats(want, first, count, [&](int64_t i, int k) { return planar[k][at + i]; });
}
inline ::testing::AssertionResult SameFloats(const SndfileDecode& want, int64_t first,
                                             int64_t count,
                                             const std::vector<std::vector<float>>& planar,
                                             size_t at = 0) {
  return SameFloats(want, first, count, [&](int64_t i, int k) { return planar[k][at + i]; });
}

// Two whole decodes: the same shape and the same floats.
inline ::testing::AssertionResult SameDecode(const SndfileDecode& got, const SndfileDecode& want) {
  if (got.channels != want.channels || got.frames != want.frames) {
    return ::testing::AssertionFailure()
           << "got " << got.channels << " channels, " << got.frames << " frames; want "
           << want.channels << ", " << want.frames;
  }
  return SameFloats(want, 0, want.frames, [&](int64_t i, int k) { return got.At(i, k); });
}

// Reads any file libsndfile opens as interleaved floats (integers scaled by
// 2^-(bits-1), as the plug-in scales them). False when the file does not open
// (out is left as it was) or when fewer frames arrive than libsndfile reports.
inline bool DecodeWithLibsndfile(const std::string& path, SndfileDecode& out) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return false;
  sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  out.channels = info.channels;
  out.rate = info.samplerate;
  out.format = info.format;
  out.frames = info.frames;
  out.interleaved.assign(static_cast<size_t>(info.frames) * info.channels, 0.0f);
  const sf_count_t got = sf_readf_float(f, out.interleaved.data(), info.frames);
  sf_close(f);
  return got == info.frames;
}

// Runs a shell command with its output discarded; true when it succeeds.
inline bool RunQuietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace peer_oracle
