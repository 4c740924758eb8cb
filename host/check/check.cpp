// `sonolith check`: the files are checked by worker processes, each with one
// started plug-in instance and several threads, as a host opens many files at
// once. The parent only walks the paths, hands out files and prints results,
// so a file that kills the plug-in kills one worker, never the run.
//
// Pipe protocol (all integers little-endian, as the machine stores them):
//   parent -> worker, one frame per file: u32 index, u32 length, path bytes.
//     End of input: the worker finishes what it holds and exits 0.
//   worker -> parent, u32 length of the rest, u8 kind, u32 index, then
//     kind 'S' (a thread starts on the file): nothing more;
//     kind 'P' (progress through the file): u64 frames done, u64 of total;
//     kind 'R' (the file is done): u8 status, u32 text length, text, then
//     the JSON record;
//     kind 'F' (the plug-in refused to start): the index field holds the
//     start-up answer, and the run ends there.
// A worker that dies had some files in hand. When it held one, that file
// crashed it; when it held several, each is checked again alone in a worker
// of its own, and the ones that kill that worker too are named as crashed.
// A file that runs longer than the timeout has hung: its worker is killed,
// the file is named as timed out, and the worker's other files are handed
// out again.
//
// Workers die with the parent (a parent-death signal), and SIGINT or SIGTERM
// ends the run: the workers are stopped, what finished is reported with the
// summary, and the exit status says which signal it was.
#include "check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>

#include "check_file.h"
#include "check_report.h"
#include "json.h"
#include "peers.h"
#include "qelcore/settings.h"
#include "safe_open.h"
#include "version.h"

