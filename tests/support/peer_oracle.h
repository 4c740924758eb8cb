// Test helpers for the peer tools used as oracles: libsndfile's decode of a
// whole file, and running a tool's command line quietly.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <cstdlib>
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
};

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
