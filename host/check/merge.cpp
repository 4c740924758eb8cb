#include "merge.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "cli.h"
#include "gate.h"
#include "json.h"
#include "junit.h"
#include "output.h"
#include "version.h"

namespace sonolith_host {

namespace {

Json ReadReport(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("report " + Printable(path) + ": " + std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  Json report = Json::parse(text.str(), nullptr, false);
  if (report.is_discarded() || !report.is_object() || !report.contains("files") ||
      !report["files"].is_array() || !report.contains("summary") ||
      !report["summary"].is_object()) {
    throw ToolError("report " + Printable(path) +
                    ": not a whole report of check --json (a run stopped before its summary "
                    "leaves none)");
  }
  return report;
}

std::string Text(const Json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The entries of a list the reports hold ("missing", "skipped", ...), each once.
void AddEntries(std::vector<Entry>& to, std::set<std::string>& seen, const Json& list) {
  if (!list.is_array()) return;
  for (const Json& e : list) {
    const std::string path = Text(e, "path");
    if (seen.insert(path).second) to.push_back(Entry{path, Text(e, "reason")});
  }
}

int SignalNamed(const std::string& name) {
  for (int s = 1; s < NSIG; ++s) {
    const char* abbrev = sigabbrev_np(s);
    if (abbrev && name == abbrev) return s;
  }
  return 0;
}

}  // namespace

int RunMerge(const MergeOptions& o) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<Json> reports;
  for (const std::string& path : o.reports) reports.push_back(ReadReport(path));

  GateSetup setup{o.baseline, o.updateBaseline, o.pruneBaseline, 0, {}};
  Json paths = Json::array(), configurations = Json::array();
  std::set<std::string> rootsSeen, configurationsSeen;
  Collected collected;
  std::set<std::string> seen[4];
  RunEnd end{collected, {}, 0, false, 0};
  for (const Json& report : reports) {
    const Json run = report.value("run", Json::object());
    for (const Json& p : run.value("paths", Json::array())) {
      const std::string real = ReadPath(p, "realPath", "realPathBytes");
      if (!real.empty() && rootsSeen.insert(real).second) {
        setup.roots.push_back(real);
        paths.push_back(p);
      }
    }
    std::vector<std::string> failOn;
    for (const Json& w : run.value("failOn", Json::array()))
      if (w.is_string()) failOn.push_back(w.get<std::string>());
    if (const auto bits = FailOnBits(failOn)) setup.failOn |= *bits;
    for (const Json& c : report.value("configurations", Json::array())) {
      if (c.is_string() && configurationsSeen.insert(c.get<std::string>()).second)
        configurations.push_back(c);
    }
    AddEntries(collected.missing, seen[0], report.value("missing", Json()));
    AddEntries(collected.unreadable, seen[1], report.value("unreadable", Json()));
    AddEntries(collected.withoutAiff, seen[2], report.value("withoutAiff", Json()));
    AddEntries(collected.skipped, seen[3], report.value("skipped", Json()));
    const Json& summary = report["summary"];
    for (const Json& d : summary.value("unexplainedWorkerDeaths", Json::array())) {
      WorkerDeath death;
      death.signal = d.value("signal", Json()).is_number() ? d["signal"].get<int>() : 0;
      death.exitStatus = d.value("exitStatus", Json()).is_number() ? d["exitStatus"].get<int>() : 0;
      death.files = d.value("files", size_t{0});
      death.stuck = d.value("stuck", false);
      end.unexplained.push_back(death);
    }
    if (!end.stopSignal && summary.value("interruptedBy", Json()).is_string())
      end.stopSignal = SignalNamed(summary["interruptedBy"].get<std::string>());
  }
  // A path that a shard found no AIFF file under may hold some in another.
  if (reports.size() > 1) collected.withoutAiff.clear();

  Gate gate(setup);
  std::vector<JunitCase> cases;
  std::vector<Json> records;
  std::set<std::string> files;
  for (const Json& report : reports) {
    for (const Json& record : report["files"]) {
      FileOutcome outcome;
      outcome.path = ReadPath(record, "file", "pathBytes");
      outcome.realPath = ReadPath(record, "realPath", "realPathBytes");
      if (outcome.realPath.empty()) outcome.realPath = RealPath(outcome.path);
      if (!files.insert(outcome.realPath).second) continue;
      const auto status = StatusNamed(Text(record, "status"));
      if (!status) continue;
      outcome.status = *status;
      outcome.reason = Text(record, "reason");
      outcome.sha256 = Text(record, "sha256");
      const GateVerdict v = gate.Add(outcome);
      if (!o.junit.empty()) cases.push_back({outcome.path, outcome.status, outcome.reason, v.fails, v.judged.text});
      if (o.json) {
        Json merged = record;
        if (gate.hasBaseline()) merged["baseline"] = BaselineJudgementJson(v.judged);
        merged["failsTheRun"] = v.fails;
        records.push_back(std::move(merged));
      } else if (v.fails) {
        std::string word = StatusWord(outcome.status);
        word.resize(std::max<size_t>(9, word.size() + 1), ' ');
        std::printf("%s%s  (%s)\n", word.c_str(), Printable(outcome.path).c_str(),
                    Printable(outcome.reason).c_str());
        if (!v.judged.text.empty())
          std::printf("         baseline: %s\n", Printable(v.judged.text).c_str());
      }
    }
  }
  gate.tally().files = files.size();
  gate.Finish(false);
  end.exitStatus = end.stopSignal ? kExitSignalBase + end.stopSignal
                                  : gate.ExitStatus(!end.unexplained.empty(), collected.anyProblem());
  if (!o.junit.empty()) {
    WriteJunit(o.junit, cases,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (o.json) {
    Json head;
    head["sonolith"] = {{"version", ToolVersion()},
                        {"plugin", reports.empty() ? Json(nullptr)
                                                   : reports[0]["sonolith"].value("plugin", Json())},
                        {"merged", o.reports.size()}};
    head["configurations"] = std::move(configurations);
    Json failOn = Json::array();
    for (const StatusRow& row : kStatuses) {
      if (setup.failOn & StatusBit(row.status)) failOn.push_back(row.word);
    }
    head["run"] = {{"paths", std::move(paths)}, {"shard", nullptr}, {"failOn", std::move(failOn)}};
    std::string text = JsonDump(head);
    text.pop_back();
    std::printf("%s, \"files\": [", text.c_str());
    for (size_t k = 0; k < records.size(); ++k)
      std::printf("%s\n  %s", k ? "," : "", JsonDump(records[k]).c_str());
    PrintSummaryJson(gate.tally(), end);
  } else {
    PrintSummaryText(gate.tally(), end);
  }
  return FinishStandardOutput(end.exitStatus);
}

}  // namespace sonolith_host
