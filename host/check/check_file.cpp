#include "check_file.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <system_error>
#include <tuple>

#include "cli.h"
#include "codecs/codec_list.h"
#include "hostsdk/reader_trail.h"
#include "peers.h"
#include "safe_open.h"
#include "trail.h"
#include "verdict.h"

namespace sonolith_host {

#define SONOLITH_TOLERANCE(coding, type, frames, bytes, per, mono, strategy, decoder, ffmpeg, \
                           bits, text, tolerance, reference)                                  \
  {type, tolerance, CodecTolerance::Exact::reference, frames},
const CodecTolerance kCodecTolerances[] = {SONOLITH_CODECS(SONOLITH_TOLERANCE, SONOLITH_TOLERANCE)};
#undef SONOLITH_TOLERANCE
const size_t kCodecToleranceCount = sizeof kCodecTolerances / sizeof kCodecTolerances[0];

namespace {

// Frames per block and source, so that a block holds at most this many floats.
constexpr int64_t kBlockFloats = 1 << 16;
constexpr int64_t kMaxBlockFrames = 4096;
// Frames between two progress calls.
constexpr int64_t kProgressFrames = 1 << 20;

// The importer object pointer's reader choice is made at open from the debug
// database, which is process-wide: one configuration at a time sets its keys
// and opens.
std::mutex& ConfigurationMutex() {
  static std::mutex mutex;
  return mutex;
}

bool SameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// A range read again at a position once the file has been read front to
// back: what the sequential read delivered there, interleaved.
struct Probe {
  int64_t start = 0;
  int64_t frames = 0;
  std::vector<float> sequential;
  int64_t captured = 0;  // frames of the range the sequential read delivered
};

// The plug-in as a frame source for one configuration.
struct PluginSide {
  std::unique_ptr<ImportedFile> file;
  int64_t position = 0;
  bool ended = false;
  std::vector<std::vector<float>> planes;
  std::vector<Probe> probes;
};

// Reads at a position per configuration, and the frames each asks for at most.
constexpr int kProbes = 4;
constexpr int64_t kProbeFrames = 1024;

// The ranges read at a position, drawn from a generator seeded by the file's
// shape, so that a file is probed at the same places in every run.
std::vector<Probe> ChooseProbes(const ConfigurationResult& config) {
  std::vector<Probe> probes;
  if (config.frames <= 0 || config.channels <= 0) return probes;
  std::mt19937_64 random(0x536f6e6f6c697468ull ^ static_cast<uint64_t>(config.frames) ^
                         (static_cast<uint64_t>(config.channels) << 48));
  for (int k = 0; k < kProbes; ++k) {
    Probe probe;
    probe.start = static_cast<int64_t>(random() % static_cast<uint64_t>(config.frames));
    probe.frames = std::min(kProbeFrames, config.frames - probe.start);
    probe.sequential.assign(static_cast<size_t>(probe.frames * config.channels), 0.0f);
    probes.push_back(std::move(probe));
  }
  return probes;
}

// Keeps what the sequential block [base, base + n) delivered inside each probe.
void Capture(PluginSide& side, int64_t base, int64_t n) {
  const size_t channels = side.planes.size();
  for (Probe& probe : side.probes) {
    const int64_t from = std::max(base, probe.start);
    const int64_t to = std::min(base + n, probe.start + probe.frames);
    for (int64_t f = from; f < to; ++f) {
      for (size_t c = 0; c < channels; ++c) {
        probe.sequential[static_cast<size_t>(f - probe.start) * channels + c] =
            side.planes[c][static_cast<size_t>(f - base)];
      }
    }
    if (to > from) probe.captured += to - from;
  }
}

// The peers as frame sources.
struct PeerSides {
  PeerOpen opened[kPeers];
  std::vector<float> block[kPeers];
  bool ended[kPeers] = {};
};

// ------------------------------------------------------------ the steps

// Opens the file with each peer and notes what each says of it.
void OpenPeers(const std::string& path, FileResult& result, PeerSides& peers) {
  peers.opened[static_cast<int>(Peer::Libsndfile)] = OpenWithLibsndfile(path);
  peers.opened[static_cast<int>(Peer::Ffmpeg)] = OpenWithFfmpeg(path);
  for (int p = 0; p < kPeers; ++p) {
    PeerResult& peer = result.peers[p];
    const PeerOpen& opened = peers.opened[p];
    peer.reads = opened.source != nullptr;
    peer.error = opened.error;
    peer.outOfResources = opened.outOfResources;
    peers.ended[p] = !peer.reads;
    if (peer.reads) {
      peer.channels = opened.source->channels();
      peer.sampleRate = opened.sampleRate;
      peer.reportedFrames = opened.reportedFrames;
    }
  }
}

// Opens and describes the file through the plug-in in one configuration.
void Configure(Plugin& plugin, const std::string& path, Configuration id,
               ConfigurationResult& config, PluginSide& side) {
  try {
    side.file = std::make_unique<ImportedFile>(plugin, path);
    {
      std::lock_guard lock(ConfigurationMutex());
      ChooseConfiguration(id);
      config.openResult = side.file->Open();
    }
    if (config.openResult == 0) {
      ImportedFile::Info info;
      TrailRecorder recorder;
      config.infoResult = side.file->GetInfo(info);
      config.trail = recorder.Take();
      if (config.infoResult == 0) {
        config.served = true;
        config.channels = info.channels;
        config.sampleRate = info.sampleRate;
        config.frames = std::max<int64_t>(info.duration, 0);
        const int32_t r = side.file->ResetPosition();
        if (r != 0) config.readFailure = std::make_pair(int64_t{0}, r);
      }
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    config.exception = e.what();
    config.served = false;
  }
  side.ended = !config.served || config.readFailure || config.channels <= 0;
}

// Reads the next block of each peer; the frames each delivered go to counts.
void ReadPeers(FileResult& result, PeerSides& peers, int64_t block, int64_t counts[kPeers]) {
  for (int p = 0; p < kPeers; ++p) {
    counts[p] = 0;
    if (peers.ended[p]) continue;
    FrameSource& source = *peers.opened[p].source;
    const int64_t n = std::max<int64_t>(source.Read(peers.block[p].data(), block), 0);
    counts[p] = n;
    result.peers[p].frames += n;
    if (n < block) {
      peers.ended[p] = true;
      result.peers[p].error = source.error();
      result.peers[p].warning = source.warning();
    }
  }
}

// Reads the block at base through the plug-in in one configuration; returns
// the frames delivered.
int64_t ReadPlugin(ConfigurationResult& config, PluginSide& side, int64_t base, int64_t block,
                   bool pastPeers) {
  if (side.ended) return 0;
  const int64_t n = std::min(block, config.frames - base);
  if (n <= 0 || pastPeers) {
    side.ended = true;
    return 0;
  }
  std::vector<float*> buffers;
  for (auto& plane : side.planes) {
    // Samples the plug-in leaves unwritten stay NaN and show as differences.
    std::fill(plane.begin(), plane.begin() + n, std::numeric_limits<float>::quiet_NaN());
    buffers.push_back(plane.data());
  }
  int64_t delivered = base;
  int32_t r = 0;
  try {
    r = side.file->ReadNextAudio(base, static_cast<uint32_t>(n), buffers.data(), &delivered);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    config.exception = e.what();
    r = static_cast<int32_t>(HostResult::GeneralFailure);
  }
  if (r != 0 || delivered != base) {
    config.readFailure = std::make_pair(base, r);
    if (r == 0) config.readFrom = delivered;
    side.ended = true;
    return 0;
  }
  if (base + n >= config.frames) side.ended = true;
  Capture(side, base, n);
  return n;
}

// Compares what this block holds on both sides: the plug-in's frames laid
// out as the peers deliver them, so that a block that is the same bit for bit
// costs one memcmp; any other block is gone through sample by sample.
void CompareBlock(ConfigurationResult& config, const PluginSide& side, const PeerSides& peers,
                  int64_t base, int64_t pluginCount, const int64_t peerCount[kPeers],
                  std::vector<float>& scratch) {
  const int channels = config.channels;
  bool interleaved = false;
  for (int p = 0; p < kPeers; ++p) {
    PeerComparison& cmp = config.peers[p];
    if (!cmp.compared) continue;
    const int64_t n = std::min(pluginCount, peerCount[p]);
    const float* peer = peers.block[p].data();
    if (n <= 0) continue;
    if (!interleaved) {
      scratch.resize(static_cast<size_t>(pluginCount) * channels);
      for (int c = 0; c < channels; ++c) {
        const float* plane = side.planes[static_cast<size_t>(c)].data();
        for (int64_t f = 0; f < pluginCount; ++f)
          scratch[static_cast<size_t>(f * channels + c)] = plane[f];
      }
      interleaved = true;
    }
    if (std::memcmp(scratch.data(), peer, static_cast<size_t>(n) * channels * sizeof(float)) == 0)
      continue;
    for (int c = 0; c < channels; ++c) {
      const float* mine = side.planes[static_cast<size_t>(c)].data();
      for (int64_t f = 0; f < n; ++f) {
        const float a = mine[f];
        const float b = peer[f * channels + c];
        if (SameFloat(a, b)) continue;
        const float d = std::fabs(a - b);
        if (!(d <= cmp.maxDifference)) cmp.maxDifference = std::isnan(d) ? INFINITY : d;
        if (!(d <= cmp.tolerance)) {
          const int64_t frame = base + f;
          if (!cmp.firstDifference || frame < cmp.firstDifference->frame ||
              (frame == cmp.firstDifference->frame && c < cmp.firstDifference->channel)) {
            cmp.firstDifference = Difference{frame, c, a, b};
          }
          break;  // later frames of this channel cannot come first
        }
      }
    }
  }
}

// Reads every source block by block and compares each block as it comes.
void ReadAndCompare(FileResult& result, PluginSide sides[], PeerSides& peers,
                    FrameProgress progress, void* progressContext) {
  // Block size from the widest source.
  int widest = 1;
  for (int p = 0; p < kPeers; ++p) widest = std::max(widest, result.peers[p].channels);
  for (const auto& c : result.configurations) widest = std::max(widest, c.channels);
  const int64_t block = std::clamp<int64_t>(kBlockFloats / widest, 1, kMaxBlockFrames);

  int64_t total = 0;  // for the progress: the longest count either side states
  for (int p = 0; p < kPeers; ++p) {
    if (result.peers[p].reads) {
      peers.block[p].resize(static_cast<size_t>(block) * result.peers[p].channels);
      total = std::max(total, result.peers[p].reportedFrames);
    }
  }
  for (size_t k = 0; k < kConfigurationCount; ++k) {
    ConfigurationResult& config = result.configurations[k];
    for (int p = 0; p < kPeers; ++p) {
      PeerComparison& cmp = config.peers[p];
      cmp.compared =
          config.served && result.peers[p].reads && result.peers[p].channels == config.channels;
      cmp.tolerance = PeerTolerance(static_cast<Peer>(p), result.compression);
    }
    if (!sides[k].ended) {
      sides[k].planes.assign(static_cast<size_t>(config.channels),
                             std::vector<float>(static_cast<size_t>(block)));
      sides[k].probes = ChooseProbes(config);
      total = std::max(total, config.frames);
    }
  }

  std::vector<float> scratch;
  int64_t nextProgress = kProgressFrames;
  for (int64_t base = 0;; base += block) {
    int64_t peerCount[kPeers];
    ReadPeers(result, peers, block, peerCount);
    // Past the end of every peer's frames there is nothing left to compare:
    // the plug-in is read one block further (a read there must work too) and
    // then no more, so that a header claiming billions of frames costs no
    // more than the data there is.
    bool peersEnded = true;
    int64_t peerEnd = 0;
    for (int p = 0; p < kPeers; ++p) {
      peersEnded = peersEnded && peers.ended[p];
      peerEnd = std::max(peerEnd, result.peers[p].frames);
    }
    const bool pastPeers = peersEnded && base >= peerEnd + block;
    for (size_t k = 0; k < kConfigurationCount; ++k) {
      ConfigurationResult& config = result.configurations[k];
      const int64_t n = ReadPlugin(config, sides[k], base, block, pastPeers);
      CompareBlock(config, sides[k], peers, base, n, peerCount, scratch);
    }
    bool more = false;
    for (int p = 0; p < kPeers; ++p) more = more || !peers.ended[p];
    for (size_t k = 0; k < kConfigurationCount; ++k) more = more || !sides[k].ended;
    if (!more) break;
    if (progress && base + block >= nextProgress) {
      nextProgress += kProgressFrames;
      progress(progressContext, std::min(base + block, total), total);
    }
  }
}

// Compares one read at a position with the sequential read of the range;
// false with the failure when they part.
bool ProbeAgrees(ImportedFile& file, const Probe& probe, int channels,
                 RandomReadFailure& failure) {
  std::vector<std::vector<float>> planes(
      static_cast<size_t>(channels),
      std::vector<float>(static_cast<size_t>(probe.frames), std::numeric_limits<float>::quiet_NaN()));
  std::vector<float*> buffers;
  for (auto& plane : planes) buffers.push_back(plane.data());
  failure.start = probe.start;
  failure.frames = probe.frames;
  try {
    failure.result = file.ReadAudio(probe.start, static_cast<uint32_t>(probe.frames), buffers.data());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::system_error&) {
    throw;
  } catch (const std::exception& e) {
    failure.exception = e.what();
    return false;
  }
  if (failure.result != 0) return false;
  for (int64_t f = 0; f < probe.frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      const float random = planes[static_cast<size_t>(c)][static_cast<size_t>(f)];
      const float sequential = probe.sequential[static_cast<size_t>(f * channels + c)];
      if (!SameFloat(random, sequential)) {
        failure.difference = Difference{probe.start + f, c, random, sequential};
        return false;
      }
    }
  }
  return true;
}

// Reads each configuration at its probes, in the order drawn, as a host
// scrubbing a clip does; a range the sequential read did not wholly
// deliver is not compared.
void ReadAtRandom(FileResult& result, PluginSide sides[]) {
  for (size_t k = 0; k < kConfigurationCount; ++k) {
    ConfigurationResult& config = result.configurations[k];
    if (!config.served || config.readFailure || !sides[k].file) continue;
    for (const Probe& probe : sides[k].probes) {
      if (probe.captured != probe.frames) continue;
      RandomReadFailure failure;
      ++config.randomReads;
      if (!ProbeAgrees(*sides[k].file, probe, config.channels, failure)) {
        config.randomFailure = failure;
        break;
      }
    }
  }
}

// True when a failure that the plug-in or a peer gave could be the
// environment's: no descriptor is left to open the file with.
bool EnvironmentFailed(const FileResult& result, std::string& why) {
  for (const auto& p : result.peers) {
    if (p.outOfResources) {
      why = "out of file descriptors or memory (" + p.error + ")";
      return true;
    }
  }
  bool failed = false;
  for (const auto& p : result.peers) failed = failed || !p.reads;
  for (const auto& c : result.configurations) failed = failed || (c.checked && !c.served);
  if (failed && DescriptorsExhausted()) {
    why = "out of file descriptors (" + std::string(std::strerror(EMFILE)) + ")";
    return true;
  }
  return false;
}

}  // namespace

