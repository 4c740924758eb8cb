/*
 * Turns a finished FileResult into a report, either as plain text or as a JSON object. FileText
 * writes a status line and, where the file does not simply agree, indented detail lines;
 * PluginText folds what several configurations say into one phrase for it. FileJson nests one
 * object per peer and per checked configuration, and each served configuration nests its
 * comparisons and its failed read at a position. Both look at the status first, because a file
 * that crashed, timed out or was not checked is reported without peers or configurations. The
 * functions only read the result and keep no state between calls.
 */
#include "check_report.h"

#include <vector>

#include "cli.h"
#include "trail.h"

namespace sonolith_host {

namespace {

// Nine spaces, the least width FileText gives the status column, so that details start under the
// path. Change the two together.
const std::string kIndent = "         ";

// One text for what the configurations chosen by take say of a file: the
// plain text after "plug-in " when they all say the same, otherwise each one
// labelled with its configuration's name and joined by separator. take
// returns false for a configuration that says nothing.
template <typename Take>
std::string PluginText(const FileResult& r, const char* separator, Take take) {
  std::vector<std::pair<const char*, std::string>> each;
  for (size_t k = 0; k < kConfigurationCount; ++k) {
    std::string text;
    if (take(r.configurations[k], text)) each.emplace_back(kReaderConfigurations[k].name, text);
  }
  // Nobody had anything to say, for example when no configuration was served and frame counts were
  // asked for.
  if (each.empty()) return "plug-in -";
  // A single entry counts as the same too, so its text appears without the configuration's name.
  bool same = true;
  for (const auto& e : each) same = same && e.second == each.front().second;
  if (same) return "plug-in " + each.front().second;
  std::string text;
  for (const auto& [name, said] : each)
    text += (text.empty() ? "" : separator) + std::string(name) + " " + said;
  return text;
}

// The frame counts of the configurations served: one figure when they all
// agree ("plug-in 4410"), otherwise one labelled figure each ("default 4410,
// file-model 4410, decoder 4411").
std::string PluginFrames(const FileResult& r) {
  return PluginText(r, ", ", [](const ConfigurationResult& c, std::string& text) {
    // Configurations that were not served are left out rather than shown as 0; FileText names
    // those with the outcome NotServed separately.
    if (!c.checked || !c.served) return false;
    text = std::to_string(c.frames);
    return true;
  });
}

// What the configurations answered a file no peer reads: one text when they
// all answered the same, otherwise one labelled answer each.
std::string PluginAnswers(const FileResult& r) {
  return PluginText(r, "; ", [](const ConfigurationResult& c, std::string& text) {
    if (!c.checked) return false;
    text = c.reason;
    return true;
  });
}

std::string Line(const std::string& text) { return Printable(text) + "\n"; }

Json PeerJson(const PeerResult& peer) {
  Json out;
  out["reads"] = peer.reads;
  if (peer.reads) {
    out["channels"] = peer.channels;
    out["sampleRate"] = JsonNumber(peer.sampleRate);
    out["frames"] = peer.frames;
    // A stated count of 0 is kept as a number; only the negative "did not say" becomes null.
    out["reportedFrames"] = peer.reportedFrames >= 0 ? Json(peer.reportedFrames) : Json(nullptr);
  }
  out["error"] = JsonText(peer.error);
  out["warning"] = JsonText(peer.warning);
  return out;
}

Json ComparisonJson(const PeerComparison& cmp) {
  Json out;
  out["compared"] = cmp.compared;
  out["agrees"] = cmp.agrees;
  // A peer that was not compared has no tolerance or difference to show.
  out["tolerance"] = cmp.compared ? JsonNumber(cmp.tolerance) : Json(nullptr);
  // CompareBlock sets this to infinity when only one side is NaN, and JSON has no notation for
  // that, hence JsonNumber.
  out["maxDifference"] = cmp.compared ? JsonNumber(cmp.maxDifference) : Json(nullptr);
  out["paddingFrames"] = cmp.compared ? Json(cmp.paddingFrames) : Json(nullptr);
  // Set only beyond the tolerance: with a tolerance of 0.001 and a largest difference of 0.0004
  // this stays null.
  if (cmp.firstDifference) {
    const Difference& d = *cmp.firstDifference;
    out["firstDifference"] = {{"frame", d.frame},
                              {"channel", d.channel},
                              {"plugin", JsonNumber(d.plugin)},
                              {"peer", JsonNumber(d.peer)}};
  } else {
    out["firstDifference"] = nullptr;
  }
  return out;
}

// The Difference is reused here with other meanings, so its plugin and peer fields get the keys
// atPosition and sequential. When the read raised an exception, result still holds its initial 0,
// and the exception text tells the failure.
Json RandomFailureJson(const RandomReadFailure& f) {
  Json out;
  out["start"] = f.start;
  out["frames"] = f.frames;
  out["result"] = JsonCode(f.result);
  out["exception"] = JsonText(f.exception);
  if (f.difference) {
    out["firstDifference"] = {{"frame", f.difference->frame},
                              {"channel", f.difference->channel},
                              {"atPosition", JsonNumber(f.difference->plugin)},
                              {"sequential", JsonNumber(f.difference->peer)}};
  } else {
    out["firstDifference"] = nullptr;
  }
  return out;
}

Json ConfigurationJson(const char* name, const ConfigurationResult& c,
                       const std::string& compression) {
  Json out;
  out["name"] = name;
  out["outcome"] = OutcomeWord(c.outcome);
  out["reason"] = c.reason;
  out["open"] = JsonCode(c.openResult);
  // Without a successful open, or after an exception, infoResult may still be its initial 0, which
  // would pass for a good answer.
  out["info"] = c.openResult == 0 && c.exception.empty() ? JsonCode(c.infoResult) : Json(nullptr);
  out["readers"] = TrailJson(c.trail, compression);
  out["exception"] = JsonText(c.exception);
  out["agrees"] = c.agrees;
  // Nothing was read from here on, so the remaining keys are absent, not null.
  if (!c.served) return out;
  out["channels"] = c.channels;
  out["sampleRate"] = JsonNumber(c.sampleRate);
  out["frames"] = c.frames;
  // The result can be 0 here: a read asked for frame 4096 that answers 0 but delivers from frame 0
  // gives frame 4096 and deliveredFrom 0.
  if (c.readFailure) {
    out["readFailure"] = {{"frame", c.readFailure->first},
                          {"result", JsonCode(c.readFailure->second)},
                          {"deliveredFrom", c.readFrom ? Json(*c.readFrom) : Json(nullptr)}};
  } else {
    out["readFailure"] = nullptr;
  }
  Json peers;
  for (int p = 0; p < kPeers; ++p)
    peers[PeerName(static_cast<Peer>(p))] = ComparisonJson(c.peers[p]);
  out["peers"] = std::move(peers);
  // Includes the failing read, after which ReadAtRandom stops: a failure at the second probe
  // compared gives 2.
  out["randomReads"] = c.randomReads;
  out["randomReadFailure"] = c.randomFailure ? RandomFailureJson(*c.randomFailure) : Json(nullptr);
  return out;
}

}  // namespace

std::string FileText(const FileResult& r) {
  std::string status = StatusWord(r.status);
  // Pads to nine characters but keeps at least one space: a word of 5 letters gets 4 spaces, one
  // of 10 letters gets 1.
  status.resize(std::max<size_t>(9, status.size() + 1), ' ');
  // Leaves a parenthesis open that each branch below has to close.
  const std::string head = status + r.path + "  (";
  switch (r.status) {
    case FileStatus::Crashed:
    case FileStatus::TimedOut:
    case FileStatus::NotChecked: return Line(head + r.reason + ")");
    default: break;
  }
  const std::string codec = r.compression.empty() ? "?" : r.compression;
  if (r.status == FileStatus::NoPeer) {
    std::string text = head + codec + "; " + PluginAnswers(r);
    for (int p = 0; p < kPeers; ++p)
      text += std::string("; ") + PeerName(static_cast<Peer>(p)) + ": " + r.peers[p].error;
    return Line(text + ")");
  }
  std::string first = head + codec + "; frames: " + PluginFrames(r);
  for (int p = 0; p < kPeers; ++p) {
    const PeerResult& peer = r.peers[p];
    first += std::string(", ") + PeerName(static_cast<Peer>(p)) + " " +
             (peer.reads ? std::to_string(peer.frames) : "-");
  }
  for (size_t k = 0; k < kConfigurationCount; ++k) {
    if (r.configurations[k].outcome == Outcome::NotServed) {
      first += std::string("; not served by ") + kReaderConfigurations[k].name;
    }
  }
  std::string text = Line(first + ")");
  // Peer warnings of an agreeing file therefore appear only in the JSON.
  if (r.status == FileStatus::Agree) return text;
  for (int p = 0; p < kPeers; ++p) {
    const PeerResult& peer = r.peers[p];
    if (peer.reads && !peer.warning.empty()) {
      text +=
          Line(kIndent + PeerName(static_cast<Peer>(p)) + " read past a fault: " + peer.warning);
    }
  }
  for (size_t k = 0; k < kConfigurationCount; ++k) {
    const ConfigurationResult& c = r.configurations[k];
    // A configuration that was not served is already named in the first line; its reason is added
    // only when that decides the status of the whole file.
    if (c.outcome == Outcome::Differs || c.outcome == Outcome::Refused ||
        c.outcome == Outcome::Disputed ||
        (c.outcome == Outcome::NotServed && r.status == FileStatus::NotServed)) {
      text += Line(kIndent + kReaderConfigurations[k].name + ": " + c.reason);
    }
  }
  return text;
}

Json FileJson(const FileResult& r) {
  Json out;
  SetPath(out, "file", r.path);
  out["status"] = StatusWord(r.status);
  out["reason"] = r.reason;
  out["compression"] = JsonText(r.compression);
  if (!r.sha256.empty()) out["sha256"] = r.sha256;
  if (r.status == FileStatus::Crashed || r.status == FileStatus::TimedOut) {
    // Unused fields are null, so that a 0 is not taken for an answer: an exit with status 3 gives
    // only exitStatus 3, a timeout after 600 seconds leaves exitStatus null.
    out["crash"] = {
        {"signal", r.crashSignal ? Json(r.crashSignal) : Json(nullptr)},
        {"exitStatus", r.crashSignal || r.timedOutAfter ? Json(nullptr) : Json(r.crashExit)},
        {"timedOutAfter", r.timedOutAfter ? Json(r.timedOutAfter) : Json(nullptr)}};
    return out;
  }
  if (r.status == FileStatus::NotChecked) return out;
  Json peers;
  for (int p = 0; p < kPeers; ++p) peers[PeerName(static_cast<Peer>(p))] = PeerJson(r.peers[p]);
  out["peers"] = std::move(peers);
  // Made an array up front, so that it is written as [] even if no configuration was checked.
  out["configurations"] = Json::array();
  for (size_t k = 0; k < kConfigurationCount; ++k) {
    // Unchecked configurations are skipped, so a position in this array is not an index into
    // kReaderConfigurations; entries are told apart by name.
    if (r.configurations[k].checked) {
      out["configurations"].push_back(
          ConfigurationJson(kReaderConfigurations[k].name, r.configurations[k], r.compression));
    }
  }
  return out;
}

}  // namespace sonolith_host
