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
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "baseline.h"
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

// Standard output could not be written; the reason is on standard error.
struct OutputFailed {
  int status;
};

// The report as the files finish: a text record each, or the JSON document's
// records, and the tally of their statuses, as the baseline (if any) judges
// them.
class RunReport {
 public:
  RunReport(Plugin& plugin, const CheckOptions& options, unsigned configurations, size_t files)
      : plugin_(plugin), options_(options), configurations_(configurations) {
    tally_.files = files;
    if (!options.baseline.empty())
      baseline_ = Baseline::Load(options.baseline, options.updateBaseline);
  }

  void Add(const std::string& path, const Reported& outcome) {
    const int status = static_cast<int>(outcome.status);
    tally_.counts[status] += 1;
    tally_.reported += 1;
    const BaselineJudgement judged = Judge(path, outcome);
    if (options_.json) {
      WriteHeader();
      Json record = outcome.record;
      if (baseline_) record["baseline"] = JudgementJson(judged);
      std::printf("%s\n  %s", tally_.reported > 1 ? "," : "", JsonDump(record).c_str());
    } else if (!options_.quiet || outcome.status != FileStatus::Agree ||
               judged.mark == BaselineMark::Fixed) {
      std::fwrite(outcome.text.data(), 1, outcome.text.size(), stdout);
      if (!judged.text.empty())
        std::printf("         baseline: %s\n", Printable(judged.text).c_str());
    }
    Flush();
  }

  // Writes the baseline from the run: every file that fails it, save those
  // the environment kept from being checked.
  void WriteBaseline() {
    Baseline::Write(options_.baseline, records_);
  }

  void Close(const RunEnd& end) {
    if (options_.json) {
      WriteHeader();
      PrintSummaryJson(tally_, end);
    } else {
      PrintSummaryText(tally_, end);
    }
    Flush();
  }

  const Tally& tally() const { return tally_; }

 private:
  BaselineJudgement Judge(const std::string& path, const Reported& outcome) {
    BaselineJudgement judged;
    if (!baseline_) return judged;
    const int status = static_cast<int>(outcome.status);
    const std::string sha256 = outcome.sha256;
    judged = baseline_->Judge(path, sha256, outcome.status);
    tally_.fixed += judged.mark == BaselineMark::Fixed ? 1 : 0;
    tally_.changed += judged.mark == BaselineMark::Changed ? 1 : 0;
    const bool recordable = FailsTheRun(outcome.status) && outcome.status != FileStatus::NotChecked;
    if (judged.mark == BaselineMark::Accepted || (options_.updateBaseline && recordable))
      tally_.accepted[status] += 1;
    if (options_.updateBaseline && recordable)
      records_.push_back({path, sha256, StatusWord(outcome.status), outcome.reason});
    return judged;
  }

  static Json JudgementJson(const BaselineJudgement& j) {
    if (j.mark == BaselineMark::None) return nullptr;
    return Json{{"mark", BaselineMarkWord(j.mark)},
                {"recordedStatus", j.recorded->status},
                {"recordedReason", j.recorded->reason},
                {"text", j.text}};
  }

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
    std::string text = JsonDump(head);
    text.pop_back();  // the closing brace: the files follow
    std::printf("%s, \"files\": [", text.c_str());
  }

  Plugin& plugin_;
  const CheckOptions& options_;
  const unsigned configurations_;
  Tally tally_;
  bool headerWritten_ = false;
  std::optional<Baseline> baseline_;
  std::vector<BaselineRecord> records_;  // for --update-baseline
};

// Progress counts bytes: a long file moves the bar while it is read.
class ByteProgress {
 public:
  explicit ByteProgress(const std::vector<int64_t>& sizes) : sizes_(sizes) {
    int64_t total = 0;
    for (int64_t size : sizes) total += Weight(size);
    bar_ = std::make_unique<ProgressBar>("checking", total);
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
    bar_->Update(done, std::to_string(finished) + "/" + std::to_string(sizes_.size()) + " files");
  }
  void Finish() { bar_->Finish(); }

 private:
  static int64_t Weight(int64_t size) { return std::max<int64_t>(size, 1); }
  const std::vector<int64_t>& sizes_;
  std::unique_ptr<ProgressBar> bar_;
  int64_t done_ = 0;
};

}  // namespace

namespace {

int Check(Plugin& plugin, const CheckOptions& options) {
  const Collected collected = CollectFiles(options.paths);
  for (const auto* entries : {&collected.missing, &collected.unreadable, &collected.withoutAiff}) {
    for (const Entry& e : *entries)
      std::fprintf(stderr, "sonolith: %s: %s\n", Printable(e.path).c_str(), e.why.c_str());
  }
  for (const Entry& e : collected.loops) {
    std::fprintf(stderr, "sonolith: warning: %s: %s; not followed\n", Printable(e.path).c_str(),
                 e.why.c_str());
  }
  const PoolSetup setup = PlanPool(options);
  // Whole files are compared: files of more than two channels are not to be
  // offered as single-channel streams, whatever KAV_MULTIPLE_SEQUENCES says.
  qelcore::settings::SetMultipleSequences(false);
  // A worker that dies must not take the parent with it through its pipe.
  signal(SIGPIPE, SIG_IGN);

  RunReport report(plugin, options, setup.configurations, collected.files.size());
  ByteProgress progress(collected.sizes);
  RunEnd end{collected, {}, 0, options.verbose && !options.json, {}, false};
  {
    StopSignals stopSignals;
    Dispatcher dispatcher(plugin, collected.files, setup);
    dispatcher.Run(
        [&](size_t index, const Reported& outcome) {
          progress.Done(index);
          report.Add(collected.files[index], outcome);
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
  end.baseline = options.baseline;
  if (options.updateBaseline && !end.stopSignal) {
    report.WriteBaseline();
    end.baselineWritten = true;
  }
  report.Close(end);
  if (end.stopSignal) {
    std::fprintf(stderr, "sonolith: stopped by SIG%s after %zu of %zu files\n",
                 sigabbrev_np(end.stopSignal), report.tally().reported, collected.files.size());
    return kExitSignalBase + end.stopSignal;
  }
  return ExitStatus(report.tally(), !end.unexplained.empty(), collected.anyProblem());
}

}  // namespace

int RunCheck(Plugin& plugin, const CheckOptions& options) {
  try {
    return Check(plugin, options);
  } catch (const OutputFailed& failed) {
    return failed.status;
  }
}

}  // namespace sonolith_host
