// Open time and memory on hostile containers, through the plug-in beside
// libsndfile. Three files are built once in a temporary folder (removed at
// exit), the large ones sparse:
//
//   many_chunks_80MB   a valid AIFF: COMM, SSND (1 s of 16-bit stereo), then
//                      10,000,000 empty chunks (8 bytes each) and a CHAN at
//                      the very end
//   sparse_5GiB_form0  COMM, SSND (1000 frames), then a hole to 5 GiB; FORM
//                      size 0 (the rest of the file)
//   sparse_5GiB_formFFFFFFF8  the same with FORM size 0xFFFFFFF8 (the FORM
//                      ends at 4 GiB)
//   sparse_8GiB_version_only  an AIFF-C FORM of size 0xFFFFFFF0 whose only
//                      chunk is its version chunk, then a hole to 8 GiB: no
//                      reader finds a COMM, and none may read the hole through
//
//   Open/<configuration>/<file>  xImportEntry: open, info, layout (the file
//                         model and the decoder read CHAN for it), dispose;
//                         <configuration>: default, file-model, decoder
//   Libsndfile/<file>     sf_open, sf_close
//
// Wall-clock time per open. Counter peak_MB: the growth of the process's
// resident peak (VmHWM, reset before each case through /proc/self/clear_refs)
// over its resident size before the case. Counter answer: the info answer
// (0 = opened). Goals: every open below 0.5 s and 100 MB on many_chunks_80MB,
// below 1 s on the sparse files.
//
// SONOLITH_PLUGIN names another libsonolith.so to measure (an older build, for
// before/after figures).
#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_plugin.h"
#include "host/plugin_client.h"
#include "qelcore/qelcore.h"
#include "qelcore/settings.h"
#include "support/aiff_writer.h"

namespace {

using aiff_test::Bytes;

constexpr uint32_t kEmptyChunks = 10'000'000;

enum class Fixture { ManyChunks, SparseForm0, SparseFormMax, VersionOnly };

aiff_test::TempDir& Folder() {
  static aiff_test::TempDir dir;
  return dir;
}

Bytes Header(uint32_t frames, const Bytes& samples) {
  aiff_test::Comm comm;
  comm.frames = frames;
  aiff_test::FileBuilder b;
  b.Add("COMM", aiff_test::CommData(comm, false)).Add("SSND", aiff_test::SsndData(samples));
  return b.Build();
}

void PutFormSize(Bytes& file, uint32_t size) {
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
}

std::string WriteManyChunks() {
  const std::string path = Folder().path() + "/many_chunks.aiff";
  Bytes head = Header(44100, aiff_test::RandomBytes(44100 * 4, 9));
  const Bytes chan = aiff_test::ChanData(0x10000, 0x3, {});
  const uint64_t total = head.size() + uint64_t{kEmptyChunks} * 8 + 8 + chan.size();
  PutFormSize(head, static_cast<uint32_t>(total - 8));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  std::fwrite(head.data(), 1, head.size(), f);
  std::vector<uint8_t> block(8 * 65536);
  for (size_t i = 0; i < block.size(); i += 8) {
    const uint8_t empty[8] = {'F', 'L', 'L', 'R', 0, 0, 0, 0};
    std::copy(empty, empty + 8, block.begin() + static_cast<std::ptrdiff_t>(i));
  }
  for (uint32_t left = kEmptyChunks; left > 0;) {
    const uint32_t n = std::min<uint32_t>(left, 65536);
    std::fwrite(block.data(), 8, n, f);
    left -= n;
  }
  Bytes tail;
  aiff_test::PutId(tail, "CHAN");
  aiff_test::PutBE32(tail, static_cast<uint32_t>(chan.size()));
  tail.insert(tail.end(), chan.begin(), chan.end());
  std::fwrite(tail.data(), 1, tail.size(), f);
  if (std::fclose(f) != 0) throw std::runtime_error("short write " + path);
  return path;
}

std::string WriteSparse(uint32_t formSize) {
  const std::string path = Folder().path() + "/sparse_" + std::to_string(formSize) + ".aiff";
  Bytes head = Header(1000, aiff_test::RandomBytes(1000 * 4, 10));
  PutFormSize(head, formSize);
  Folder().Write(path.substr(Folder().path().size() + 1), head);
  if (::truncate(path.c_str(), off_t{5} << 30) != 0)
    throw std::runtime_error("cannot extend " + path);
  return path;
}

std::string WriteVersionOnly() {
  const std::string name = "sparse_version_only.aifc";
  aiff_test::FileBuilder b;
  b.formType = "AIFC";
  b.formSizeOverride = 0xFFFFFFF0u;
  b.Add("FVER", Bytes{0xA2, 0x80, 0x51, 0x40});
  const std::string path = Folder().Write(name, b.Build());
  if (::truncate(path.c_str(), off_t{8} << 30) != 0)
    throw std::runtime_error("cannot extend " + path);
  return path;
}

const std::string& PathOf(Fixture which) {
  static std::map<Fixture, std::string> paths;
  auto found = paths.find(which);
  if (found == paths.end()) {
    std::string path = which == Fixture::ManyChunks      ? WriteManyChunks()
                       : which == Fixture::SparseForm0   ? WriteSparse(0)
                       : which == Fixture::SparseFormMax ? WriteSparse(0xFFFFFFF8u)
                                                         : WriteVersionOnly();
    found = paths.emplace(which, path).first;
  }
  return found->second;
}

using bench_plugin::ThePlugin;

using bench_plugin::ChooseConfiguration;
using bench_plugin::Configuration;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when absent.
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// Resets the resident peak to the current resident size.
void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

class PeakGrowth {
 public:
  PeakGrowth() {
    ResetPeak();
    before_ = StatusKb("VmRSS");
  }
  double Megabytes() const { return static_cast<double>(StatusKb("VmHWM") - before_) / 1024.0; }

