// The reader trail of an info request, as the host hears it: the plug-in logs
// one line per reader tried and a closing line through the platform's debug
// log (hostsdk/reader_trail.h), and the host, which links the same platform
// library, listens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// "audiofile", "audiofile, after legacy: 30 UnhandledCompression", "none
// (legacy: 2 BadFile; ...)", or "not reported" when the plug-in logged nothing.
std::string TrailText(const ReaderTrail& trail);
// {"served": "audiofile", "result": {...}, "tried": [{"reader": "legacy", "result": {...}}, ...]}, or null.
Json TrailJson(const ReaderTrail& trail);

}  // namespace sonolith_host
