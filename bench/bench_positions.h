// Where the benchmarks' random reads start.
#pragma once

#include <cstdint>
#include <vector>

namespace bench_positions {

// The starts of reads reads over a stream of frames frames: spread over it,
// each before the last, the same every run.
inline std::vector<int64_t> SpreadBackward(int64_t frames, int reads) {
  std::vector<int64_t> positions;
  uint32_t seed = 12345;
  const int64_t slot = frames / (reads + 1);
  for (int i = 0; i < reads; ++i) {
    seed = seed * 1664525u + 1013904223u;
    positions.push_back(slot * (reads - i) +
                        static_cast<int64_t>(seed % static_cast<uint32_t>(slot / 2)));
  }
  return positions;
}

}  // namespace bench_positions