 private:
  long before_;
};

void Open(benchmark::State& state, Configuration reader, Fixture which) {
  const std::string& path = PathOf(which);
  ThePlugin();  // loaded and started before the peak is taken
  ChooseConfiguration(reader);
  PeakGrowth peak;
  int32_t answer = 0;
  for (auto _ : state) {
    sonolith_host::ImportedFile file(ThePlugin(), path);
    file.Open();
    sonolith_host::ImportedFile::Info info;
    answer = file.GetInfo(info);
    if (answer == 0) {
      std::vector<int32_t> labels;
      file.GetChannelLayout(labels);
    }
    file.Dispose();
  }
  ChooseConfiguration(Configuration::Default);
  state.counters["peak_MB"] = peak.Megabytes();
  state.counters["answer"] = answer;
}

void Libsndfile(benchmark::State& state, Fixture which) {
  const std::string& path = PathOf(which);
  PeakGrowth peak;
  int opened = 0;
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    opened = f != nullptr;
    if (f) sf_close(f);
  }
  state.counters["peak_MB"] = peak.Megabytes();
  state.counters["answer"] = opened ? 0 : 1;
}

#define SONOLITH_OPEN_CASES(name, fixture)                                        \
  BENCHMARK_CAPTURE(Open, default / name, Configuration::Default, fixture)        \
      ->UseRealTime()                                                             \
      ->Unit(benchmark::kMillisecond)                                             \
      ->Iterations(3);                                                            \
  BENCHMARK_CAPTURE(Open, file - model / name, Configuration::FileModel, fixture) \
      ->UseRealTime()                                                             \
      ->Unit(benchmark::kMillisecond)                                             \
      ->Iterations(3);                                                            \
  BENCHMARK_CAPTURE(Open, decoder / name, Configuration::Decoder, fixture)        \
      ->UseRealTime()                                                             \
      ->Unit(benchmark::kMillisecond)                                             \
      ->Iterations(3);                                                            \
  BENCHMARK_CAPTURE(Libsndfile, name, fixture)                                    \
      ->UseRealTime()                                                             \
      ->Unit(benchmark::kMillisecond)                                             \
      ->Iterations(3)

SONOLITH_OPEN_CASES(many_chunks_80MB, Fixture::ManyChunks);
SONOLITH_OPEN_CASES(sparse_5GiB_form0, Fixture::SparseForm0);
SONOLITH_OPEN_CASES(sparse_5GiB_formFFFFFFF8, Fixture::SparseFormMax);
SONOLITH_OPEN_CASES(sparse_8GiB_version_only, Fixture::VersionOnly);

}  // namespace

BENCHMARK_MAIN();
