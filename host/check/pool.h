// The worker processes of `sonolith check` and the files handed to them.
//
// A worker that dies had some files in hand. When it held one, that file
// crashed it; when it held several, each is checked again alone in a worker
// of its own, and the ones that kill that worker too are named as crashed.
// A file that runs longer than the timeout may have hung: its worker is
// killed and its other files are handed out again; the file is checked
// again alone in a fresh worker, and named as timed out only when it runs
// longer than the timeout there too.
//
// Workers die with the parent (a parent-death signal), and a stop signal
// (stop_signals.h) ends the run: the workers are stopped and what finished
// is reported.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "check_file.h"
#include "plugin_client.h"
#include "protocol.h"

namespace sonolith_host {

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

// A file's outcome as the report prints it.
struct Reported {
  FileStatus status;
  std::string text;  // the text record, when the run prints text
  Json record;       // the JSON record, when the run prints JSON
  std::string reason;
  std::string sha256;  // of the file's bytes, when the run has a baseline
};

struct PoolSetup {
  int workers = 1;  // shared workers at most, and solo ones at most
  int threads = 1;  // checker threads of a shared worker
  unsigned configurations = 0;
  bool json = false;  // the records are wanted as JSON, otherwise as text
  bool hash = false;  // each file's bytes are hashed (a baseline is used)
  std::chrono::milliseconds timeout{0};  // 0: none
};

class Dispatcher {
 public:
  // The files' outcomes, in file order.
  using Report = std::function<void(size_t index, const Reported& outcome)>;
  // The files finished, those finished and not yet reported, and the
  // fraction done of each running one.
  using Progress = std::function<void(size_t finished, const std::map<uint32_t, Reported>& waiting,
                                      const std::map<uint32_t, double>& partial)>;

  Dispatcher(Plugin& plugin, const std::vector<std::string>& files, const PoolSetup& setup);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Runs until every file has an outcome or a stop signal came. After a stop
  // signal the workers are stopped and report receives what finished, still
  // in file order.
  void Run(const Report& report, const Progress& progress);

  size_t finished() const { return finished_; }
  // The worker deaths that no file alone explains: a death while holding
  // several files none of which, checked again alone, crashed its worker; or
  // a worker that failed after its files were done.
  std::vector<WorkerDeath> UnexplainedDeaths() const;

 private:
  struct Worker {
    pid_t pid = -1;
    int jobs = -1;     // write end, parent -> worker
    int results = -1;  // read end, worker -> parent
    int capacity = 1;  // files in hand at most
    bool solo = false;
    std::set<uint32_t> inHand;
    std::map<uint32_t, std::chrono::steady_clock::time_point> running;  // started, not done
    std::optional<uint32_t> hung;  // the file for which the worker was killed
    // When the worker last said something, or was sent a file: one that holds
    // files and starts none of them for the timeout is held itself (SIGSTOP).
    std::chrono::steady_clock::time_point heard = std::chrono::steady_clock::now();
    bool held = false;  // killed for that: its files go out again
    std::set<uint32_t> overdue;    // every file running past the timeout then
    bool stuck = false;            // killed for not ending once its files were done
    std::optional<std::string> unable;  // why the environment kept it from checking
    LineBuffer lines;              // messages not yet whole
  };

  void EndWorkers();
  void Spawn();
  Reported MakeReported(const FileResult& result) const;
  Worker& Start(bool solo);
  [[noreturn]] void RunWorker(pid_t parent, int in, int out, bool solo);
  void Send(Worker& w, uint32_t index);
  static void CloseInput(Worker& w);
  void Feed();
  void Wait(int64_t limitMs = -1);
  void TakeResults(Worker& w);
  void Take(Worker& w, const WorkerMessage& m);
  int KillHungWorkers();
  void End(size_t k);
  void EndHung(Worker& w);
  void Finish(uint32_t index, Reported outcome);
  static void Close(Worker& w);

  Plugin& plugin_;
  const std::vector<std::string>& files_;
  const PoolSetup setup_;
  std::deque<uint32_t> pending_;
  std::deque<uint32_t> suspects_;
  std::vector<WorkerDeath> deaths_;
  std::map<uint32_t, size_t> suspectOf_;  // suspect file -> the death it is checked again for
  std::vector<Worker> workers_;
  std::map<uint32_t, Reported> outcomes_;
  std::map<uint32_t, double> partial_;  // fraction done of each running file, by its progress
  size_t finished_ = 0;
};

}  // namespace sonolith_host
