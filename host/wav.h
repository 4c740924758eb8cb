// The WAV files that decode writes.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace sonolith_host {

// The most sound data bytes a WAV file can hold: its RIFF sizes are 32-bit,
// and the header takes a few of the 4 GiB they can count.
constexpr uint64_t kWavDataLimit = 0xFFFFFFFFull - 4096;

// A 32-bit float WAV file that removes itself unless Commit is called.
class WavOutput {
 public:
  // Throws ToolError when the file cannot be created. frames is the number
  // of frames that will be written: past kWavDataLimit bytes of data the file
  // is RF64 (the 64-bit form of WAV), so that readers see all of it.
  WavOutput(const std::string& path, int channels, int rate, uint64_t frames);
  ~WavOutput();
  WavOutput(const WavOutput&) = delete;
  WavOutput& operator=(const WavOutput&) = delete;

  // Appends frames of interleaved floats; throws ToolError on failure.
  void Write(const float* interleaved, sf_count_t frames);
  // Closes the file and keeps it; throws ToolError when the close fails.
  void Commit();

 private:
  std::string path_;
  SNDFILE* file_ = nullptr;
  bool committed_ = false;
};

}  // namespace sonolith_host
