// The reader trail of an info request, as the host hears it: the plug-in logs
// one line per reader tried and a closing line through the platform's debug
// log (hostsdk/reader_trail.h), and the host, which links the same platform
// library, listens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

namespace sonolith_host {

struct TrailStep {
  std::string reader;
  int32_t result = 0;
};

struct ReaderTrail {
  bool reported = false;         // the plug-in logged a closing line
  std::vector<TrailStep> tried;  // every reader tried, in order, the last one included
  std::optional<std::string>
      served;          // the reader whose answer ended the request; none when none did
  int32_t result = 0;  // the request's answer, as the trail gives it

  // The readers tried before the one that answered last.
  std::vector<TrailStep> before() const;
};

// Collects the trail lines that the plug-in logs on this thread while the
// recorder lives. Recorders on different threads do not see each other's lines.
class TrailRecorder {
 public:
  TrailRecorder();
  ~TrailRecorder();
  TrailRecorder(const TrailRecorder&) = delete;
  TrailRecorder& operator=(const TrailRecorder&) = delete;

  // The trail heard so far; the recorder starts again empty.
  ReaderTrail Take();

 private:
  ReaderTrail* previous_;
  ReaderTrail trail_;
};

// True when the reader turned the file away because its kind of data lies
// outside what the reader reads by design, not because the file is at fault:
// the legacy reader reads four PCM types and answers UnhandledCompression to
// the others; the file model reads PCM only and answers BadCompression to
// compressed AIFF-C. compression is the file's type (CompressionType).
bool TurnedAwayByScope(std::string_view reader, int32_t result, const std::string& compression);

// The trail in words: "legacy"; "bellwort; not read by legacy (μ-law)" for a
// reader that turned the file away by its scope; "legacy, after ..." and "none
// (legacy: 2 BadFile; ...)" for answers that were failures; "not reported"
// when the plug-in logged nothing. compression, the file's type, names what a
// reader does not read; without it every earlier answer reads as a failure.
std::string TrailText(const ReaderTrail& trail, const std::string& compression = "");
// {"served": "bellwort", "result": {...}, "tried": [{"reader": "legacy", "result": {...},
// "outsideScope": true}, ...]}, or null.
Json TrailJson(const ReaderTrail& trail, const std::string& compression = "");

}  // namespace sonolith_host
