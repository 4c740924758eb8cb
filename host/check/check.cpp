// `sonolith check`: the files are checked by worker processes (pool.h), each
// with one started plug-in instance and several threads, as a host opens
// many files at once. The parent only walks the paths (collect.h), hands out
// files and prints results, so a file that kills the plug-in kills one
// worker, never the run. SIGINT or SIGTERM ends the run: what finished is
// reported with the summary, and the exit status says which signal it was.
#include "check.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "baseline.h"
#include "gate.h"
#include "junit.h"
#include "check_file.h"
#include "collect.h"
#include "json.h"
#include "output.h"
#include "pool.h"
#include "qelcore/settings.h"
#include "stop_signals.h"
#include "summary.h"
#include "version.h"

namespace sonolith_host {

namespace {

// Descriptors a checker thread holds at once: the two peers' inputs, the
// reader of each configuration (the platform decoder's may take two) and a
// short look at the header; and the parent's own, with a worker's pipes.
constexpr int kDescriptorsPerThread = 8;
constexpr int kDescriptorsBase = 16;

// The checker threads the descriptor limit allows, after raising the soft
// limit to the hard one.
int ThreadsTheDescriptorsAllow(rlim_t& limitOut) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1 << 20;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  limitOut = limit.rlim_cur;
  if (limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  const long long room = static_cast<long long>(limit.rlim_cur) - kDescriptorsBase;
  return static_cast<int>(std::clamp<long long>(room / kDescriptorsPerThread, 0, 1 << 20));
}

// The workers and their threads. Too few descriptors would make files fail
// at open, which would read as the plug-in's or a peer's refusal: the run
// does not start with fewer than its threads need.
PoolSetup PlanPool(const CheckOptions& options) {
  rlim_t limit = 0;
  const int allowed = ThreadsTheDescriptorsAllow(limit);
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int jobs = options.jobs ? *options.jobs : std::max(1, std::min({processors, 8, allowed}));
  if (jobs > allowed) {
    throw ResourceError(
        "not enough file descriptors: " + std::to_string(jobs) + " jobs need about " +
        std::to_string(kDescriptorsBase + jobs * kDescriptorsPerThread) + ", and the limit is " +
        std::to_string(static_cast<long long>(limit)) + " (ulimit -n)");
  }
  PoolSetup setup;
  setup.workers = std::clamp(options.workers ? *options.workers : 2, 1, jobs);
  setup.threads = std::max(1, jobs / setup.workers);
  setup.configurations = options.readers.empty() ? kAllConfigurations : 0;
  for (const Configuration id : options.readers) setup.configurations |= ConfigurationBit(id);
  setup.json = options.json;
  setup.hash = !options.baseline.empty();
  setup.timeout = std::chrono::milliseconds(
      static_cast<int64_t>(options.timeout.value_or(kDefaultTimeoutSeconds)) * 1000);
  return setup;
}

// What the JSON report says of the run itself, for a merge of reports.
Json RunJson(const CheckOptions& o, const std::vector<std::string>& roots) {
  Json paths = Json::array();
  for (size_t k = 0; k < o.paths.size(); ++k) {
    Json path;
    SetPath(path, "path", o.paths[k]);
    SetPath(path, "realPath", "realPathBytes", roots[k]);
    paths.push_back(std::move(path));
  }
  Json failOn = Json::array();
  for (const StatusRow& row : kStatuses) {
    if (o.failOn & StatusBit(row.status)) failOn.push_back(row.word);
  }
  return {{"paths", std::move(paths)},
          {"shard", o.shard ? Json(std::to_string(o.shard->first) + "/" +
                                   std::to_string(o.shard->second))
                            : Json(nullptr)},
          {"failOn", std::move(failOn)}};
}

// Standard output could not be written; the reason is on standard error.
struct OutputFailed {
  int status;
};

// The report as the files finish: a text record each, or the JSON document's
// records, as the gate (the failing statuses and the baseline) judges them.
class RunReport {
 public:
  RunReport(Plugin& plugin, const CheckOptions& options, unsigned configurations,
            std::vector<std::string> roots, size_t files)
      : plugin_(plugin),
        options_(options),
        configurations_(configurations),
        gate_(GateSetup{options.baseline, options.updateBaseline, options.pruneBaseline,
                        options.failOn, std::move(roots)}) {
    gate_.tally().files = files;
  }

