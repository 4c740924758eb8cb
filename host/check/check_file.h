// One file of `sonolith check`: the plug-in in each reader configuration
// against libsndfile and FFmpeg, read block by block so that a file of any
// size is compared without being held whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugin_client.h"
#include "reader_configurations.h"
#include "sniff.h"
#include "status.h"
#include "trail.h"

namespace sonolith_host {

enum class Peer { Libsndfile = 0, Ffmpeg = 1 };
constexpr int kPeers = 2;
const char* PeerName(Peer peer);

// How far a peer may legitimately stray from the reference decoding of a
// coding: the largest absolute difference between the two peers' floats.
struct CodecTolerance {
  const char* compression;  // the AIFF-C compression type, as writers store it
  float tolerance;          // largest |libsndfile - FFmpeg|
  // The peer held to the plug-in exactly; the other (both, for Neither) may
  // stand tolerance apart.
  enum class Exact { Sndfile, Ffmpeg, Neither } exact;
  // The frames one unit of the codec decodes to; 0 where the stream is not
  // cut into units of constant size.
  int64_t unitFrames;
};
// One per coding, from the codec list (codecs/codec_list.h), where each was
// measured over files written by FFmpeg, libsndfile and sox; a type that is
// not listed must match exactly.
extern const CodecTolerance kCodecTolerances[];
extern const size_t kCodecToleranceCount;

// The tolerance of peer against the plug-in for this compression type: 0 for
// PCM and for the peer the codec's row holds exactly (FFmpeg for most
// compressed codings), the codec's measured tolerance for the other.
float PeerTolerance(Peer peer, const std::string& compression);

// The frames a peer decodes past the plug-in's pluginFrames that are only the
// padding of the last unit of a codec of units of constant size (a peer that
// reads a frame count that ends inside the last unit as a count of units):
// peerFrames - pluginFrames where peerFrames is the whole units that hold
// pluginFrames, else 0.
int64_t PaddingFrames(const std::string& compression, int64_t pluginFrames, int64_t peerFrames);

struct Difference {
  int64_t frame = 0;
  int channel = 0;
  float plugin = 0;
  float peer = 0;
};

struct PeerComparison {
  bool compared = false;  // the peer read the file and had the same channel count
  bool agrees = false;
  float tolerance = 0;                        // meaningful only when compared
  float maxDifference = 0;                    // meaningful only when compared
  std::optional<Difference> firstDifference;  // the first beyond the tolerance
  // The frames the peer decodes past the plug-in's that are the last unit's
  // padding (PaddingFrames); the samples are compared over the frames both
  // hold.
  int64_t paddingFrames = 0;
};

// A read at a position, as a host scrubbing a clip makes it, that did not
// deliver what the sequential read of the same configuration delivered.
struct RandomReadFailure {
  int64_t start = 0;
  int64_t frames = 0;
  int32_t result = 0;     // the read's answer
  std::string exception;  // what() of an exception it raised, if any
  std::optional<Difference> difference;  // plugin: the read at a position; peer: the sequential one
};

struct ConfigurationResult {
  bool checked = false;  // the configuration was asked for
  int32_t openResult = 0;
  int32_t infoResult = 0;
  ReaderTrail trail;      // of the info request
  std::string exception;  // what() of an exception the plug-in raised, if any
  bool served = false;    // open and info answered 0
  int channels = 0;
  double sampleRate = 0;
  int64_t frames = 0;                                      // as info reports them
  std::optional<std::pair<int64_t, int32_t>> readFailure;  // frame, result
  std::optional<int64_t>
      readFrom;  // a continuing read that answered 0 from another frame than asked
  PeerComparison peers[kPeers];
  int randomReads = 0;  // reads at a position compared with the sequential read
  std::optional<RandomReadFailure> randomFailure;
  bool agrees = false;  // every peer that reads the file agrees
  Outcome outcome = Outcome::NotChecked;
  std::string reason;  // the outcome in words, e.g. "frames: plug-in 500, libsndfile 1000"
};

struct PeerResult {
  bool reads = false;
  bool outOfResources = false;  // it could not open the file for want of a descriptor or memory
  std::string error;            // why it does not read the file, or why it stopped
  std::string warning;          // a problem it read past (a packet its decoder rejected)
  int channels = 0;
  double sampleRate = 0;
  int64_t frames = 0;           // frames it decoded
  int64_t reportedFrames = -1;  // what it said before decoding; -1 when it did not say
};

struct FileResult {
  std::string path;
  std::string compression;
  FileStatus status = FileStatus::Agree;
  std::string reason;  // the status in words
  PeerResult peers[kPeers];
  ConfigurationResult configurations[kConfigurationCount];
  int crashSignal = 0;  // for FileStatus::Crashed: the signal, or 0 for an exit
  int crashExit = 0;
  int timedOutAfter = 0;  // for FileStatus::TimedOut: seconds
  std::string sha256;     // of the file's bytes, when a baseline asks for it
};

// The configurations to check, one bit per configuration (1 << its index in
// kReaderConfigurations).
constexpr unsigned kAllConfigurations = (1u << kConfigurationCount) - 1;
constexpr unsigned ConfigurationBit(Configuration id) { return 1u << static_cast<unsigned>(id); }

// Called now and then while a file is read: frames compared so far, of total
// (the longest count either side states).
using FrameProgress = void (*)(void* context, int64_t done, int64_t total);

// Checks one file in the configurations whose bit is set: read front to
// back and compared with the peers, then read again at a few positions
// chosen at random (seeded, so that a file gets the same ones every run) and
// compared with its own sequential read. The plug-in must
// be started; safe to call from several threads at once. Throws
// std::bad_alloc when memory runs out.
FileResult CheckFile(Plugin& plugin, const std::string& path,
                     unsigned configurations = kAllConfigurations, FrameProgress progress = nullptr,
                     void* progressContext = nullptr);
// A result for a file whose check killed its worker process.
FileResult CrashedFile(const std::string& path, int signal, int exitStatus);
// A result for a file whose check ran longer than seconds, so that its worker was killed.
FileResult TimedOutFile(const std::string& path, int seconds);
// A result for a file that the environment kept from being checked.
FileResult NotCheckedFile(const std::string& path, const std::string& why);

}  // namespace sonolith_host
