#include "gate.h"

#include <utility>

#include "cli.h"

namespace sonolith_host {

Gate::Gate(GateSetup setup) : setup_(std::move(setup)) {
  if (!setup_.baseline.empty())
    baseline_ = Baseline::Load(setup_.baseline, setup_.updateBaseline);
  change_.prune = setup_.pruneBaseline;
  change_.roots = setup_.roots;
  tally_.baseline = setup_.baseline;
}

bool Gate::FailsTheRun(FileStatus s) const {
  return sonolith_host::FailsTheRun(s) || (setup_.failOn & StatusBit(s)) != 0;
}

GateVerdict Gate::Add(const FileOutcome& o) {
  GateVerdict v;
  const int status = static_cast<int>(o.status);
  const bool fails = FailsTheRun(o.status);
  tally_.counts[status] += 1;
  tally_.reported += 1;
  bool accepted = false;
  if (baseline_) {
    v.judged = baseline_->Judge(o.realPath, o.sha256, o.status, fails);
    const BaselineMark mark = v.judged.mark;
    tally_.fixed += mark == BaselineMark::Fixed ? 1 : 0;
    tally_.changed += mark == BaselineMark::Changed ? 1 : 0;
    tally_.moved += mark == BaselineMark::Moved ? 1 : 0;
    tally_.fresh += mark == BaselineMark::New ? 1 : 0;
    accepted = mark == BaselineMark::Accepted || mark == BaselineMark::Moved;
    change_.reported.insert(o.realPath);
    // What the environment kept from being checked says nothing of the file.
    const bool recordable = fails && o.status != FileStatus::NotChecked;
    if (setup_.updateBaseline) {
      if (recordable) {
        change_.records.push_back({o.realPath, o.sha256, StatusWord(o.status), o.reason});
        accepted = true;
      } else if (o.status == FileStatus::NotChecked) {
        change_.keep.insert(o.realPath);
      }
    } else if (setup_.pruneBaseline && fails) {
      change_.keep.insert(o.realPath);
    }
  }
  if (accepted) tally_.accepted[status] += 1;
  v.fails = fails && !accepted;
  if (v.fails) tally_.failingFiles.emplace_back(o.path, o.status);
  return v;
}

void Gate::Finish(bool stopped) {
  if (!baseline_) return;
  for (const BaselineRecord* r : baseline_->Stale(setup_.roots, change_.reported))
    tally_.stale.push_back(r->path);
  change_.moved = baseline_->moved();
  if ((setup_.updateBaseline || setup_.pruneBaseline) && !stopped) {
    ApplyBaselineChange(setup_.baseline, change_);
    tally_.baselineWritten = true;
  }
}

int Gate::ExitStatus(bool unexplainedDeaths, bool missingPaths) const {
  int worst = kExitOk;
  // The environment's first, then a crash, then a disagreement.
  auto rank = [](int exit) {
    return exit == kExitOutOfResources ? 3 : exit == kExitCrashed ? 2 : exit == kExitOk ? 0 : 1;
  };
  for (const StatusRow& row : kStatuses) {
    if (!FailsTheRun(row.status) || tally_.failing(row.status) == 0) continue;
    if (rank(row.exitStatus) > rank(worst)) worst = row.exitStatus;
  }
  if (unexplainedDeaths && rank(kExitCrashed) > rank(worst)) worst = kExitCrashed;
  if (worst == kExitOk && missingPaths) worst = kExitFailure;
  return worst;
}

Json BaselineJudgementJson(const BaselineJudgement& j) {
  if (j.mark == BaselineMark::None) return nullptr;
  Json out{{"mark", BaselineMarkWord(j.mark)},
           {"recordedStatus", j.recorded ? Json(j.recorded->status) : Json(nullptr)},
           {"recordedReason", j.recorded ? Json(j.recorded->reason) : Json(nullptr)},
           {"text", j.text}};
  if (j.mark == BaselineMark::Moved && j.recorded) SetPath(out, "recordedPath", j.recorded->path);
  return out;
}

std::optional<unsigned> FailOnBits(const std::vector<std::string>& words) {
  unsigned bits = 0;
  for (const std::string& word : words) {
    const std::optional<FileStatus> status = StatusNamed(word);
    if (!status || *status == FileStatus::Agree) return std::nullopt;
    bits |= StatusBit(*status);
  }
  return bits;
}

}  // namespace sonolith_host
