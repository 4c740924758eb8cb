// The WAV files that decode writes: 32-bit float, little-endian, written here
// rather than through a library so that every channel the plug-in serves fits
// (libsndfile's writer stops at 1,024 channels) and every failure carries the
// system's reason.
#pragma once

#include <cstdint>
#include <string>

namespace sonolith_host {

// The most sound data bytes a WAV file can hold: its RIFF sizes are 32-bit,
// and the header takes a few of the 4 GiB they can count.
constexpr uint64_t kWavDataLimit = 0xFFFFFFFFull - 4096;

// The most channels of 32-bit floats a WAV or RF64 file can hold: a frame's
// size (the block alignment) is a 16-bit field, so 4 x 16,383 bytes.
constexpr int kWavMaxChannels = 0xFFFF / 4;

// A 32-bit float WAV file, written under a temporary name beside its path and
// renamed to it by Commit; the temporary file is removed when the object is
// destroyed uncommitted (a failure), and when SIGINT, SIGTERM or SIGHUP end
// the process while it is being written. An output that is not a regular file
// (a device, a FIFO) is written directly and never removed; "-" is standard
// output. The header states the sizes up front, so a pipe's reader sees them.
class WavOutput {
 public:
  // Creates the file and writes its header for frames frames; throws
  // ToolError when the file cannot be created or cannot hold channels. Past
  // kWavDataLimit bytes of data the file is RF64 (the 64-bit form of WAV), so
  // that readers see all of it.
  WavOutput(const std::string& path, int channels, int rate, uint64_t frames);
  ~WavOutput();
  WavOutput(const WavOutput&) = delete;
  WavOutput& operator=(const WavOutput&) = delete;

  // Appends frames of interleaved floats; throws ToolError on failure, with
  // the system's reason ("No space left on device").
  void Write(const float* interleaved, uint64_t frames);
  // Closes the file and keeps it; throws ToolError when fewer frames than the
  // header declares were written or the close fails.
  void Commit();

 private:
  void WriteBytes(const void* bytes, size_t size);
  // Closes the file and, unless committed, removes it.
  void Discard();
  [[noreturn]] void Fail(int error) const;

  std::string path_;
  std::string writing_;  // the temporary file beside path_, when removable_
  int fd_ = -1;
  int channels_ = 0;
  uint64_t declared_ = 0;
  uint64_t written_ = 0;
  bool removable_ = false;  // a regular file or a new one, not a device or a FIFO
  bool committed_ = false;
};

}  // namespace sonolith_host