namespace sonolith_host {

namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ the files

bool HasAiffExtension(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".aif" || ext == ".aiff" || ext == ".aifc";
}

// Reads exactly size bytes; false at the end of input or on an error.
bool ReadAll(int fd, char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// True when the file starts as AIFF or AIFF-C; error receives why it could
// not be read, if it could not.
bool HasAiffHeader(const fs::path& path, std::string& error) {
  const OpenedFile file = OpenRegularFile(path.string());
  if (file.fd < 0) {
    error = file.why;
    return false;
  }
  char header[12];
  const bool whole = ReadAll(file.fd, header, sizeof header);
  close(file.fd);
  return whole && std::memcmp(header, "FORM", 4) == 0 &&
         (std::memcmp(header + 8, "AIFF", 4) == 0 || std::memcmp(header + 8, "AIFC", 4) == 0);
}

struct Entry {
  std::string path;
  std::string why;
};

struct Collected {
  std::vector<std::string> files;
  std::vector<int64_t> sizes;  // bytes of each file, for the progress bar
  std::vector<Entry> missing;  // paths given that are not there, or not files or folders
  std::vector<Entry> skipped;  // entries inside the folders that are not checked, and why
};

int64_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// The files named on the command line, and under each folder every regular
// file with an AIFF extension or an AIFF/AIFF-C header, in name order.
Collected CollectFiles(const std::vector<std::string>& paths) {
  Collected c;
  for (const std::string& given : paths) {
    std::error_code ec;
    const fs::file_status status = fs::status(given, ec);
    if (ec || !fs::exists(status)) {
      c.missing.push_back({given, "no such file or folder"});
      continue;
    }
    if (fs::is_regular_file(status)) {
      c.files.push_back(given);
      c.sizes.push_back(SizeOf(given));
      continue;
    }
    // A pipe or a device could be read for ever by every reader.
    if (!fs::is_directory(status)) {
      c.missing.push_back({given, "not a regular file or folder"});
      continue;
    }
    std::vector<std::string> found;
    std::vector<Entry> skipped;
    fs::recursive_directory_iterator it(given, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
      c.missing.push_back({given, ec.message()});
      continue;
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
      if (ec) {
        skipped.push_back({given, ec.message()});
        break;
      }
      std::error_code typeError;
      const fs::file_status entry = it->status(typeError);
      if (it->is_directory(typeError)) continue;
      const std::string path = it->path().string();
      if (typeError || !fs::exists(entry)) {
        skipped.push_back({path, it->is_symlink() ? "dangling link" : "cannot be examined"});
        continue;
      }
      if (!fs::is_regular_file(entry)) {
        const char* kind = fs::is_fifo(entry)     ? "FIFO"
                           : fs::is_socket(entry) ? "socket"
                           : fs::is_block_file(entry) || fs::is_character_file(entry)
                               ? "device"
                               : "not a regular file";
        skipped.push_back({path, std::string("not a regular file (") + kind + ")"});
        continue;
      }
      std::string error;
      if (HasAiffExtension(it->path()) || HasAiffHeader(it->path(), error)) {
        found.push_back(path);
      } else if (!error.empty()) {
        skipped.push_back({path, "cannot be read: " + error});
      } else {
        skipped.push_back({path, "no AIFF name or header"});
      }
    }
    std::sort(found.begin(), found.end());
    std::sort(skipped.begin(), skipped.end(),
              [](const Entry& a, const Entry& b) { return a.path < b.path; });
    for (const std::string& f : found) {
      c.files.push_back(f);
      c.sizes.push_back(SizeOf(f));
    }
    c.skipped.insert(c.skipped.end(), skipped.begin(), skipped.end());
  }
  return c;
}

// ------------------------------------------------------------------ pipes

void Put32(std::string& out, uint32_t v) {
  char bytes[4];
  std::memcpy(bytes, &v, 4);
  out.append(bytes, 4);
}

void Put64(std::string& out, uint64_t v) {
  char bytes[8];
  std::memcpy(bytes, &v, 8);
  out.append(bytes, 8);
}

uint32_t Get32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint64_t Get64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// A message from a worker: its length (of the type and the body), its type
// ('F', 'S', 'P' or 'R') and the body, whose first four bytes are the value
// the type is about (a result code, a file's index).
std::string Frame(char type, uint32_t about, const std::string& rest = std::string()) {
  std::string frame;
  Put32(frame, static_cast<uint32_t>(1 + 4 + rest.size()));
  frame.push_back(type);
  Put32(frame, about);
  frame += rest;
  return frame;
}

// Writes all of data; false when the reader has gone.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// ------------------------------------------------------------------ the worker

struct Job {
  uint32_t index;
  std::string path;
};

// Where a checker thread sends its progress through one file.
struct ProgressChannel {
  int out;
  std::mutex* outMutex;
  uint32_t index;
};

void SendProgress(void* context, int64_t done, int64_t total) {
  const auto* channel = static_cast<const ProgressChannel*>(context);
  std::string counts;
  Put64(counts, static_cast<uint64_t>(std::max<int64_t>(done, 0)));
  Put64(counts, static_cast<uint64_t>(std::max<int64_t>(total, 0)));
  std::lock_guard lock(*channel->outMutex);
  WriteAll(channel->out, Frame('P', channel->index, counts));
}

// Checks one file; a file that memory runs out on is not checked, and says why.
FileResult CheckOne(Plugin& plugin, const Job& job, unsigned configurations,
                    ProgressChannel& channel) {
  try {
    return CheckFile(plugin, job.path, configurations, SendProgress, &channel);
  } catch (const std::bad_alloc&) {
    return NotCheckedFile(job.path, "out of memory");
  }
}

// The worker's body: starts the plug-in, checks the files it receives on
// `threads` threads and answers each on out. Returns the process's exit status.
int WorkerMain(Plugin& plugin, int in, int out, int threads, unsigned configurations, bool json) {
  QuietFfmpeg();
  const int32_t started = plugin.Startup();
  if (started != static_cast<int32_t>(HostResult::StartupOk)) {
    WriteAll(out, Frame('F', static_cast<uint32_t>(started)));
    return kExitRefused;
  }
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Job> jobs;
  bool ended = false;
  std::mutex outMutex;

  std::vector<std::thread> checkers;
  for (int t = 0; t < threads; ++t) {
    checkers.emplace_back([&] {
      for (;;) {
        Job job;
        {
          std::unique_lock lock(mutex);
          ready.wait(lock, [&] { return ended || !jobs.empty(); });
          if (jobs.empty()) return;
          job = std::move(jobs.front());
          jobs.pop_front();
        }
        {
          std::lock_guard lock(outMutex);
          WriteAll(out, Frame('S', job.index));
        }
        ProgressChannel channel{out, &outMutex, job.index};
        const FileResult result = CheckOne(plugin, job, configurations, channel);
        // Only the form the report is in: the other costs time and is never read.
        const std::string text = json ? std::string() : FileText(result);
        const std::string record = json ? JsonDump(FileJson(result)) : std::string();
        std::string rest(1, static_cast<char>(result.status));
        Put32(rest, static_cast<uint32_t>(text.size()));
        rest += text;
        rest += record;
        std::lock_guard lock(outMutex);
        WriteAll(out, Frame('R', job.index, rest));
      }
    });
  }
  for (;;) {
    char head[8];
    if (!ReadAll(in, head, sizeof head)) break;
    Job job{Get32(head), std::string(Get32(head + 4), '\0')};
    if (!ReadAll(in, job.path.data(), job.path.size())) break;
    std::lock_guard lock(mutex);
    jobs.push_back(std::move(job));
    ready.notify_one();
  }
  {
    std::lock_guard lock(mutex);
    ended = true;
  }
  ready.notify_all();
  for (auto& t : checkers) t.join();
  plugin.Shutdown();
  return 0;
}

// ------------------------------------------------------------------ signals

// SIGINT and SIGTERM reach the parent's poll through a pipe, so that a
// signal that arrives between two polls is not missed.
int gSignalPipe[2] = {-1, -1};
volatile sig_atomic_t gSignal = 0;

void OnStopSignal(int signo) {
  gSignal = signo;
  const int saved = errno;
  const char byte = static_cast<char>(signo);
  if (gSignalPipe[1] >= 0) {
    [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &byte, 1);
  }
  errno = saved;
}

// Installs the handlers for the run and puts the previous ones back after it.
class StopSignals {
 public:
  StopSignals() {
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      if (IsResourceError(errno)) throw ResourceError(std::string("pipe: ") + std::strerror(errno));
      throw ToolError(std::string("pipe: ") + std::strerror(errno));
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
    close(gSignalPipe[0]);
    close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
};

// ------------------------------------------------------------------ the parent

struct Worker {
  pid_t pid = -1;
  int jobs = -1;     // write end, parent -> worker
  int results = -1;  // read end, worker -> parent
  int capacity = 1;  // files in hand at most
  bool solo = false;
  std::set<uint32_t> inHand;
  std::map<uint32_t, std::chrono::steady_clock::time_point> running;  // started, not done
  std::optional<uint32_t> hung;  // the file for which the worker was killed
  std::set<uint32_t> overdue;    // every file running past the timeout then
  bool stuck = false;            // killed for not ending once its files were done
  std::string buffer;            // bytes of results not yet whole
};

// How long workers may take to shut their plug-in down and end once the
// files are all checked.
constexpr std::chrono::seconds kEndingTime{30};

struct WorkerDeath {
  int signal = 0;
  int exitStatus = 0;
  size_t files = 0;         // files it held; 0 when it had finished them
  bool attributed = false;  // one of them crashed a worker of its own too
  bool stuck = false;       // stopped for not ending after its files were done
};

std::string DeathText(const WorkerDeath& d) {
  std::string how =
      d.signal ? "died of signal " + std::to_string(d.signal) + " (" + strsignal(d.signal) + ")"
               : "ended with exit status " + std::to_string(d.exitStatus);
  if (d.stuck) {
    return "a worker did not end within " + std::to_string(kEndingTime.count()) +
           " s after every file it held was checked, and was stopped";
  }
  if (d.files == 0) return "a worker " + how + " after every file it held was checked";
  return "a worker " + how + " while checking " + std::to_string(d.files) +
         " files at once; checked again one by one, none of them crashed its worker";
}

Json DeathJson(const WorkerDeath& d) {
  return Json{{"signal", d.signal ? Json(d.signal) : Json(nullptr)},
              {"exitStatus", d.signal ? Json(nullptr) : Json(d.exitStatus)},
              {"files", d.files},
              {"stuck", d.stuck}};
}

struct Reported {
  FileStatus status;
  std::string text;
  std::string json;
};

class Dispatcher {
 public:
  // json: the records are wanted as JSON, otherwise as text.
  Dispatcher(Plugin& plugin, const std::vector<std::string>& files, int workers, int threads,
             unsigned configurations, bool json, std::chrono::milliseconds timeout)
      : plugin_(plugin),
        files_(files),
        workerCount_(workers),
        threads_(threads),
        configurations_(configurations),
        json_(json),
        timeout_(timeout) {
    for (uint32_t k = 0; k < files.size(); ++k) pending_.push_back(k);
  }

  ~Dispatcher() {
    for (Worker& w : workers_) Close(w);
  }

  // Runs until every file has an outcome or a stop signal came; report
  // receives them in file order, and progress the finished files and the
  // fractions of the running ones. After a stop signal the workers are
  // stopped and report receives what finished, still in file order.
  template <typename Report, typename Progress>
  void Run(Report&& report, Progress&& progress) {
    size_t nextToReport = 0;
    while (nextToReport < files_.size() && !gSignal) {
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
    if (gSignal) {
      for (Worker& w : workers_) Close(w);
      workers_.clear();
      for (auto& [index, outcome] : outcomes_) report(index, outcome);
      outcomes_.clear();
      return;
    }
    // The workers shut their plug-in down and end; one that fails there is
    // noted, one that does not end in time is stopped and noted.
    for (Worker& w : workers_) CloseInput(w);
    const auto deadline = std::chrono::steady_clock::now() + kEndingTime;
    while (!workers_.empty()) {
      if (gSignal) {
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

  size_t finished() const { return finished_; }
  // The worker deaths that no file alone explains: a death while holding
  // several files none of which, checked again alone, crashed its worker; or
  // a worker that failed after its files were done.
  std::vector<WorkerDeath> UnexplainedDeaths() const {
    std::vector<WorkerDeath> unexplained;
    for (const WorkerDeath& d : deaths_) {
      if (!d.attributed) unexplained.push_back(d);
    }
    return unexplained;
  }

 private:
  void Spawn() {
    // Workers for the files in hand: one for each suspect, alone; the shared
    // ones while files remain.
    int shared = 0, solo = 0;
    for (const Worker& w : workers_) (w.solo ? solo : shared) += 1;
    while (!suspects_.empty() && solo < workerCount_) {
      Worker& w = Start(true);
      Send(w, suspects_.front());
      suspects_.pop_front();
      CloseInput(w);
      ++solo;
    }
    const size_t wanted = std::min<size_t>(static_cast<size_t>(workerCount_),
                                           (pending_.size() + threads_ - 1) / threads_);
    while (static_cast<size_t>(shared) < wanted) {
      Start(false);
      ++shared;
    }
  }

  Reported MakeReported(const FileResult& result) const {
    return Reported{result.status, json_ ? std::string() : FileText(result),
                    json_ ? JsonDump(FileJson(result)) : std::string()};
  }

  [[noreturn]] static void SystemFailure(const char* what, int error) {
    const std::string text = std::string(what) + ": " + std::strerror(error);
    if (IsResourceError(error) || error == EAGAIN) throw ResourceError(text);
    throw ToolError(text);
  }

  Worker& Start(bool solo) {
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
      // The worker dies with the parent, whatever ends it; a parent that died
      // before the signal was set leaves the worker to another parent already.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(kExitFailure);
      // A terminal's ^C reaches the whole process group: the parent alone
      // decides what it ends.
      signal(SIGINT, SIG_IGN);
      signal(SIGTERM, SIG_DFL);
      close(gSignalPipe[0]);
      close(gSignalPipe[1]);
      // The worker keeps its own two ends and no one else's, so that each
      // worker's death shows as the end of its own pipe.
      for (Worker& other : workers_) {
        if (other.jobs >= 0) close(other.jobs);
        if (other.results >= 0) close(other.results);
      }
      close(toWorker[1]);
      close(fromWorker[0]);
      signal(SIGPIPE, SIG_DFL);
      const int status = WorkerMain(plugin_, toWorker[0], fromWorker[1], solo ? 1 : threads_,
                                    configurations_, json_);
      std::fflush(nullptr);
      std::exit(status);
    }
    close(toWorker[0]);
    close(fromWorker[1]);
    Worker w;
    w.pid = pid;
    w.jobs = toWorker[1];
    w.results = fromWorker[0];
    w.solo = solo;
    w.capacity = solo ? 1 : threads_ * 2;
    workers_.push_back(std::move(w));
    return workers_.back();
  }

  void Send(Worker& w, uint32_t index) {
    std::string frame;
    Put32(frame, index);
    Put32(frame, static_cast<uint32_t>(files_[index].size()));
    frame += files_[index];
    w.inHand.insert(index);
    // A worker that has gone shows at its results pipe; its files in hand,
    // this one included, are then handled there.
    WriteAll(w.jobs, frame);
  }

  void CloseInput(Worker& w) {
    if (w.jobs >= 0) close(w.jobs);
    w.jobs = -1;
  }

  void Feed() {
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
  void Wait(int64_t limitMs = -1) {
    std::vector<pollfd> fds;
    for (const Worker& w : workers_) fds.push_back(pollfd{w.results, POLLIN, 0});
    if (fds.empty()) return;
    fds.push_back(pollfd{gSignalPipe[0], POLLIN, 0});
    int n;
    do {
      if (gSignal) return;
      int wait = KillHungWorkers();
      if (limitMs >= 0)
        wait =
            wait < 0 ? static_cast<int>(limitMs) : std::min<int>(wait, static_cast<int>(limitMs));
      n = poll(fds.data(), fds.size(), wait);
    } while (n < 0 && errno == EINTR);
    if (n < 0) SystemFailure("poll", errno);
    if (gSignal) return;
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
      w.buffer.append(chunk, static_cast<size_t>(got));
      TakeResults(w);
    }
    for (auto k = ended.rbegin(); k != ended.rend(); ++k) End(*k);
  }

  void TakeResults(Worker& w) {
    size_t at = 0;
    while (w.buffer.size() - at >= 4) {
      const uint32_t length = Get32(w.buffer.data() + at);
      if (w.buffer.size() - at - 4 < length) break;
      const char* p = w.buffer.data() + at + 4;
      const uint32_t index = length >= 5 ? Get32(p + 1) : UINT32_MAX;
      if (length >= 5 && p[0] == 'F') {
        // The plug-in refused to start: no file can be checked.
        throw Refusal{"start-up", static_cast<int32_t>(index)};
      }
      if (length >= 5 && p[0] == 'S' && w.inHand.count(index)) {
        w.running[index] = std::chrono::steady_clock::now();
      } else if (length >= 21 && p[0] == 'P' && w.inHand.count(index)) {
        const uint64_t done = Get64(p + 5), total = Get64(p + 13);
        if (total > 0)
          partial_[index] = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
      } else if (length >= 10 && p[0] == 'R' && index < files_.size() && w.inHand.erase(index)) {
        w.running.erase(index);
        partial_.erase(index);
        const auto status = static_cast<FileStatus>(static_cast<uint8_t>(p[5]));
        const uint32_t textLength = std::min(Get32(p + 6), length - 10);
        outcomes_[index] = Reported{status, std::string(p + 10, textLength),
                                    std::string(p + 10 + textLength, length - 10 - textLength)};
        ++finished_;
      }
      at += 4 + length;
    }
    w.buffer.erase(0, at);
  }

  // Kills the workers whose files have run past the timeout; their pipes then
  // end and End() sorts out their files. Returns the milliseconds until the
  // next file would time out, or -1 when none runs.
  int KillHungWorkers() {
    if (timeout_.count() <= 0) return -1;
    const auto now = std::chrono::steady_clock::now();
    int next = -1;
    for (Worker& w : workers_) {
      if (w.hung) continue;
      for (const auto& [index, started] : w.running) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(started + timeout_ - now).count();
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
  void End(size_t k) {
    Worker w = std::move(workers_[k]);
    workers_.erase(workers_.begin() + static_cast<ptrdiff_t>(k));
    close(w.results);
    w.results = -1;
    CloseInput(w);
    int status = 0;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    w.pid = -1;
    for (uint32_t index : w.inHand) partial_.erase(index);
    // Workers that a stop signal ended are no file's fault.
    if (gSignal) return;
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    if (w.inHand.empty()) {
      // Died or failed after every file it held was done (at shut-down, say).
      if (signal || exitStatus)
        deaths_.push_back(WorkerDeath{signal, exitStatus, 0, false, w.stuck});
      return;
    }
    if (w.hung && w.overdue.size() > 1) {
      // Several files ran too long at once, and one may only have waited for
      // another: each is checked again alone, the others go out again.
      for (auto k = w.inHand.rbegin(); k != w.inHand.rend(); ++k) {
        if (w.overdue.count(*k)) {
          suspects_.push_back(*k);
        } else {
          pending_.push_front(*k);
        }
      }
      return;
    }
    if (w.hung) {
      // Killed for one file that ran too long; the others go out again.
      const uint32_t index = *w.hung;
      const FileResult hung =
          TimedOutFile(files_[index], static_cast<int>(timeout_.count() / 1000));
      partial_.erase(index);
      outcomes_[index] = MakeReported(hung);
      ++finished_;
      for (auto k = w.inHand.rbegin(); k != w.inHand.rend(); ++k) {
        if (*k != index) pending_.push_front(*k);
      }
      return;
    }
    if (w.inHand.size() == 1) {
      const uint32_t index = *w.inHand.begin();
      const FileResult crashed = CrashedFile(files_[index], signal, exitStatus);
      outcomes_[index] = MakeReported(crashed);
      ++finished_;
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

  void Close(Worker& w) {
    CloseInput(w);
    if (w.results >= 0) close(w.results);
    w.results = -1;
    if (w.pid > 0) {
      kill(w.pid, SIGKILL);
      while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      w.pid = -1;
    }
  }

  Plugin& plugin_;
  const std::vector<std::string>& files_;
  const int workerCount_;
  const int threads_;
  const unsigned configurations_;
  const bool json_;
  const std::chrono::milliseconds timeout_;
  std::deque<uint32_t> pending_;
  std::deque<uint32_t> suspects_;
  std::vector<WorkerDeath> deaths_;
  std::map<uint32_t, size_t> suspectOf_;  // suspect file -> the death it is checked again for
  std::vector<Worker> workers_;
  std::map<uint32_t, Reported> outcomes_;
  std::map<uint32_t, double> partial_;  // fraction done of each file running, by its progress
  size_t finished_ = 0;
};

struct Tally {
  size_t files = 0;
  size_t reported = 0;
  size_t counts[kFileStatusCount] = {};
  size_t count(FileStatus s) const { return counts[static_cast<int>(s)]; }
};

// The columns of the closing table, in order.
constexpr std::pair<FileStatus, const char*> kColumns[] = {
    {FileStatus::Agree, "agree"},
    {FileStatus::Differ, "differ"},
    {FileStatus::RefusedByPlugin, "refused"},
    {FileStatus::NoPeer, "no peer"},
    {FileStatus::NotServed, "not served"},
    {FileStatus::Crashed, "crashed"},
    {FileStatus::TimedOut, "timed out"},
    {FileStatus::NotChecked, "not checked"},
};

void PrintSummary(const Tally& t, size_t skipped) {
  std::printf("\n%8s", "files");
  for (const auto& [status, name] : kColumns)
    std::printf(" %*s", std::max<int>(8, static_cast<int>(std::strlen(name))), name);
  std::printf(" %8s\n%8zu", "skipped", t.files);
  for (const auto& [status, name] : kColumns) {
    std::printf(" %*zu", std::max<int>(8, static_cast<int>(std::strlen(name))), t.count(status));
  }
  std::printf(" %8zu\n", skipped);
}

Json SummaryJson(const Tally& t) {
  Json out;
  out["files"] = t.files;
  out["checked"] = t.reported;
  out["agree"] = t.count(FileStatus::Agree);
  out["differ"] = t.count(FileStatus::Differ);
  out["refused"] = t.count(FileStatus::RefusedByPlugin);
  out["noPeer"] = t.count(FileStatus::NoPeer);
  out["notServed"] = t.count(FileStatus::NotServed);
  out["crashed"] = t.count(FileStatus::Crashed);
  out["timedOut"] = t.count(FileStatus::TimedOut);
  out["notChecked"] = t.count(FileStatus::NotChecked);
  return out;
}

Json EntriesJson(const std::vector<Entry>& entries) {
  Json out = Json::array();
  for (const Entry& e : entries) out.push_back({{"path", e.path}, {"reason", e.why}});
  return out;
}

// The exit status of a finished run, the worst first: the environment's
// (no descriptors or memory), a crash, a disagreement, a path not there.
int ExitStatus(const Tally& t, bool unexplainedDeaths, bool missingPaths) {
  if (t.count(FileStatus::NotChecked)) return kExitOutOfResources;
  if (t.count(FileStatus::Crashed) || t.count(FileStatus::TimedOut) || unexplainedDeaths)
    return kExitCrashed;
  if (t.count(FileStatus::Differ) || t.count(FileStatus::RefusedByPlugin)) return kExitDisagreement;
  if (missingPaths) return kExitFailure;
  return kExitOk;
}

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

}  // namespace

int RunCheck(Plugin& plugin, const Options& options) {
  const Collected collected = CollectFiles(options.files);
  const std::vector<std::string>& files = collected.files;
  for (const Entry& e : collected.missing) {
    std::fprintf(stderr, "sonolith: %s: %s\n", Printable(e.path).c_str(), e.why.c_str());
  }
  // Too few descriptors would make files fail at open, which would read as
  // the plug-in's or a peer's refusal: the run does not start with fewer
  // than its threads need.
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
  const int workers = std::clamp(options.workers ? *options.workers : 2, 1, jobs);
  const int threads = std::max(1, jobs / workers);

  if (files.empty() && collected.missing.empty()) {
    std::fprintf(stderr, "sonolith: no AIFF or AIFF-C files under the paths given\n");
  }
  // Whole files are compared: files of more than two channels are not to be
  // offered as single-channel streams, whatever KAV_MULTIPLE_SEQUENCES says.
  qelcore::settings::SetMultipleSequences(false);
  // A worker that dies must not take the parent with it through its pipe.
  signal(SIGPIPE, SIG_IGN);
  unsigned configurations = options.readers.empty() ? kAllConfigurations : 0;
  for (const Configuration id : options.readers) configurations |= ConfigurationBit(id);

  Tally tally;
  tally.files = files.size();
  // Progress counts bytes: a long file moves the bar while it is read.
  int64_t totalBytes = 0;
  for (int64_t size : collected.sizes) totalBytes += std::max<int64_t>(size, 1);
  ProgressBar bar("checking", totalBytes);
  std::vector<WorkerDeath> unexplained;
  bool headerWritten = false;
  // The JSON document is opened with its first record, so that a run that
  // ends before any file (the plug-in refuses to start) leaves no half of it.
  auto writeHeader = [&] {
    if (headerWritten || !options.json) return;
    headerWritten = true;
    Json head;
    head["sonolith"] = {
        {"version", ToolVersion()},
        {"plugin", {{"path", plugin.path()}, {"version", JsonText(PluginVersion(plugin))}}}};
    Json names = Json::array();
    for (const ReaderConfiguration& c : kReaderConfigurations) {
      if (configurations & ConfigurationBit(c.id)) names.push_back(c.name);
    }
    head["configurations"] = std::move(names);
    std::string text = JsonDump(head);
    text.pop_back();  // the closing brace: the files follow
    std::printf("%s, \"files\": [", text.c_str());
  };
  int stopSignal = 0;
  {
    StopSignals stopSignals;
    const std::chrono::milliseconds timeout(
        static_cast<int64_t>(options.timeout.value_or(kDefaultTimeoutSeconds)) * 1000);
    Dispatcher dispatcher(plugin, files, workers, threads, configurations, options.json, timeout);
    int64_t doneBytes = 0;
    dispatcher.Run(
        [&](size_t index, const Reported& outcome) {
          tally.counts[static_cast<int>(outcome.status)] += 1;
          tally.reported += 1;
          doneBytes += std::max<int64_t>(collected.sizes[index], 1);
          bar.Clear();
          if (options.json) {
            writeHeader();
            std::printf("%s\n  %s", tally.reported > 1 ? "," : "", outcome.json.c_str());
          } else if (!options.quiet || outcome.status != FileStatus::Agree) {
            std::fwrite(outcome.text.data(), 1, outcome.text.size(), stdout);
          }
          // A reader that went away (`| head`) ends the run: nobody hears the rest.
          if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            throw ToolError("cannot write the report: standard output is closed");
          }
        },
        [&](size_t finished, const std::map<uint32_t, Reported>& waiting,
            const std::map<uint32_t, double>& partial) {
          int64_t done = doneBytes;
          for (const auto& [index, outcome] : waiting)
            done += std::max<int64_t>(collected.sizes[index], 1);
          for (const auto& [index, fraction] : partial) {
            done += static_cast<int64_t>(fraction * static_cast<double>(collected.sizes[index]));
          }
          bar.Update(done,
                     std::to_string(finished) + "/" + std::to_string(files.size()) + " files");
        });
    unexplained = dispatcher.UnexplainedDeaths();
    stopSignal = gSignal;
    gSignal = 0;
  }
  bar.Finish();
  if (options.verbose && !options.json) {
    for (const Entry& e : collected.skipped) {
      std::printf("skipped     %s  (%s)\n", Printable(e.path).c_str(), e.why.c_str());
    }
  }
  if (options.json) {
    writeHeader();
    Json deaths = Json::array();
    for (const WorkerDeath& d : unexplained) deaths.push_back(DeathJson(d));
    Json summary = SummaryJson(tally);
    summary["skipped"] = collected.skipped.size();
    summary["unexplainedWorkerDeaths"] = std::move(deaths);
    summary["interruptedBy"] = stopSignal ? Json(sigabbrev_np(stopSignal)) : Json(nullptr);
    std::printf("%s],\n \"missing\": %s,\n \"skipped\": %s,\n \"summary\": %s}\n",
                tally.reported ? "\n" : "", JsonDump(EntriesJson(collected.missing)).c_str(),
                JsonDump(EntriesJson(collected.skipped)).c_str(), JsonDump(summary).c_str());
  } else {
    PrintSummary(tally, collected.skipped.size());
    for (const WorkerDeath& d : unexplained) std::printf("note: %s\n", DeathText(d).c_str());
    if (!collected.skipped.empty() && !options.verbose) {
      std::printf("note: entries skipped under the folders: %zu (--verbose lists them)\n",
                  collected.skipped.size());
    }
    if (!collected.missing.empty()) {
      std::printf("note: paths given that are not there, or not files or folders: %zu\n",
                  collected.missing.size());
    }
  }
  std::fflush(stdout);
  if (stopSignal) {
    std::fprintf(stderr, "sonolith: stopped by SIG%s after %zu of %zu files\n",
                 sigabbrev_np(stopSignal), tally.reported, files.size());
    return kExitSignalBase + stopSignal;
  }
  return ExitStatus(tally, !unexplained.empty(), !collected.missing.empty());
}

}  // namespace sonolith_host
