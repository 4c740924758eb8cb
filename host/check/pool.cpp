#include "pool.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "baseline.h"
#include "check_report.h"
#include "cli.h"
#include "safe_open.h"
#include "stop_signals.h"
#include "worker.h"

namespace sonolith_host {

namespace {

[[noreturn]] void SystemFailure(const char* what, int error) {
  const std::string text = std::string(what) + ": " + std::strerror(error);
  if (IsResourceError(error) || error == EAGAIN) throw ResourceError(text);
  throw ToolError(text);
}

void Reap(pid_t pid, int* status) {
  while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Dispatcher::Dispatcher(Plugin& plugin, const std::vector<std::string>& files,
                       const PoolSetup& setup)
    : plugin_(plugin), files_(files), setup_(setup) {
  for (uint32_t k = 0; k < files.size(); ++k) pending_.push_back(k);
}

Dispatcher::~Dispatcher() {
  for (Worker& w : workers_) Close(w);
}

void Dispatcher::Run(const Report& report, const Progress& progress) {
  size_t nextToReport = 0;
  while (nextToReport < files_.size() && !StopSignal()) {
    Spawn();
    Feed();
    if (workers_.empty()) throw ToolError("no worker left while files remain unchecked");
    Wait();
    progress(finished_, outcomes_, partial_);
    while (nextToReport < files_.size()) {
      auto found = outcomes_.find(static_cast<uint32_t>(nextToReport));
      if (found == outcomes_.end()) break;
      report(nextToReport, found->second);
      outcomes_.erase(found);
      ++nextToReport;
    }
  }
  if (StopSignal()) {
    for (Worker& w : workers_) Close(w);
    workers_.clear();
    for (auto& [index, outcome] : outcomes_) report(index, outcome);
    outcomes_.clear();
    return;
  }
  EndWorkers();
}

// The workers shut their plug-in down and end; one that fails there is
// noted, one that does not end in time is stopped and noted.
void Dispatcher::EndWorkers() {
  for (Worker& w : workers_) CloseInput(w);
  const auto deadline = std::chrono::steady_clock::now() + kEndingTime;
  while (!workers_.empty()) {
    if (StopSignal()) {
      for (Worker& w : workers_) Close(w);
      workers_.clear();
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      for (Worker& w : workers_) {
        if (!w.stuck) kill(w.pid, SIGKILL);
        w.stuck = true;
      }
    }
    Wait(std::max<int64_t>(left.count(), 100));
  }
}

std::vector<WorkerDeath> Dispatcher::UnexplainedDeaths() const {
  std::vector<WorkerDeath> unexplained;
  for (const WorkerDeath& d : deaths_) {
    if (!d.attributed) unexplained.push_back(d);
  }
  return unexplained;
}

// Workers for the files in hand: one for each suspect, alone; the shared
// ones while files remain.
void Dispatcher::Spawn() {
  int shared = 0, solo = 0;
  for (const Worker& w : workers_) (w.solo ? solo : shared) += 1;
  while (!suspects_.empty() && solo < setup_.workers) {
    Worker& w = Start(true);
    Send(w, suspects_.front());
    suspects_.pop_front();
    CloseInput(w);
    ++solo;
  }
  const size_t wanted = std::min<size_t>(static_cast<size_t>(setup_.workers),
                                         (pending_.size() + setup_.threads - 1) / setup_.threads);
  while (static_cast<size_t>(shared) < wanted) {
    Start(false);
    ++shared;
  }
}

Reported Dispatcher::MakeReported(const FileResult& result) const {
  return Reported{result.status, setup_.json ? std::string() : FileText(result),
                  setup_.json ? FileJson(result) : Json(nullptr), result.reason,
                  setup_.hash ? FileSha256(result.path) : std::string()};
}

Dispatcher::Worker& Dispatcher::Start(bool solo) {
  int toWorker[2], fromWorker[2];
  if (pipe(toWorker) != 0) SystemFailure("pipe", errno);
  if (pipe(fromWorker) != 0) {
    const int error = errno;
    close(toWorker[0]);
    close(toWorker[1]);
    SystemFailure("pipe", error);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    for (int fd : {toWorker[0], toWorker[1], fromWorker[0], fromWorker[1]}) close(fd);
    SystemFailure("fork", error);
  }
  if (pid == 0) {
    close(toWorker[1]);
    close(fromWorker[0]);
    RunWorker(parent, toWorker[0], fromWorker[1], solo);
  }
  close(toWorker[0]);
  close(fromWorker[1]);
  Worker w;
  w.pid = pid;
  w.jobs = toWorker[1];
  w.results = fromWorker[0];
  w.solo = solo;
  w.capacity = solo ? 1 : setup_.threads * 2;
  workers_.push_back(std::move(w));
  return workers_.back();
}

// In the child just forked: becomes a worker on its two pipe ends.
void Dispatcher::RunWorker(pid_t parent, int in, int out, bool solo) {
  // The worker dies with the parent, whatever ends it; a parent that died
  // before the signal was set leaves the worker to another parent already.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(kExitFailure);
  LeaveStopSignalsToTheParent();
  // The worker keeps its own two ends and no one else's, so that each
  // worker's death shows as the end of its own pipe.
  for (Worker& other : workers_) {
    if (other.jobs >= 0) close(other.jobs);
    if (other.results >= 0) close(other.results);
  }
  signal(SIGPIPE, SIG_DFL);
  WorkerSetup setup;
  setup.in = in;
  setup.out = out;
  setup.threads = solo ? 1 : setup_.threads;
  setup.configurations = setup_.configurations;
  setup.json = setup_.json;
  setup.hash = setup_.hash;
  // Nothing thrown here may unwind into the parent's frames that the fork copied.
  int status = kExitFailure;
  try {
    status = WorkerMain(plugin_, files_, setup);
  } catch (const std::bad_alloc&) {
    WriteAll(out, UnableLine("out of memory"));
    _exit(kExitOutOfResources);
  } catch (const std::system_error& e) {
    const int error = e.code().value();
    if (error == EAGAIN || IsResourceError(error)) {
      WriteAll(out, UnableLine(std::string("out of resources: ") + e.code().message()));
      _exit(kExitOutOfResources);
    }
    std::fprintf(stderr, "sonolith: a worker failed: %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sonolith: a worker failed: %s\n", e.what());
  }
  std::fflush(nullptr);
  std::exit(status);
}

void Dispatcher::Send(Worker& w, uint32_t index) {
  w.inHand.insert(index);
  w.heard = std::chrono::steady_clock::now();
  // A worker that has gone shows at its results pipe; its files in hand,
  // this one included, are then handled there.
  WriteAll(w.jobs, JobLine(index));
}

void Dispatcher::CloseInput(Worker& w) {
  if (w.jobs >= 0) close(w.jobs);
  w.jobs = -1;
}

void Dispatcher::Feed() {
  for (Worker& w : workers_) {
    if (w.solo || w.jobs < 0) continue;
    while (!pending_.empty() && static_cast<int>(w.inHand.size()) < w.capacity) {
      Send(w, pending_.front());
      pending_.pop_front();
    }
    if (pending_.empty()) CloseInput(w);
  }
}

// Waits for results or a worker's end and handles what arrived; no longer
// than limitMs when it is not negative.
void Dispatcher::Wait(int64_t limitMs) {
  std::vector<pollfd> fds;
  for (const Worker& w : workers_) fds.push_back(pollfd{w.results, POLLIN, 0});
  if (fds.empty()) return;
  fds.push_back(pollfd{StopSignalFd(), POLLIN, 0});
  int n;
  do {
    if (StopSignal()) return;
    int wait = KillHungWorkers();
    if (limitMs >= 0)
      wait = wait < 0 ? static_cast<int>(limitMs) : std::min<int>(wait, static_cast<int>(limitMs));
    n = poll(fds.data(), fds.size(), wait);
  } while (n < 0 && errno == EINTR);
  if (n < 0) SystemFailure("poll", errno);
  if (StopSignal()) return;
  fds.pop_back();
  std::vector<size_t> ended;
  for (size_t k = 0; k < fds.size(); ++k) {
    if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    Worker& w = workers_[k];
    char chunk[1 << 16];
    ssize_t got;
    do {
      got = read(w.results, chunk, sizeof chunk);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      ended.push_back(k);
      continue;
    }
    w.lines.Append(chunk, static_cast<size_t>(got));
    TakeResults(w);
  }
  for (auto k = ended.rbegin(); k != ended.rend(); ++k) End(*k);
}

void Dispatcher::TakeResults(Worker& w) {
  std::string line;
  while (w.lines.Next(line)) {
    const std::optional<WorkerMessage> message = ParseWorkerLine(line);
    if (message) Take(w, *message);
  }
}

void Dispatcher::Take(Worker& w, const WorkerMessage& m) {
  using Event = WorkerMessage::Event;
  // The plug-in refused to start: no file can be checked.
  if (m.event == Event::Refused) throw Refusal{"start-up", m.code};
  if (m.event == Event::Unable) {
    w.unable = m.reason;
    return;
  }
  w.heard = std::chrono::steady_clock::now();
  if (!w.inHand.count(m.file)) return;
  if (m.event == Event::Started) {
    w.running[m.file] = std::chrono::steady_clock::now();
  } else if (m.event == Event::Progress) {
    if (m.total > 0) {
      partial_[m.file] =
          std::min(1.0, static_cast<double>(m.done) / static_cast<double>(m.total));
    }
  } else if (m.file < files_.size()) {
    w.inHand.erase(m.file);
    w.running.erase(m.file);
    Finish(m.file, Reported{m.status, m.text, m.record, m.reason, m.sha256});
  }
}

void Dispatcher::Finish(uint32_t index, Reported outcome) {
  partial_.erase(index);
  outcomes_[index] = std::move(outcome);
  ++finished_;
}

// Kills the workers whose files have run past the timeout; their pipes then
// end and End() sorts out their files. Returns the milliseconds until the
// next file would time out, or -1 when none runs.
int Dispatcher::KillHungWorkers() {
  if (setup_.timeout.count() <= 0) return -1;
  const auto now = std::chrono::steady_clock::now();
  int next = -1;
  for (Worker& w : workers_) {
    if (w.hung || w.held) continue;
    if (w.running.empty() && !w.inHand.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            w.heard + setup_.timeout - now)
                            .count();
      if (left <= 0) {
        w.held = true;
        kill(w.pid, SIGKILL);
      } else {
        const int wait = static_cast<int>(std::min<long long>(left + 1, 1 << 30));
        next = next < 0 ? wait : std::min(next, wait);
      }
      continue;
    }
    for (const auto& [index, started] : w.running) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            started + setup_.timeout - now)
                            .count();
      if (left <= 0) {
        w.hung = index;
        w.overdue.insert(index);
        continue;
      }
      const int wait = static_cast<int>(std::min<long long>(left + 1, 1 << 30));
      next = next < 0 ? wait : std::min(next, wait);
    }
    if (w.hung) kill(w.pid, SIGKILL);
  }
  return next;
}