const char* PeerName(Peer peer) { return peer == Peer::Libsndfile ? "libsndfile" : "FFmpeg"; }

float PeerTolerance(Peer peer, const std::string& compression) {
  const bool pcm = compression.empty() || IsPcmCompression(compression);
  if (pcm) return 0.0f;  // every PCM row is exact against both peers
  for (size_t k = 0; k < kCodecToleranceCount; ++k) {
    const CodecTolerance& row = kCodecTolerances[k];
    if (compression != row.compression) continue;
    const bool exact = (row.exact == CodecTolerance::Exact::Ffmpeg && peer == Peer::Ffmpeg) ||
                       (row.exact == CodecTolerance::Exact::Sndfile && peer == Peer::Libsndfile);
    return exact ? 0.0f : row.tolerance;
  }
  return 0.0f;
}

int64_t PaddingFrames(const std::string& compression, int64_t pluginFrames, int64_t peerFrames) {
  if (compression.empty() || IsPcmCompression(compression) || pluginFrames <= 0 ||
      peerFrames <= pluginFrames) {
    return 0;
  }
  for (size_t k = 0; k < kCodecToleranceCount; ++k) {
    const CodecTolerance& row = kCodecTolerances[k];
    if (compression != row.compression || row.unitFrames <= 1) continue;
    const int64_t whole = (pluginFrames + row.unitFrames - 1) / row.unitFrames * row.unitFrames;
    return peerFrames == whole ? peerFrames - pluginFrames : 0;
  }
  return 0;
}

FileResult CheckFile(Plugin& plugin, const std::string& path, unsigned configurations,
                     FrameProgress progress, void* progressContext) {
  FileResult result;
  result.path = path;
  result.compression = CompressionType(path);

  PeerSides peers;
  OpenPeers(path, result, peers);
  PluginSide sides[kConfigurationCount];
  for (size_t k = 0; k < kConfigurationCount; ++k) {
    ConfigurationResult& config = result.configurations[k];
    config.checked = (configurations & ConfigurationBit(kReaderConfigurations[k].id)) != 0;
    if (config.checked) {
      Configure(plugin, path, kReaderConfigurations[k].id, config, sides[k]);
    } else {
      sides[k].ended = true;
    }
  }
  std::string environment;
  if (EnvironmentFailed(result, environment)) {
    for (auto& side : sides) {
      if (side.file) side.file->Dispose();
    }
    return NotCheckedFile(path, environment);
  }
  ReadAndCompare(result, sides, peers, progress, progressContext);
  ReadAtRandom(result, sides);
  for (auto& side : sides) {
    if (side.file) side.file->Dispose();
  }
  Verdict(result);
  return result;
}

}  // namespace sonolith_host
