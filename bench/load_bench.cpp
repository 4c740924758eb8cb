// What loading a library costs a host that has not opened a file yet, beside
// libsndfile, each in a fresh process: this program starts itself again for
// every iteration, and the child loads one library with dlopen and then opens
// files through it, one stage after another.
//
//   Plugin/<stage>       libsonolith.so through xImportEntry: load (dlopen and
//                        the entry point), then start-up and the open and info
//                        of a 16-bit PCM file (pcm), then an IMA 4:1 file
//                        (ima4), then a G.722 file (g722), a codec that only
//                        FFmpeg decodes
//   Before/<stage>       the same for the plug-in that SONOLITH_PLUGIN_BEFORE
//                        names (an older build, for figures before and after
//                        a change in one run); absent when it is not set
//   Libsndfile/<stage>   libsndfile.so.1: load, then sf_open and sf_close of
//                        the same PCM file (pcm)
//
// Counters: libraries, the shared objects the process maps after the stage
// beyond those it mapped before the load; KiB, the growth of its resident size
// since before the load (both from the last child); the time is the
// wall-clock time of the stage alone, the mean over the children. The child counts mapped objects in /proc/self/maps
// and reads VmRSS from /proc/self/status.
//
// The default configuration serves every file (the legacy reader hands what it
// does not read on to the next reader). SONOLITH_PLUGIN names another
// libsonolith.so to measure in place of this build's.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/plugin_client.h"
#include "support/aiff_writer.h"

extern char** environ;

namespace {

constexpr const char* kChildFlag = "--load-bench-child";

// The shared objects the process maps now, by path.
std::set<std::string> MappedObjects() {
  std::set<std::string> objects;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    const size_t name = path.rfind('/');
    if (path.find(".so", name) != std::string::npos) objects.insert(path);
  }
  return objects;
}

// The process's resident size in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

struct Before {
  std::set<std::string> objects = MappedObjects();
  long kib = ResidentKiB();
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One line per stage on standard output: name, libraries, KiB, seconds.
void Report(const Before& before, const char* stage, double seconds) {
  const std::set<std::string> now = MappedObjects();
  size_t added = 0;
  for (const std::string& object : now) added += before.objects.count(object) == 0;
  std::printf("%s %zu %ld %.9f\n", stage, added, ResidentKiB() - before.kib, seconds);
  std::fflush(stdout);
}

// The child: loads what kind names and goes through its stages.
int Child(const std::string& kind, const std::string& library, const std::string& pcm,
          const std::string& ima4, const std::string& g722) {
  const Before before;
  auto start = std::chrono::steady_clock::now();
  if (kind == "libsndfile") {
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return 2;
    Report(before, "load", Seconds(start));
    using Open = void* (*)(const char*, int, void*);
    using Close = int (*)(void*);
    auto open = reinterpret_cast<Open>(dlsym(handle, "sf_open"));
    auto close = reinterpret_cast<Close>(dlsym(handle, "sf_close"));
    if (!open || !close) return 2;
    // SF_INFO: frames, samplerate, channels, format, sections, seekable.
    struct {
      int64_t frames;
      int rate, channels, format, sections, seekable;
    } info{};
    start = std::chrono::steady_clock::now();
    void* file = open(pcm.c_str(), 0x10 /* SFM_READ */, &info);
    if (!file) return 3;
    close(file);
    Report(before, "pcm", Seconds(start));
    return 0;
  }
  sonolith_host::Plugin plugin(library);
  Report(before, "load", Seconds(start));
  const std::pair<const char*, const std::string*> files[] = {
      {"pcm", &pcm}, {"ima4", &ima4}, {"g722", &g722}};
  bool started = false;
  for (const auto& [stage, path] : files) {
    start = std::chrono::steady_clock::now();
    if (!started) {
      plugin.Startup();
      started = true;
    }
    sonolith_host::ImportedFile file(plugin, *path);
    sonolith_host::ImportedFile::Info info;
    if (file.Open() != 0 || file.GetInfo(info) != 0) return 3;
    file.Dispose();
    Report(before, stage, Seconds(start));
  }
  return 0;
}

aiff_test::TempDir& Folder() {
  static aiff_test::TempDir dir;
  return dir;
}

// The three files every child opens, written on first use: one second of each.
const std::vector<std::string>& Files() {
  static const std::vector<std::string> files = [] {
    using aiff_test::RandomBytes;
    using aiff_test::SimpleFile;
    return std::vector<std::string>{
        Folder().Write("pcm16.aif", SimpleFile(2, 16, 44100, RandomBytes(44100 * 4, 1))),
        // 64 frames per 34-byte block per channel.
        Folder().Write("ima4.aifc",
                       SimpleFile(2, 16, 44100, RandomBytes(690 * 68, 2), "ima4", 690 * 64)),
        // 2 frames per byte; any bytes decode.
        Folder().Write("g722.aifc",
                       SimpleFile(1, 16, 16000, RandomBytes(8000, 3), "G722", 16000)),
    };
  }();
  return files;
}

struct Stage {
  size_t libraries = 0;
  long kib = 0;
  double seconds = 0;
};

// Runs one child for kind and library and gives the figures of stage.
Stage RunChild(const std::string& kind, const std::string& library, const std::string& stage) {
  int pipe[2];
  if (::pipe(pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe[0]);
  std::vector<std::string> args = {"/proc/self/exe", kChildFlag, kind, library};
  for (const std::string& file : Files()) args.push_back(file);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (spawned != 0) {
    ::close(pipe[0]);
    throw std::runtime_error("posix_spawn failed");
  }
  std::string output;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the child for " + library + " failed");
  std::istringstream lines(output);
  std::string name;
  Stage figures;
  while (lines >> name >> figures.libraries >> figures.kib >> figures.seconds) {
    if (name == stage) return figures;
  }
  throw std::runtime_error("the child for " + library + " gave no stage " + stage);
}

void BM_Load(benchmark::State& state, std::string kind, std::string library, std::string stage) {
  Stage last;
  try {
    for (auto _ : state) {
      last = RunChild(kind, library, stage);
      state.SetIterationTime(last.seconds);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  state.counters["libraries"] = static_cast<double>(last.libraries);
  state.counters["KiB"] = static_cast<double>(last.kib);
}

void Register(const std::string& name, const std::string& kind, const std::string& library,
              const std::vector<std::string>& stages) {
  for (const std::string& stage : stages) {
    benchmark::RegisterBenchmark((name + "/" + stage).c_str(), BM_Load, kind, library, stage)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], kChildFlag) == 0) {
    try {
      return Child(argv[2], argv[3], argv[4], argv[5], argv[6]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "load_bench child: %s\n", e.what());
      return 2;
    }
  }
  const std::vector<std::string> stages = {"load", "pcm", "ima4", "g722"};
  const char* plugin = std::getenv("SONOLITH_PLUGIN");
  Register("Plugin", "plugin", plugin ? plugin : SONOLITH_BENCH_PLUGIN_PATH, stages);
  if (const char* before = std::getenv("SONOLITH_PLUGIN_BEFORE"))
    Register("Before", "plugin", before, stages);
  Register("Libsndfile", "libsndfile", "libsndfile.so.1", {"load", "pcm"});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