// A worker's results pipe ended: it exited or died.
void Dispatcher::End(size_t k) {
  Worker w = std::move(workers_[k]);
  workers_.erase(workers_.begin() + static_cast<ptrdiff_t>(k));
  close(w.results);
  w.results = -1;
  CloseInput(w);
  int status = 0;
  Reap(w.pid, &status);
  w.pid = -1;
  for (uint32_t index : w.inHand) partial_.erase(index);
  // Workers that a stop signal ended are no file's fault.
  if (StopSignal()) return;
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  if (w.unable) {
    // The environment, not a file: the files it held are not checked.
    for (uint32_t index : w.inHand)
      Finish(index, MakeReported(NotCheckedFile(files_[index], *w.unable)));
    return;
  }
  if (w.inHand.empty()) {
    // Died or failed after every file it held was done (at shut-down, say).
    if (signal || exitStatus) deaths_.push_back(WorkerDeath{signal, exitStatus, 0, false, w.stuck});
    return;
  }
  if (w.hung) return EndHung(w);
  if (w.held) {
    // Held with files it never started: none of them is at fault.
    for (auto k = w.inHand.rbegin(); k != w.inHand.rend(); ++k) pending_.push_front(*k);
    return;
  }
  if (w.inHand.size() == 1) {
    const uint32_t index = *w.inHand.begin();
    Finish(index, MakeReported(CrashedFile(files_[index], signal, exitStatus)));
    const auto suspect = suspectOf_.find(index);
    if (suspect != suspectOf_.end()) deaths_[suspect->second].attributed = true;
    return;
  }
  deaths_.push_back(WorkerDeath{signal, exitStatus, w.inHand.size(), false});
  for (uint32_t index : w.inHand) {
    suspects_.push_back(index);
    suspectOf_[index] = deaths_.size() - 1;
  }
}

// A worker killed for a file that ran too long. A file is named as timed
// out only once it has run too long alone in a fresh worker of its own: in a
// shared worker it may only have waited for another file, or the worker
// itself was held (stopped by SIGSTOP, starved), so each overdue file is
// checked again alone and the others go out again.
void Dispatcher::EndHung(Worker& w) {
  if (!w.solo) {
    for (auto k = w.inHand.rbegin(); k != w.inHand.rend(); ++k) {
      if (w.overdue.count(*k)) {
        suspects_.push_back(*k);
      } else {
        pending_.push_front(*k);
      }
    }
    return;
  }
  const uint32_t index = *w.hung;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(setup_.timeout).count();
  Finish(index, MakeReported(TimedOutFile(files_[index], static_cast<int>(seconds))));
}

void Dispatcher::Close(Worker& w) {
  CloseInput(w);
  if (w.results >= 0) close(w.results);
  w.results = -1;
  if (w.pid > 0) {
    kill(w.pid, SIGKILL);
    Reap(w.pid, nullptr);
    w.pid = -1;
  }
}

}  // namespace sonolith_host
