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

std::string FloatText(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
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

std::string RandomReadText(const RandomReadFailure& f) {
  std::string text = "read at a position, frames " + std::to_string(f.start) + " to " +
                     std::to_string(f.start + f.frames) + ": ";
  if (!f.exception.empty()) return text + "exception: " + f.exception;
  if (f.result != 0) return text + CodeText(f.result);
  const Difference& d = *f.difference;
  return text + "frame " + std::to_string(d.frame) + " channel " + std::to_string(d.channel) +
         ": " + FloatText(d.plugin) + ", the sequential read " + FloatText(d.peer);
}

std::string FramesText(const FileResult& r, const ConfigurationResult& c) {
  std::string counts, channels;
  for (int p = 0; p < kPeers; ++p) {
    const PeerResult& peer = r.peers[p];
    if (!peer.reads) continue;
    const std::string name = PeerName(static_cast<Peer>(p));
    if (peer.channels != c.channels) {
      channels += ", " + name + " " + std::to_string(peer.channels);
    } else {
      counts += ", " + name + " " + std::to_string(peer.frames);
    }
  }
  std::string text;
  if (!channels.empty()) text = "channels: plug-in " + std::to_string(c.channels) + channels;
  if (!counts.empty())
    text += (text.empty() ? "" : "; ") + ("frames: plug-in " + std::to_string(c.frames) + counts);
  return text;
}

// Why a served configuration does not agree: a read that failed, the channel
// or frame counts, the first differing sample of each peer.
std::string DifferenceText(const FileResult& r, const ConfigurationResult& c) {
  std::vector<std::string> notes;
  if (!c.exception.empty() && !c.readFailure) notes.push_back("exception: " + c.exception);
  if (c.readFailure) {
    notes.push_back("read at frame " + std::to_string(c.readFailure->first) + ": " +
                    (!c.exception.empty() ? "exception: " + c.exception
                     : c.readFrom         ? "delivered frames from " + std::to_string(*c.readFrom)
                                          : CodeText(c.readFailure->second)));
  }
  bool countsDiffer = false;
  for (int p = 0; p < kPeers; ++p) {
    const PeerResult& peer = r.peers[p];
    countsDiffer = countsDiffer ||
                   (peer.reads && (peer.channels != c.channels ||
                                   peer.frames != c.frames + c.peers[p].paddingFrames));
  }
  if (countsDiffer) notes.push_back(FramesText(r, c));
  // The first difference from each peer; one note where they fall on the same sample.
  for (int p = 0; p < kPeers; ++p) {
    const PeerComparison& cmp = c.peers[p];
    if (!cmp.firstDifference) continue;
    const Difference& d = *cmp.firstDifference;
    bool shown = false;
    for (int q = 0; q < p; ++q) {
      const auto& e = c.peers[q].firstDifference;
      shown = shown || (e && e->frame == d.frame && e->channel == d.channel);
    }
    if (shown) continue;
    std::string note = "frame " + std::to_string(d.frame) + " channel " +
                       std::to_string(d.channel) + ": plug-in " + FloatText(d.plugin);
    for (int q = p; q < kPeers; ++q) {
      const PeerComparison& other = c.peers[q];
      const auto& e = other.firstDifference;
      if (!e || e->frame != d.frame || e->channel != d.channel) continue;
      note += ", " + std::string(PeerName(static_cast<Peer>(q))) + " " + FloatText(e->peer);
      if (other.tolerance > 0) note += " (tolerance " + FloatText(other.tolerance) + ")";
    }
    notes.push_back(note);
  }
  for (int p = 0; p < kPeers; ++p) {
    if (r.peers[p].reads && !r.peers[p].error.empty()) {
      notes.push_back(std::string(PeerName(static_cast<Peer>(p))) + " stopped at frame " +
                      std::to_string(r.peers[p].frames) + ": " + r.peers[p].error);
    }
  }
  if (notes.empty()) notes.push_back("no peer with the same channel count decodes it alike");
  std::string text;
  for (size_t n = 0; n < notes.size(); ++n) text += (n ? "; " : "") + notes[n];
  return text;
}

std::string PluginAnswer(const ConfigurationResult& c) {
  if (!c.exception.empty()) return "exception: " + c.exception;
  if (c.openResult != 0) return "open: " + CodeText(c.openResult);
  return "info: " + CodeText(c.infoResult);
}

// True when the configuration turned the file away as its documented scope
// says it must: the file model reads PCM only and refuses compressed AIFF-C
// at open or info with BadCompression.
bool OutsideScope(Configuration id, const ConfigurationResult& c, const std::string& compression) {
  if (id != Configuration::FileModel || !c.exception.empty()) return false;
  const int32_t answer = c.openResult != 0 ? c.openResult : c.infoResult;
  return TurnedAwayByScope(reader_trail::kFileModelReader, answer, compression);
}

// How the plug-in and one peer that reads the file part, in words.
std::string WhyApart(const FileResult& r, const ConfigurationResult& c, int p) {
  const PeerResult& peer = r.peers[p];
  const PeerComparison& cmp = c.peers[p];
  const std::string name = PeerName(static_cast<Peer>(p));
  if (peer.channels != c.channels) {
    return name + " has " + std::to_string(peer.channels) + " channels, the plug-in " +
           std::to_string(c.channels);
  }
  std::vector<std::string> notes;
  if (cmp.firstDifference) {
    const Difference& d = *cmp.firstDifference;
    notes.push_back(name + " differs by up to " + FloatText(cmp.maxDifference) + " (frame " +
                    std::to_string(d.frame) + " channel " + std::to_string(d.channel) +
                    ": plug-in " + FloatText(d.plugin) + ", " + name + " " + FloatText(d.peer) +
                    (cmp.tolerance > 0 ? ", tolerance " + FloatText(cmp.tolerance) : "") + ")");
  }
  if (peer.frames != c.frames + cmp.paddingFrames) {
    notes.push_back(name + " decodes " + std::to_string(peer.frames) + " frames, the plug-in " +
                    std::to_string(c.frames));
  }
  if (!peer.error.empty()) {
    notes.push_back(name + " stopped at frame " + std::to_string(peer.frames) + ": " + peer.error);
  }
  if (notes.empty()) notes.push_back(name + " decodes it otherwise");
  std::string text;
  for (size_t n = 0; n < notes.size(); ++n) text += (n ? "; " : "") + notes[n];
  return text;
}

// Which peer a disputed configuration follows, and how the other parts from it.
std::string DisputeText(const FileResult& r, const ConfigurationResult& c) {
  std::string follows, apart;
  for (int p = 0; p < kPeers; ++p) {
    if (!r.peers[p].reads) continue;
    if (c.peers[p].agrees) {
      follows += (follows.empty() ? "" : " and ") + std::string(PeerName(static_cast<Peer>(p)));
    } else {
      apart += (apart.empty() ? "" : "; ") + WhyApart(r, c, p);
    }
  }
  return "follows " + follows + "; " + apart;
}

// The peers that decode only the last unit's padding past the plug-in's
// frames, in words ("" where none does).
std::string PaddingText(const ConfigurationResult& c) {
  std::string text;
  for (int p = 0; p < kPeers; ++p) {
    if (c.peers[p].paddingFrames == 0) continue;
    text += "; " + std::string(PeerName(static_cast<Peer>(p))) + " adds the last unit's padding (" +
            std::to_string(c.peers[p].paddingFrames) + " frames)";
  }
  return text;
}

// Whether each peer that reads the file agrees with the served configuration:
// the same frame count (or the plug-in's and only the last unit's padding),
// every sample within the peer's tolerance over the frames both hold, no
// failed read on either side. Returns the peers that read it and the ones
// that agree.
std::pair<int, int> SettlePeers(const FileResult& result, ConfigurationResult& config) {
  int reading = 0, agreeing = 0;
  for (int p = 0; p < kPeers; ++p) {
    PeerComparison& cmp = config.peers[p];
    cmp.paddingFrames = cmp.compared ? PaddingFrames(result.compression, config.frames,
                                                     result.peers[p].frames)
                                     : 0;
    cmp.agrees = cmp.compared && !config.readFailure && config.exception.empty() &&
                 result.peers[p].error.empty() &&
                 config.frames + cmp.paddingFrames == result.peers[p].frames &&
                 !cmp.firstDifference;
    reading += result.peers[p].reads ? 1 : 0;
    agreeing += cmp.agrees ? 1 : 0;
  }
  return {reading, agreeing};
}

// One configuration's outcome and its reason.
void SettleConfiguration(FileResult& result, size_t k, bool anyPeer) {
  ConfigurationResult& config = result.configurations[k];
  const Configuration id = kReaderConfigurations[k].id;
  int reading = 0, agreeing = 0;
  if (config.served) std::tie(reading, agreeing) = SettlePeers(result, config);
  config.agrees = agreeing > 0 && agreeing == reading;
  if (!anyPeer) {
    config.outcome = Outcome::NoPeer;
    config.reason =
        config.served ? "frames: plug-in " + std::to_string(config.frames) : PluginAnswer(config);
  } else if (!config.served && OutsideScope(id, config, result.compression)) {
    config.outcome = Outcome::NotServed;
    config.reason = std::string("not served by ") + ConfigurationName(id) + " (" +
                    PluginAnswer(config) + "): compressed AIFF-C is outside its scope";
  } else if (!config.served) {
    config.outcome = Outcome::Refused;
    config.reason = "refused, " + PluginAnswer(config);
  } else if (agreeing == 0) {
    config.outcome = Outcome::Differs;
    config.reason = DifferenceText(result, config);
  } else if (config.randomFailure) {
    config.outcome = Outcome::Differs;
    config.reason = RandomReadText(*config.randomFailure);
  } else if (!config.agrees) {
    config.outcome = Outcome::Disputed;
    config.reason = DisputeText(result, config);
  } else {
    config.outcome = Outcome::Agrees;
    config.reason = "frames: plug-in " + std::to_string(config.frames) + PaddingText(config);
  }
}

// Settles each configuration's outcome, then the file's status.
void Verdict(FileResult& result) {
  bool anyPeer = false;
  for (const auto& p : result.peers) anyPeer = anyPeer || p.reads;
  const ConfigurationResult* differing = nullptr;
  const ConfigurationResult* disputed = nullptr;
  const ConfigurationResult* primary = nullptr;  // the default configuration, or the first checked
  for (size_t k = 0; k < kConfigurationCount; ++k) {
    ConfigurationResult& config = result.configurations[k];
    if (!config.checked) continue;
    SettleConfiguration(result, k, anyPeer);
    if (!primary) primary = &config;
    if (config.outcome == Outcome::Differs && !differing) differing = &config;
    if (config.outcome == Outcome::Disputed && !disputed) disputed = &config;
  }
  auto nameOf = [&](const ConfigurationResult* c) {
    return std::string(kReaderConfigurations[static_cast<size_t>(c - result.configurations)].name);
  };
  if (!anyPeer) {
    std::string noPeer;
    for (int p = 0; p < kPeers; ++p) {
      noPeer += std::string(p ? "; " : "") + PeerName(static_cast<Peer>(p)) + ": " +
                result.peers[p].error;
    }
    result.status = FileStatus::NoPeer;
    result.reason = "no peer reads it (" + noPeer + ")";
  } else if (differing || disputed) {
    const ConfigurationResult* worst = differing ? differing : disputed;
    result.status = differing ? FileStatus::Differ : FileStatus::Disputed;
    result.reason = nameOf(worst) + ": " + worst->reason;
  } else if (!primary) {
    result.status = FileStatus::Agree;
    result.reason = "no configuration checked";
  } else if (primary->outcome == Outcome::Refused) {
    result.status = FileStatus::RefusedByPlugin;
    result.reason = nameOf(primary) + ": " + primary->reason + ", while a peer reads it";
  } else if (primary->outcome == Outcome::NotServed) {
    result.status = FileStatus::NotServed;
    result.reason = primary->reason;
  } else {
    result.status = FileStatus::Agree;
    result.reason = nameOf(primary) + " decodes what every peer that reads it decodes";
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

FileResult CrashedFile(const std::string& path, int signal, int exitStatus) {
  FileResult result;
  result.path = path;
  result.compression = CompressionType(path);
  result.status = FileStatus::Crashed;
  result.crashSignal = signal;
  result.crashExit = exitStatus;
  result.reason = "the worker checking it died";
  if (signal) {
    result.reason += " of signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  } else {
    result.reason += " with exit status " + std::to_string(exitStatus);
  }
  return result;
}

FileResult TimedOutFile(const std::string& path, int seconds) {
  FileResult result;
  result.path = path;
  result.compression = CompressionType(path);
  result.status = FileStatus::TimedOut;
  result.timedOutAfter = std::max(seconds, 1);
  result.reason = "still running after " + std::to_string(result.timedOutAfter) + " s (" +
                  DurationText(result.timedOutAfter) + "): its worker was stopped";
  return result;
}

FileResult NotCheckedFile(const std::string& path, const std::string& why) {
  FileResult result;
  result.path = path;
  result.status = FileStatus::NotChecked;
  result.reason = why;
  return result;
}

const char* StatusWord(FileStatus status) {
  switch (status) {
    case FileStatus::Agree: return "agree";
    case FileStatus::Differ: return "differ";
    case FileStatus::RefusedByPlugin: return "refused";
    case FileStatus::NoPeer: return "no peer";
    case FileStatus::Crashed: return "crashed";
    case FileStatus::TimedOut: return "timed out";
    case FileStatus::NotChecked: return "not checked";
    case FileStatus::NotServed: return "not served";
    case FileStatus::Disputed: return "disputed";
  }
  return "";
}

const char* OutcomeWord(Outcome outcome) {
  switch (outcome) {
    case Outcome::NotChecked: return "not checked";
    case Outcome::Agrees: return "agrees";
    case Outcome::Differs: return "differs";
    case Outcome::Refused: return "refused";
    case Outcome::NotServed: return "not served";
    case Outcome::NoPeer: return "no peer";
    case Outcome::Disputed: return "disputed";
  }
  return "";
}

bool FailsTheRun(FileStatus status) {
  switch (status) {
    case FileStatus::Agree:
    case FileStatus::NoPeer:
    case FileStatus::NotServed: return false;
    default: return true;
  }
}

}  // namespace sonolith_host
