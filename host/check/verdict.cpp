#include "verdict.h"

#include <cstring>
#include <string>
#include <tuple>
#include <utility>

#include "cli.h"
#include "hostsdk/reader_trail.h"
#include "reasons.h"
#include "sniff.h"
#include "trail.h"

namespace sonolith_host {

namespace {

// True when the configuration turned the file away as its documented scope
// says it must: the file model reads PCM only and refuses compressed AIFF-C
// at open or info with BadCompression.
bool OutsideScope(Configuration id, const ConfigurationResult& c, const std::string& compression) {
  if (id != Configuration::FileModel || !c.exception.empty()) return false;
  const int32_t answer = c.openResult != 0 ? c.openResult : c.infoResult;
  return TurnedAwayByScope(reader_trail::kFileModelReader, answer, compression);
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

}  // namespace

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

// The verdicts on files that were never read to the end.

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

}  // namespace sonolith_host
