// Whether GSM 6.10's decoder state can be found without decoding from the
// first frame: two warm-ups, the first started afresh `lead` units (33-byte
// frames of 160 samples) before the second, which starts from a state far
// from the first's, are run on in step until their whole states are equal; the state they meet in is then
// compared with the straight decode's at the same frame. On 10-minute files
// as libsndfile writes them (a pure tone, a tone with noise, silence broken
// by a tone every half minute, noise) at 500 positions each, it reports:
//   met     positions where the two warm-ups met within 2500 units
//   wrong   positions where they met in a state that is not the straight
//           decode's (reads from there would differ from a straight decode)
//   units   the median number of units from the first warm-up's start to
//           where they met
// Meeting is no proof: where wrong is not 0, a read that trusted it would
// be wrong.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "decoder/gsm610_decoder.h"

namespace {

using Sonolith::decoder::DecodeGsm610Frames;
using Sonolith::decoder::Gsm610State;
using Sonolith::decoder::kGsm610FrameBytes;

struct Signal {
  const char* name;
  const char* expr;
};

constexpr Signal kSignals[] = {
    {"tone", "0.5*sin(2*PI*440*t)"},
    {"tone_noise", "0.5*sin(2*PI*440*t)+0.1*random(0)"},
    {"silence_tone", "if(lt(mod(t\\,60)\\,30)\\,0\\,0.5*sin(2*PI*440*t))"},
    {"noise", "0.5*random(0)"},
};

// The GSM frames of a 10-minute file of the signal, written once per machine.
std::vector<uint8_t> Frames(const Signal& signal) {
  const std::string path = std::string("/tmp/sonolith-gsm-settle-") + signal.name + ".aifc";
  const std::string write = "test -s " + path +
                            " || { ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                            "\"aevalsrc=" +
                            signal.expr + ":s=8000:d=600\" -c:a pcm_s16le " + path +
                            ".wav && sndfile-convert -gsm610 " + path + ".wav " + path +
                            " > /dev/null && rm -f " + path + ".wav; }";
  if (std::system(write.c_str()) != 0) throw std::runtime_error("failed: " + write);
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  auto be32 = [&](size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
           uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
  };
  for (size_t i = 12; i + 16 <= bytes.size(); i += 8 + be32(i + 4) + (be32(i + 4) & 1)) {
    if (std::memcmp(&bytes[i], "SSND", 4) == 0) {
      const size_t start = i + 16 + be32(i + 8);
      const size_t units = (std::min<size_t>(i + 8 + be32(i + 4), bytes.size()) - start) /
                           kGsm610FrameBytes;
      return std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(start),
                                  bytes.begin() +
                                      static_cast<ptrdiff_t>(start + units * kGsm610FrameBytes));
    }
  }
  throw std::runtime_error("no SSND in " + path);
}

// A state unlike any a short decode reaches: history and lattice memory far
// from rest.
Gsm610State FarState() {
  Gsm610State s;
  for (size_t i = 0; i < s.history.size(); ++i)
    s.history[i] = static_cast<int16_t>((i % 2 ? 1 : -1) * (1024 + 37 * static_cast<int>(i)));
  for (size_t i = 0; i < s.lattice.size(); ++i) s.lattice[i] = i % 2 ? 3000 : -3000;
  s.deemphasis = 2000;
  return s;
}

void WarmUpsMeet(benchmark::State& state, Signal signal, int64_t lead) {
  const std::vector<uint8_t> frames = Frames(signal);
  const auto units = static_cast<int64_t>(frames.size() / kGsm610FrameBytes);
  const uint8_t* data = frames.data();
  constexpr int64_t kMost = 2500;
  constexpr int kPositions = 500;
  // The straight decode's state before every frame.
  std::vector<Gsm610State> straight(static_cast<size_t>(units) + 1);
  Gsm610State s;
  for (int64_t u = 0; u < units; ++u) {
    straight[static_cast<size_t>(u)] = s;
    DecodeGsm610Frames(data + u * kGsm610FrameBytes, 1, s, nullptr);
  }
  int64_t met = 0, wrong = 0;
  std::vector<int64_t> taken;
  for (auto _ : state) {
    met = wrong = 0;
    taken.clear();
    std::mt19937 random(5);
    for (int i = 0; i < kPositions; ++i) {
      const int64_t first = 1 + static_cast<int64_t>(random() % static_cast<uint32_t>(
                                                         units - kMost - lead - 1));
      Gsm610State a;
      int64_t k = 0;
      for (; k < lead; ++k) DecodeGsm610Frames(data + (first + k) * kGsm610FrameBytes, 1, a, nullptr);
      Gsm610State b = FarState();
      b.previousLar = a.previousLar;
      for (; k < lead + kMost && !(a == b); ++k) {
        DecodeGsm610Frames(data + (first + k) * kGsm610FrameBytes, 1, a, nullptr);
        DecodeGsm610Frames(data + (first + k) * kGsm610FrameBytes, 1, b, nullptr);
      }
      if (!(a == b)) continue;
      ++met;
      taken.push_back(k);
      if (!(a == straight[static_cast<size_t>(first + k)])) ++wrong;
    }
  }
  std::sort(taken.begin(), taken.end());
  state.counters["met"] = static_cast<double>(met);
  state.counters["wrong"] = static_cast<double>(wrong);
  state.counters["units"] = taken.empty() ? -1.0 : static_cast<double>(taken[taken.size() / 2]);
}

const bool kRegistered = [] {
  for (const Signal& signal : kSignals) {
    for (int64_t lead : {32, 512}) {
      benchmark::RegisterBenchmark(
          (std::string("WarmUpsMeet/") + signal.name + "/lead" + std::to_string(lead)).c_str(),
          WarmUpsMeet, signal, lead)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
