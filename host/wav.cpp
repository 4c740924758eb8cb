/*
 * Writes float frames through libsndfile and deletes the file on destruction unless Commit
 * succeeded.
 */
#include "wav.h"

#include <cstdio>

#include "cli.h"

namespace sonolith_host {

WavOutput::WavOutput(const std::string& path, int channels, int rate, uint64_t frames)
    : path_(path) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  const uint64_t bytesPerFrame = static_cast<uint64_t>(channels) * sizeof(float);
  // Dividing the limit keeps frames * bytesPerFrame from overflowing. Two channels take 8 bytes a
  // frame, so RF64 starts above 536870399 frames.
  const bool rf64 = frames > kWavDataLimit / bytesPerFrame;
  info.format = (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_FLOAT;
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file_) throw ToolError("cannot write " + path + ": " + sf_strerror(nullptr));
}

WavOutput::~WavOutput() {
  if (file_) sf_close(file_);
  if (!committed_) std::remove(path_.c_str());
}

void WavOutput::Write(const float* interleaved, sf_count_t frames) {
  if (sf_writef_float(file_, interleaved, frames) != frames) {
    throw ToolError("cannot write " + path_ + ": " + sf_strerror(file_));
  }
}

void WavOutput::Commit() {
  int r = sf_close(file_);
  // Cleared before the throw, or the destructor would close the handle twice; the uncommitted file
  // is then removed.
  file_ = nullptr;
  if (r != 0) throw ToolError("cannot write " + path_ + ": " + sf_error_number(r));
  committed_ = true;
}

}  // namespace sonolith_host
