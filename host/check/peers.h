// The peers that `sonolith check` compares the plug-in with: libsndfile and
// FFmpeg (libavformat + libavcodec + libswresample), both linked as
// libraries. Each reads a file front to back in blocks of interleaved 32-bit
// floats, scaled the way the peer itself scales them (libsndfile's normalised
// floats; FFmpeg's samples converted to float by libswresample, or by its
// formulas for more channels than it takes). Each peer reads a file as
// AIFF/AIFF-C or not at all: a WAV file named .aif is no peer's AIFF.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sonolith_host {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual int channels() const = 0;
  // Reads up to frames frames into interleaved (room for frames * channels()
  // floats). Returns the frames read, fewer than asked at the end; -1 on a
  // failure. After a failure error() tells why the read stopped early.
  virtual int64_t Read(float* interleaved, int64_t frames) = 0;
  const std::string& error() const { return error_; }
  // A problem the peer read past (a packet its decoder rejected), or "".
  const std::string& warning() const { return warning_; }

 protected:
  std::string error_;
  std::string warning_;
};

struct PeerOpen {
  std::unique_ptr<FrameSource> source;  // null when the peer cannot read the file
  std::string error;                    // why not
  bool outOfResources = false;          // why not: no descriptor or no memory was left
  int64_t reportedFrames = -1;          // what the peer says before reading; -1 unknown
  double sampleRate = 0;
};

// Each peer reads the file through a descriptor of the tool's own opening
// (OpenRegularFile), so that a FIFO or a device in the file's place is
// refused at once instead of blocking.
PeerOpen OpenWithLibsndfile(const std::string& path);
PeerOpen OpenWithFfmpeg(const std::string& path);

// Silences FFmpeg's own messages on standard error for the whole process.
void QuietFfmpeg();

}  // namespace sonolith_host
