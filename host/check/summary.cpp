/*
 * Prints the end of a run's report, as text or as JSON, from the tally of file statuses and from
 * how the run ended. Both forms take their status columns from kStatuses and their other counts
 * from the same two structures. The helpers shape single pieces: column widths, worker deaths,
 * status counts and path lists. The JSON form finishes a document already begun on standard
 * output, so it has to come after the last file record.
 */
#include "summary.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "cli.h"

namespace sonolith_host {

namespace {

// At least 8, the width of the files and skipped columns, and wider for a longer word: "not
// checked" takes 11. The heading and the counts both use it, which keeps them in line.
int ColumnWidth(const char* name) { return std::max<int>(8, static_cast<int>(std::strlen(name))); }

std::string DeathText(const WorkerDeath& d) {
  // A signal of 0 means that the worker exited by itself, so its exit status is told instead.
  std::string how =
      d.signal ? "died of signal " + std::to_string(d.signal) + " (" + strsignal(d.signal) + ")"
               : "ended with exit status " + std::to_string(d.exitStatus);
  // Being stuck comes first: such a worker was stopped by the run, so how it ended explains
  // nothing.
  if (d.stuck) {
    return "a worker did not end within " + std::to_string(kEndingTime.count()) +
           " s after every file it held was checked, and was stopped";
  }
  if (d.files == 0) return "a worker " + how + " after every file it held was checked";
  return "a worker " + how + " while checking " + std::to_string(d.files) +
         " files at once; checked again one by one, none of them crashed its worker";
}

Json DeathJson(const WorkerDeath& d) {
  // One of signal and exitStatus is always null, so a reader can tell an exit with status 0 from a
  // death by signal.
  return Json{{"signal", d.signal ? Json(d.signal) : Json(nullptr)},
              {"exitStatus", d.signal ? Json(nullptr) : Json(d.exitStatus)},
              {"files", d.files},
              {"stuck", d.stuck}};
}

Json SummaryJson(const Tally& t) {
  Json out;
  out["files"] = t.files;
  out["checked"] = t.reported;
  // The keys come from the table, so a new row there appears here by itself, also when its count
  // is 0.
  for (const StatusRow& row : kStatuses) out[row.key] = t.count(row.status);
  return out;
}

Json EntriesJson(const std::vector<Entry>& entries) {
  Json out = Json::array();
  for (const Entry& e : entries) out.push_back({{"path", e.path}, {"reason", e.why}});
  return out;
}

}  // namespace

void PrintSummaryText(const Tally& t, const RunEnd& end) {
  const Collected& collected = end.collected;
  // The verbose run lists the skipped entries here, ahead of the table, and so leaves out the note
  // further down that only counts them.
  if (end.verbose) {
    for (const Entry& e : collected.skipped) {
      std::printf("skipped     %s  (%s)\n", Printable(e.path).c_str(), e.why.c_str());
    }
  }
  std::printf("\n%8s", "files");
  // The star takes the width from the argument before the word, which must be an int.
  for (const StatusRow& row : kStatuses) std::printf(" %*s", ColumnWidth(row.word), row.word);
  std::printf(" %8s\n%8zu", "skipped", t.files);
  for (const StatusRow& row : kStatuses)
    std::printf(" %*zu", ColumnWidth(row.word), t.count(row.status));
  std::printf(" %8zu\n", collected.skipped.size());
  if (end.stopSignal) {
    // sigabbrev_np gives the name without its prefix, such as INT, hence the SIG in the format.
    // With 10 files and 7 reported the note says 3; reported must not exceed files, as the
    // subtraction is unsigned.
    std::printf("note: files not run, the run being stopped by SIG%s: %zu\n",
                sigabbrev_np(end.stopSignal), t.files - t.reported);
  }
  for (const WorkerDeath& d : end.unexplained) std::printf("note: %s\n", DeathText(d).c_str());
  // An empty path stands for a run without a baseline.
  if (!t.baseline.empty()) {
    size_t accepted = 0;
    // The accepted files are kept as several counts, and the note gives their sum.
    for (size_t n : t.accepted) accepted += n;
    std::printf("note: baseline %s: %zu accepted, %zu fixed, %zu changed, %zu moved, %zu new, "
                "%zu stale%s\n",
                Printable(t.baseline).c_str(), accepted, t.fixed, t.changed, t.moved, t.fresh,
                t.stale.size(), t.baselineWritten ? "; written from this run" : "");
    for (const std::string& path : t.stale)
      std::printf("stale       %s  (in the baseline; the file is not there)\n",
                  Printable(path).c_str());
  }
  if (!collected.skipped.empty() && !end.verbose) {
    std::printf("note: entries skipped under the folders: %zu (--verbose lists them)\n",
                collected.skipped.size());
  }
  if (!collected.missing.empty()) {
    std::printf("note: paths given that are not there, or not files or folders: %zu\n",
                collected.missing.size());
  }
  if (!collected.unreadable.empty()) {
    std::printf("note: folders and files that cannot be read: %zu\n", collected.unreadable.size());
  }
  if (!collected.withoutAiff.empty()) {
    std::printf("note: paths given with no AIFF or AIFF-C file under them: %zu\n",
                collected.withoutAiff.size());
  }
}

void PrintSummaryJson(const Tally& t, const RunEnd& end) {
  Json deaths = Json::array();
  for (const WorkerDeath& d : end.unexplained) deaths.push_back(DeathJson(d));
  Json summary = SummaryJson(t);
  // Only the numbers go into the summary; the entries themselves are printed beside it at the end.
  summary["skipped"] = end.collected.skipped.size();
  summary["unreadable"] = end.collected.unreadable.size();
  summary["withoutAiff"] = end.collected.withoutAiff.size();
  summary["unexplainedWorkerDeaths"] = std::move(deaths);
  // The bare abbreviation, INT or TERM, without the SIG that the text form adds.
  summary["interruptedBy"] = end.stopSignal ? Json(sigabbrev_np(end.stopSignal)) : Json(nullptr);
  summary["notRun"] = t.files - t.reported;
  if (t.baseline.empty()) {
    // Null tells a run without a baseline from one whose baseline counts are all 0.
    summary["baseline"] = nullptr;
  } else {
    size_t accepted = 0;
    for (size_t n : t.accepted) accepted += n;
    Json stale = Json::array();
    for (const std::string& path : t.stale) {
      Json entry;
      SetPath(entry, "path", path);
      stale.push_back(std::move(entry));
    }
    summary["baseline"] = {{"path", t.baseline},
                           {"accepted", accepted},
                           {"fixed", t.fixed},
                           {"changed", t.changed},
                           {"written", t.baselineWritten},
                           {"moved", t.moved},
                           {"new", t.fresh},
                           {"stale", std::move(stale)}};
  }
  summary["exit"] = end.exitStatus;
  Json failing = Json::array();
  for (const auto& [path, status] : t.failingFiles) {
    Json entry;
    SetPath(entry, "file", path);
    // This is the word of the records, "timed out", not the key "timedOut" that the counts above
    // use.
    entry["status"] = StatusWord(status);
    failing.push_back(std::move(entry));
  }
  summary["failing"] = std::move(failing);
  const Collected& c = end.collected;
  // The text starts by closing the array of file records and ends by closing the outer object,
  // both opened before this call. The newline ahead of the bracket is printed only if a record was
  // reported, so an empty array closes on the same line.
  std::printf(
      "%s],\n \"missing\": %s,\n \"unreadable\": %s,\n \"withoutAiff\": %s,\n \"skipped\": %s,\n"
      " \"summary\": %s}\n",
      t.reported ? "\n" : "", JsonDump(EntriesJson(c.missing)).c_str(),
      JsonDump(EntriesJson(c.unreadable)).c_str(), JsonDump(EntriesJson(c.withoutAiff)).c_str(),
      JsonDump(EntriesJson(c.skipped)).c_str(), JsonDump(summary).c_str());
}

}  // namespace sonolith_host
