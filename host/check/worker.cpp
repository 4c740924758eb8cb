#include "worker.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "baseline.h"
#include "check_file.h"
#include "cli.h"
#include "peers.h"
#include "protocol.h"
#include "safe_open.h"

namespace sonolith_host {

namespace {

// The worker's one way to the parent, shared by its threads line by line.
class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  void Send(const std::string& line) {
    std::lock_guard lock(mutex_);
    WriteAll(fd_, line);
  }
  // Sends line and ends the process at once, with status.
  [[noreturn]] void SendAndEnd(const std::string& line, int status) {
    mutex_.lock();
    WriteAll(fd_, line);
    _exit(status);
  }

 private:
  int fd_;
  std::mutex mutex_;
};

// Where a checker thread sends its progress through one file.
struct ProgressChannel {
  Channel* channel;
  uint32_t file;
};

void SendProgress(void* context, int64_t done, int64_t total) {
  const auto* progress = static_cast<const ProgressChannel*>(context);
  progress->channel->Send(
      ProgressLine(progress->file, std::max<int64_t>(done, 0), std::max<int64_t>(total, 0)));
}

// The files received and not yet taken by a thread.
class JobQueue {
 public:
  void Push(uint32_t file) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(file);
    }
    ready_.notify_one();
  }
  void End() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ready_.notify_all();
  }
  // The next file; false once the input has ended and every file is taken.
  bool Take(uint32_t& file) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return ended_ || !jobs_.empty(); });
    if (jobs_.empty()) return false;
    file = jobs_.front();
    jobs_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<uint32_t> jobs_;
  bool ended_ = false;
};

// True when the environment refused a thread or memory.
bool RefusedByTheEnvironment(const std::system_error& e) {
  return e.code().category() == std::generic_category() &&
         (e.code().value() == EAGAIN || IsResourceError(e.code().value()));
}

// Checks one file; a file that memory or a thread is refused for is not
// checked, and says why.
FileResult CheckOne(Plugin& plugin, const std::string& path, unsigned configurations,
                    ProgressChannel& progress) {
  try {
    return CheckFile(plugin, path, configurations, SendProgress, &progress);
  } catch (const std::bad_alloc&) {
    return NotCheckedFile(path, "out of memory");
  } catch (const std::system_error& e) {
    if (!RefusedByTheEnvironment(e)) throw;
    return NotCheckedFile(path, std::string("out of resources: ") + e.code().message());
  }
}

// A checker thread's loop. When memory is refused even for the answer, the
// worker says so with a line made before and ends.
void CheckFiles(Plugin& plugin, const std::vector<std::string>& files, const WorkerSetup& setup,
                JobQueue& queue, Channel& channel, const std::string& outOfMemory) {
  uint32_t file = 0;
  while (queue.Take(file)) {
    try {
      channel.Send(StartedLine(file));
      ProgressChannel progress{&channel, file};
      FileResult result = CheckOne(plugin, files[file], setup.configurations, progress);
      if (setup.hash) result.sha256 = FileSha256(files[file]);
      channel.Send(ResultLine(file, result, setup.json));
    } catch (const std::bad_alloc&) {
      channel.SendAndEnd(outOfMemory, kExitOutOfResources);
    }
  }
}

// Reads job lines until the parent closes the pipe.
void ReceiveJobs(int in, size_t fileCount, JobQueue& queue) {
  LineBuffer lines;
  std::string line;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines.Append(chunk, static_cast<size_t>(n));
    while (lines.Next(line)) {
      const std::optional<uint32_t> file = ParseJobLine(line);
      if (file && *file < fileCount) queue.Push(*file);
    }
  }
  queue.End();
}

}  // namespace

int WorkerMain(Plugin& plugin, const std::vector<std::string>& files, const WorkerSetup& setup) {
  QuietFfmpeg();
  const int32_t started = plugin.Startup();
  Channel channel(setup.out);
  if (started != static_cast<int32_t>(HostResult::StartupOk)) {
    channel.Send(RefusedLine(started));
    return kExitRefused;
  }
  const std::string outOfMemory = UnableLine("out of memory");
  JobQueue queue;
  std::vector<std::thread> checkers;
  try {
    for (int t = 0; t < setup.threads; ++t) {
      checkers.emplace_back(
          [&] { CheckFiles(plugin, files, setup, queue, channel, outOfMemory); });
    }
  } catch (const std::system_error& e) {
    // Fewer threads check the files; none at all, and the files are not checked.
    if (!RefusedByTheEnvironment(e)) throw;
    if (checkers.empty()) {
      channel.SendAndEnd(UnableLine(std::string("cannot start a thread: ") + e.code().message()),
                         kExitOutOfResources);
    }
  }
  ReceiveJobs(setup.in, files.size(), queue);
  for (auto& t : checkers) t.join();
  plugin.Shutdown();
  return 0;
}

}  // namespace sonolith_host
