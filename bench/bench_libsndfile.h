// libsndfile as the benchmarks' yardstick: the same work as the plug-in's
// benchmark beside it, done through sf_open and sf_readf_float.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench_libsndfile {

// Opens path for reading with sf_open; on failure skips the benchmark with
// an error and returns null.
inline SNDFILE* OpenOrSkip(benchmark::State& state, const std::string& path, SF_INFO& info) {
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) state.SkipWithError("sf_open failed");
  return f;
}

// Reads path whole once per iteration in reads of block frames, interleaved,
// and counts the frames per second.
inline void ReadSequentially(benchmark::State& state, const std::string& path, int channels,
                             uint32_t block) {
  std::vector<float> interleaved(static_cast<size_t>(block) * static_cast<size_t>(channels));
  int64_t frames = 0;
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* f = OpenOrSkip(state, path, info);
    if (!f) return;
    for (sf_count_t got; (got = sf_readf_float(f, interleaved.data(), block)) > 0;) frames += got;
    benchmark::DoNotOptimize(interleaved.data());
    sf_close(f);
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// Reads block frames at each position in turn, interleaved into buffer; false
// at the first seek or read that fails.
inline bool ReadAtEach(SNDFILE* f, const std::vector<int64_t>& positions, float* buffer,
                       uint32_t block) {
  for (int64_t position : positions) {
    if (sf_seek(f, position, SEEK_SET) != position || sf_readf_float(f, buffer, block) != block)
      return false;
  }
  return true;
}

// Per iteration: opens path afresh and reads block frames (channels
// interleaved) at each of positionsFor(frames) in turn, frames being what
// sf_open reports. Skips the benchmark at the first failure.
template <typename PositionsFor>
void ReadAtEachAfterOpen(benchmark::State& state, const std::string& path, int channels,
                         uint32_t block, PositionsFor positionsFor) {
  std::vector<float> interleaved(static_cast<size_t>(block) * static_cast<size_t>(channels));
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* f = OpenOrSkip(state, path, info);
    if (!f) return;
    const bool read = ReadAtEach(f, positionsFor(info.frames), interleaved.data(), block);
    sf_close(f);
    if (!read) {
      state.SkipWithError("seek or read failed");
      return;
    }
    benchmark::DoNotOptimize(interleaved.data());
  }
}

}  // namespace bench_libsndfile
