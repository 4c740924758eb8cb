/*
 * Turns the plug-in's log lines about an info request into a ReaderTrail and renders it as text or
 * JSON. A TrailRecorder points its thread's recording slot at its own trail, and Hear, called by
 * the debug log, fills the trail the slot names until Take hands it out or the recorder ends.
 * TrailText and TrailJson then ask TurnedAwayByScope whether a reader failed or just does not
 * cover the compression.
 */
#include "trail.h"

#include <mutex>

#include "cli.h"
#include "hostsdk/reader_trail.h"
#include "json.h"
#include "qelcore/debug_log.h"
#include "sniff.h"

namespace sonolith_host {

namespace {

thread_local ReaderTrail* recording = nullptr;

void Hear(qelcore::debug::LogLevel, std::string_view category, std::string_view message) {
  if (!recording || category != reader_trail::kCategory) return;
  const std::optional<reader_trail::Line> line = reader_trail::Parse(message);
  if (!line) return;
  switch (line->step) {
    case reader_trail::Step::Tried:
      recording->tried.push_back(TrailStep{line->name, line->code});
      break;
    case reader_trail::Step::Served:
      recording->reported = true;
      recording->served = line->name;
      recording->result = line->code;
      break;
    case reader_trail::Step::Unserved:
      recording->reported = true;
      // Clears a reader named by an earlier request that the same recorder heard.
      recording->served.reset();
      recording->result = line->code;
      break;
  }
}

// One listener for the process, added at the first recorder and kept: it only
// acts on threads that are recording.
void Listen() {
  // A second registration would make Hear add each tried step twice.
  static std::once_flag once;
  std::call_once(once, [] { qelcore::debug::AddLogListener(&Hear); });
}

}  // namespace

// Drops the last reader tried, the one that answered: legacy, bellwort gives legacy. The empty
// check keeps end() - 1 valid.
std::vector<TrailStep> ReaderTrail::before() const {
  if (tried.empty()) return {};
  return std::vector<TrailStep>(tried.begin(), tried.end() - 1);
}

// Saving the slot lets recorders nest on one thread: the inner one hears the lines, then gives the
// slot back to the outer. They must end in reverse order, on the thread that made them.
TrailRecorder::TrailRecorder() : previous_(recording) {
  Listen();
  recording = &trail_;
}

TrailRecorder::~TrailRecorder() { recording = previous_; }

ReaderTrail TrailRecorder::Take() {
  ReaderTrail taken = std::move(trail_);
  trail_ = ReaderTrail{};
  return taken;
}

bool TurnedAwayByScope(std::string_view reader, int32_t result, const std::string& compression) {
  if (compression.empty()) return false;
  if (reader == reader_trail::kLegacyReader)
    return result == static_cast<int32_t>(HostResult::UnhandledCompression);
  // BadCompression on a PCM type such as "sowt" still counts as a failure; on "ulaw" it is out of
  // scope.
  if (reader == reader_trail::kFileModelReader)
    return result == static_cast<int32_t>(HostResult::BadCompression) && !IsPcmCompression(compression);
  return false;
}

std::string TrailText(const ReaderTrail& trail, const std::string& compression) {
  if (!trail.reported) return "not reported";
  std::string failures, outside;
  // With no serving reader, the last one tried is listed with the others.
  const std::vector<TrailStep> earlier = trail.served ? trail.before() : trail.tried;
  for (const TrailStep& step : earlier) {
    if (TurnedAwayByScope(step.reader, step.result, compression)) {
      outside += (outside.empty() ? "" : "; ") + std::string("not read by ") + step.reader + " (" +
                 CompressionName(compression) + ")";
    } else {
      failures += (failures.empty() ? "" : "; ") + step.reader + ": " + CodeText(step.result);
    }
  }
  if (!trail.served) {
    std::string steps = failures + (failures.empty() || outside.empty() ? "" : "; ") + outside;
    return "none (" + (steps.empty() ? CodeText(trail.result) : steps) + ")";
  }
  return *trail.served + (failures.empty() ? "" : ", after " + failures) +
         (outside.empty() ? "" : "; " + outside);
}

Json TrailJson(const ReaderTrail& trail, const std::string& compression) {
  if (!trail.reported) return nullptr;
  Json out;
  out["served"] = trail.served ? Json(*trail.served) : Json(nullptr);
  out["result"] = JsonCode(trail.result);
  out["tried"] = Json::array();
  for (const TrailStep& step : trail.tried) {
    Json one;
    one["reader"] = step.reader;
    one["result"] = JsonCode(step.result);
    one["outsideScope"] = TurnedAwayByScope(step.reader, step.result, compression);
    out["tried"].push_back(std::move(one));
  }
  return out;
}

}  // namespace sonolith_host