  void Add(const std::string& path, const std::string& realPath, const Reported& outcome) {
    const GateVerdict v =
        gate_.Add(FileOutcome{path, realPath, outcome.status, outcome.reason, outcome.sha256});
    if (!options_.junit.empty())
      cases_.push_back({path, outcome.status, outcome.reason, v.fails, v.judged.text});
    if (options_.json) {
      WriteHeader();
      Json record = outcome.record;
      SetPath(record, "realPath", "realPathBytes", realPath);
      if (gate_.hasBaseline()) record["baseline"] = BaselineJudgementJson(v.judged);
      record["failsTheRun"] = v.fails;
      std::printf("%s\n  %s", gate_.tally().reported > 1 ? "," : "", JsonDump(record).c_str());
    } else if (!options_.quiet || v.fails) {
      std::fwrite(outcome.text.data(), 1, outcome.text.size(), stdout);
      if (!v.judged.text.empty())
        std::printf("         baseline: %s\n", Printable(v.judged.text).c_str());
    }
    Flush();
  }

  // The stale entries, the baseline written (when asked), the JUnit report,
  // then the summary; returns the exit status.
  int Close(RunEnd& end, double seconds) {
    gate_.Finish(end.stopSignal != 0);
    end.exitStatus = end.stopSignal ? kExitSignalBase + end.stopSignal
                                    : gate_.ExitStatus(!end.unexplained.empty(),
                                                       end.collected.anyProblem());
    if (!options_.junit.empty()) WriteJunit(options_.junit, cases_, seconds);
    if (options_.json) {
      WriteHeader();
      PrintSummaryJson(gate_.tally(), end);
    } else {
      PrintSummaryText(gate_.tally(), end);
    }
    Flush();
    return end.exitStatus;
  }

  const Tally& tally() const { return gate_.tally(); }

 private:
  // A reader that went away (`| head`) ends the run quietly, as SIGPIPE
  // ends the tools around it: nobody hears the rest. Any other write error
  // is named, and ends the run.
  static void Flush() {
    NoteStandardOutputError();
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
    throw OutputFailed{FinishStandardOutput(kExitFailure)};
  }

  // The JSON document is opened with its first record, so that a run that
  // ends before any file (the plug-in refuses to start) leaves no half of it.
  void WriteHeader() {
    if (headerWritten_) return;
    headerWritten_ = true;
    Json head;
    head["sonolith"] = {
        {"version", ToolVersion()},
        {"plugin", {{"path", plugin_.path()}, {"version", JsonText(PluginVersion(plugin_))}}}};
    Json names = Json::array();
    for (const ReaderConfiguration& c : kReaderConfigurations) {
      if (configurations_ & ConfigurationBit(c.id)) names.push_back(c.name);
    }
    head["configurations"] = std::move(names);
    head["run"] = RunJson(options_, gate_.setup().roots);
    std::string text = JsonDump(head);
    text.pop_back();  // the closing brace: the files follow
    std::printf("%s, \"files\": [", text.c_str());
  }

