/*
 * Puts the findings of a check into words. Each function reads the plug-in's result for one
 * configuration, or one failed read, and for comparisons also what the peers made of the file,
 * then joins short notes with "; ". The peers in FileResult and the comparisons in
 * ConfigurationResult are parallel arrays, indexed by the same peer number up to kPeers. Nothing
 * is decided or changed here: the functions expect a result that already has the outcome they
 * explain.
 */
#include "reasons.h"

#include <cstdio>
#include <vector>

#include "cli.h"

namespace sonolith_host {

std::string FloatText(float v) {
  char text[32];
  // Nine significant digits tell any two floats apart: 0.1f prints as 0.100000001. The longest
  // results, such as -1.17549435e-38, fit well within the 32 bytes.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

std::string RandomReadText(const RandomReadFailure& f) {
  // The second number is one past the last frame: a start of 100 and 50 frames print as "100 to
  // 150".
  std::string text = "read at a position, frames " + std::to_string(f.start) + " to " +
                     std::to_string(f.start + f.frames) + ": ";
  if (!f.exception.empty()) return text + "exception: " + f.exception;
  if (f.result != 0) return text + CodeText(f.result);
  // With no exception and a zero result the failure has to be a differing sample, so difference
  // must be set by then.
  const Difference& d = *f.difference;
  return text + "frame " + std::to_string(d.frame) + " channel " + std::to_string(d.channel) +
         ": " + FloatText(d.plugin) + ", the sequential read " + FloatText(d.peer);
}

namespace {

// Lists the counts of the peers that read the file, matching ones included. A peer with another
// channel count is named by its channels alone and left out of the frame counts. With a plug-in at
// 2 channels and 1000 frames, one peer at 1 channel and another at 2 channels and 990 frames, the
// text is "channels: plug-in 2, " and the first peer's 1, then "; frames: plug-in 1000, " and the
// second's 990.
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

}  // namespace

// Why a served configuration does not agree: a read that failed, the channel
// or frame counts, the first differing sample of each peer.
std::string DifferenceText(const FileResult& r, const ConfigurationResult& c) {
  std::vector<std::string> notes;
  // An exception during a failed read goes into that read's note below, so it is not told twice.
  if (!c.exception.empty() && !c.readFailure) notes.push_back("exception: " + c.exception);
  if (c.readFailure) {
    // The cause is picked in order: the exception, then a read that delivered from another frame,
    // then the result code.
    notes.push_back("read at frame " + std::to_string(c.readFailure->first) + ": " +
                    (!c.exception.empty() ? "exception: " + c.exception
                     : c.readFrom         ? "delivered frames from " + std::to_string(*c.readFrom)
                                          : CodeText(c.readFailure->second)));
  }
  bool countsDiffer = false;
  for (int p = 0; p < kPeers; ++p) {
    const PeerResult& peer = r.peers[p];
    // A peer's padding frames are allowed for: with 1000 plug-in frames and 24 of padding, a peer
    // at 1024 does not differ. Peers that do not read the file do not count.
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
      // An earlier peer with the same first differing sample has already put this one into its
      // note.
      shown = shown || (e && e->frame == d.frame && e->channel == d.channel);
    }
    if (shown) continue;
    std::string note = "frame " + std::to_string(d.frame) + " channel " +
                       std::to_string(d.channel) + ": plug-in " + FloatText(d.plugin);
    // Starting at p is enough, as no earlier peer shares this sample. If peers 0 and 1 both first
    // differ at frame 7 channel 0, the round for 0 writes both values and the round for 1 is
    // skipped.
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
  // Keeps the reason from being empty when none of the checks above found anything to tell.
  if (notes.empty()) notes.push_back("no peer with the same channel count decodes it alike");
  std::string text;
  for (size_t n = 0; n < notes.size(); ++n) text += (n ? "; " : "") + notes[n];
  return text;
}

std::string PluginAnswer(const ConfigurationResult& c) {
  // Follows the order of the requests, so the first failure is the one told. The info code is
  // printed without a test, which is why this is meant for a configuration that was not served.
  if (!c.exception.empty()) return "exception: " + c.exception;
  if (c.openResult != 0) return "open: " + CodeText(c.openResult);
  return "info: " + CodeText(c.infoResult);
}

namespace {

// How the plug-in and one peer that reads the file part, in words.
std::string WhyApart(const FileResult& r, const ConfigurationResult& c, int p) {
  const PeerResult& peer = r.peers[p];
  const PeerComparison& cmp = c.peers[p];
  const std::string name = PeerName(static_cast<Peer>(p));
  // With different channel counts the samples do not line up, so nothing further is compared.
  if (peer.channels != c.channels) {
    return name + " has " + std::to_string(peer.channels) + " channels, the plug-in " +
           std::to_string(c.channels);
  }
  std::vector<std::string> notes;
  if (cmp.firstDifference) {
    const Difference& d = *cmp.firstDifference;
    // The position is that of the first differing sample; the largest difference may lie at
    // another one.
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

}  // namespace

// Which peer a disputed configuration follows, and how the other parts from it.
std::string DisputeText(const FileResult& r, const ConfigurationResult& c) {
  std::string follows, apart;
  for (int p = 0; p < kPeers; ++p) {
    // Peers that do not read the file go into neither list. The sentence is whole only when at
    // least one reading peer agrees and at least one does not, as in a disputed result.
    if (!r.peers[p].reads) continue;
    if (c.peers[p].agrees) {
      follows += (follows.empty() ? "" : " and ") + std::string(PeerName(static_cast<Peer>(p)));
    } else {
      apart += (apart.empty() ? "" : "; ") + WhyApart(r, c, p);
    }
  }
  return "follows " + follows + "; " + apart;
}

}  // namespace sonolith_host
