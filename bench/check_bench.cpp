// `sonolith check` over a folder of 1,000 short files beside `sndfile-info`
// over the same folder. The folder is written once per run into a temporary
// folder (removed at exit): 1,000 files of 0.05 to 0.2 s, copies of a dozen
// kinds (16-, 24-, 8- and 32-bit PCM, float, 1 to 6 channels, AIFF and
// AIFF-C, and μ-law, A-law and IMA 4:1 files written by the ffmpeg command).
//
//   Check/all_readers   the whole `sonolith check` process: every file in the
//                       three reader configurations, against libsndfile and FFmpeg
//   Check/default       the same with --readers default
//   SndfileInfo         the whole `sndfile-info` process over the same files
//                       (header and format only: it decodes nothing)
//   Check/large_file    `sonolith check` of one 1 GiB 16-bit stereo file (sparse:
//                       its sound data reads as silence), with the largest
//                       resident size of any of its processes: the file is
//                       compared block by block, so that size stays small
//
// Wall-clock time; each reports files/s. Before timing, the check must agree
// on every PCM file.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/aiff_writer.h"

namespace {

constexpr int kFiles = 1000;
constexpr int kIterations = 3;

std::string ToolPath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string self(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  // build/bench/check_bench -> build/sonolith
  return self.substr(0, self.rfind('/')) + "/../sonolith";
}

class Folder {
 public:
  Folder() : dir_() {
    std::vector<std::string> kinds;
    struct Pcm {
      int16_t channels, bits;
      uint32_t frames;
      const char* compression;
    };
    const Pcm pcm[] = {{2, 16, 4410, ""},     {1, 16, 2205, ""},     {2, 24, 8820, ""},
                       {6, 16, 2205, ""},     {1, 8, 4410, ""},      {2, 32, 2205, ""},
                       {2, 16, 4410, "NONE"}, {2, 16, 4410, "sowt"}, {2, 32, 4410, "fl32"}};
    int n = 0;
    for (const Pcm& p : pcm) {
      const size_t bytes = static_cast<size_t>(p.frames) * p.channels * ((p.bits + 7) / 8);
      const std::string name = "kind" + std::to_string(n) + (*p.compression ? ".aifc" : ".aiff");
      kinds.push_back(dir_.Write(
          name, aiff_test::SimpleFile(p.channels, p.bits, 44100,
                                      aiff_test::RandomBytes(bytes, n + 1), p.compression)));
      ++n;
    }
    // Lossy kinds from the ffmpeg command, when it is there.
    const std::string source = kinds.front();
    for (const char* codec : {"pcm_mulaw", "pcm_alaw", "adpcm_ima_qt"}) {
      const std::string out = dir_.path() + "/kind" + std::to_string(n++) + ".aifc";
      const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + source +
                                  " -c:a " + codec + " -f aiff " + out;
      if (std::system(command.c_str()) == 0) kinds.push_back(out);
    }
    std::filesystem::create_directory(path());
    for (int k = 0; k < kFiles; ++k) {
      const std::string& kind = kinds[static_cast<size_t>(k) % kinds.size()];
      const std::string name =
          path() + "/" + std::to_string(k) + std::filesystem::path(kind).extension().string();
      std::filesystem::copy_file(kind, name);
      files_ += " " + name;
    }
  }
  std::string path() const { return dir_.path() + "/files"; }
  const std::string& files() const { return files_; }

 private:
  aiff_test::TempDir dir_;
  std::string files_;
};

const Folder& TheFolder() {
  static const Folder folder;
  return folder;
}

void Check(benchmark::State& state, const char* readers) {
  const Folder& folder = TheFolder();
  const std::string command =
      ToolPath() + " check --jobs 8 " + readers + folder.path() + " > /dev/null";
  // The first run must find nothing that differs, crashes or is refused
  // where the readers chosen serve every kind.
  const int status = std::system(command.c_str());
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 4)) {
    state.SkipWithError(("sonolith check failed: " + command).c_str());
    return;
  }
  for (auto _ : state) {
    if (std::system(command.c_str()) == -1) {
      state.SkipWithError("cannot run sonolith");
      return;
    }
  }
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kFiles),
                                                 benchmark::Counter::kIsRate);
}

void SndfileInfo(benchmark::State& state) {
  const Folder& folder = TheFolder();
  const std::string command = "sndfile-info" + folder.files() + " > /dev/null 2>&1";
  if (std::system("sndfile-info --help > /dev/null 2>&1") == -1) {
    state.SkipWithError("cannot run sndfile-info");
    return;
  }
  for (auto _ : state) {
    if (std::system(command.c_str()) == -1) {
      state.SkipWithError("cannot run sndfile-info");
      return;
    }
  }
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kFiles),
                                                 benchmark::Counter::kIsRate);
}

// Runs command in a child process and returns the largest resident size, in
// KiB, of any process it waited for (the shell, sonolith and its workers).
long MaxResidentKiB(const std::string& command, bool& ok) {
  int channel[2];
  if (pipe(channel) != 0) return ok = false, 0;
  const pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    const int status = std::system(command.c_str());
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const long kib = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
    if (write(channel[1], &kib, sizeof kib) != sizeof kib) _exit(1);
    _exit(0);
  }
  close(channel[1]);
  long kib = -1;
  ok = pid > 0 && read(channel[0], &kib, sizeof kib) == sizeof kib && kib >= 0;
  close(channel[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return kib;
}

void CheckLargeFile(benchmark::State& state) {
  aiff_test::TempDir dir;
  constexpr uint32_t kFrames = (1u << 30) / 4;
  const std::string path = dir.Write(
      "large.aiff", aiff_test::SimpleFile(2, 16, 44100, aiff_test::Bytes(4), "", kFrames));
  // Grow the sound data to what COMM counts, as a hole that reads as zeros.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 4 + uint64_t{kFrames} * 4);
  {
    // The SSND and FORM sizes follow.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const uint64_t size = std::filesystem::file_size(path);
    auto put32 = [&](std::streamoff at, uint32_t v) {
      const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
      f.seekp(at);
      f.write(bytes, 4);
    };
    put32(4, static_cast<uint32_t>(size - 8));
    const std::streamoff ssnd = 12 + 8 + 18;  // FORM header, COMM chunk
    put32(ssnd + 4, kFrames * 4 + 8);
  }
  const std::string command = ToolPath() + " check --jobs 8 " + path + " > /dev/null";
  long kib = 0;
  for (auto _ : state) {
    bool ok = false;
    kib = MaxResidentKiB(command, ok);
    if (!ok) {
      state.SkipWithError(("sonolith check did not agree: " + command).c_str());
      return;
    }
  }
  state.counters["MiB/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1024.0,
                                               benchmark::Counter::kIsRate);
  state.counters["maxRSS_MiB"] = static_cast<double>(kib) / 1024.0;
}

BENCHMARK_CAPTURE(Check, all_readers, "")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations);
BENCHMARK_CAPTURE(Check, default, "--readers default ")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations);
BENCHMARK(SndfileInfo)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(CheckLargeFile)
    ->Name("Check/large_file")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