  Plugin& plugin_;
  const CheckOptions& options_;
  const unsigned configurations_;
  Gate gate_;
  bool headerWritten_ = false;
  std::vector<JunitCase> cases_;
};

// m:ss or h:mm:ss.
std::string ClockText(double seconds) {
  const long long s = std::llround(std::max(seconds, 0.0));
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

// Progress counts bytes: a long file moves the bar while it is read. The
// note beside it: the files done, the time taken, files per second and the
// time left at the rate the bytes go.
class ByteProgress {
 public:
  explicit ByteProgress(const std::vector<int64_t>& sizes) : sizes_(sizes) {
    for (int64_t size : sizes) total_ += Weight(size);
    bar_ = std::make_unique<ProgressBar>("checking", total_);
  }
  void Done(size_t index) {
    done_ += Weight(sizes_[index]);
    bar_->Clear();
  }
  void Update(size_t finished, const std::map<uint32_t, Reported>& waiting,
              const std::map<uint32_t, double>& partial) {
    int64_t done = done_;
    for (const auto& entry : waiting) done += Weight(sizes_[entry.first]);
    for (const auto& [index, fraction] : partial)
      done += static_cast<int64_t>(fraction * static_cast<double>(sizes_[index]));
    const double elapsed = Seconds();
    std::string note = std::to_string(finished) + "/" + std::to_string(sizes_.size()) +
                       " files, " + ClockText(elapsed);
    if (elapsed >= 1 && done > 0) {
      char rate[32];
      std::snprintf(rate, sizeof rate, "%.1f", static_cast<double>(finished) / elapsed);
      const double left = elapsed * static_cast<double>(total_ - done) / static_cast<double>(done);
      note += std::string(", ") + rate + " files/s, " + ClockText(left) + " left";
    }
    bar_->Update(done, note);
  }
  void Finish() { bar_->Finish(); }
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  static int64_t Weight(int64_t size) { return std::max<int64_t>(size, 1); }
  const std::vector<int64_t>& sizes_;
  std::unique_ptr<ProgressBar> bar_;
  int64_t total_ = 0;
  int64_t done_ = 0;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Keeps the files of the run's shard, with their sizes and real paths.
void KeepShard(Collected& collected, std::vector<std::string>& realPaths,
               const std::optional<std::pair<uint64_t, uint64_t>>& shard) {
  if (!shard) return;
  size_t kept = 0;
  for (size_t k = 0; k < collected.files.size(); ++k) {
    if (ShardOf(realPaths[k], shard->second) != shard->first) continue;
    if (kept != k) {
      collected.files[kept] = std::move(collected.files[k]);
      collected.sizes[kept] = collected.sizes[k];
      realPaths[kept] = std::move(realPaths[k]);
    }
    ++kept;
  }
  collected.files.resize(kept);
  collected.sizes.resize(kept);
  realPaths.resize(kept);
}

int Check(Plugin& plugin, const CheckOptions& options) {
  Collected collected = CollectFiles(options.paths);
  for (const auto* entries : {&collected.missing, &collected.unreadable, &collected.withoutAiff}) {
    for (const Entry& e : *entries)
      std::fprintf(stderr, "sonolith: %s: %s\n", Printable(e.path).c_str(), e.why.c_str());
  }
  for (const Entry& e : collected.loops) {
    std::fprintf(stderr, "sonolith: warning: %s: %s; not followed\n", Printable(e.path).c_str(),
                 e.why.c_str());
  }
  std::vector<std::string> realPaths;
  for (const std::string& file : collected.files) realPaths.push_back(RealPath(file));
  KeepShard(collected, realPaths, options.shard);
  std::vector<std::string> roots;
  for (const std::string& path : options.paths) roots.push_back(RealPath(path));
  const PoolSetup setup = PlanPool(options);
  // Whole files are compared: files of more than two channels are not to be
  // offered as single-channel streams, whatever KAV_MULTIPLE_SEQUENCES says.
  qelcore::settings::SetMultipleSequences(false);
  // A worker that dies must not take the parent with it through its pipe.
  signal(SIGPIPE, SIG_IGN);

  RunReport report(plugin, options, setup.configurations, std::move(roots),
                   collected.files.size());
  ByteProgress progress(collected.sizes);
  RunEnd end{collected, {}, 0, options.verbose && !options.json, 0};
  {
    StopSignals stopSignals;
    Dispatcher dispatcher(plugin, collected.files, setup);
    dispatcher.Run(
        [&](size_t index, const Reported& outcome) {
          progress.Done(index);
          report.Add(collected.files[index], realPaths[index], outcome);
        },
        [&](size_t finished, const std::map<uint32_t, Reported>& waiting,
            const std::map<uint32_t, double>& partial) {
          progress.Update(finished, waiting, partial);
        });
    end.unexplained = dispatcher.UnexplainedDeaths();
    end.stopSignal = StopSignal();
    ClearStopSignal();
  }
  progress.Finish();
  const int status = report.Close(end, progress.Seconds());
  if (end.stopSignal) {
    std::fprintf(stderr, "sonolith: stopped by SIG%s after %zu of %zu files\n",
                 sigabbrev_np(end.stopSignal), report.tally().reported, collected.files.size());
  }
  return status;
}

}  // namespace

uint64_t ShardOf(const std::string& realPath, uint64_t count) {
  static const std::string here = RealPath(".");
  std::string key = realPath;
  if (IsUnder(realPath, here) && realPath != here)
    key = realPath.substr(here == "/" ? 1 : here.size() + 1);
  // FNV-1a, 64 bits: the same on every machine.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char c : key) hash = (hash ^ c) * 0x100000001b3ull;
  return hash % count + 1;
}

int RunCheck(Plugin& plugin, const CheckOptions& options) {
  try {
    return Check(plugin, options);
  } catch (const OutputFailed& failed) {
    return failed.status;
  }
}

}  // namespace sonolith_host
