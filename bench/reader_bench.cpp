// Whole-file PCM import through the plug-in beside the peers. Three long PCM
// files are written once into a temporary folder (removed at exit) and each is
// decoded, every frame, to 32-bit float:
//
//   Plugin/<configuration>/<file>  xImportEntry: open, info, 4096-frame
//                           continuing reads (selector 30) into planar buffers,
//                           dispose; <configuration> chooses the reader: default
//                           (no key: the legacy reader), file-model (legacy
//                           parser off) or decoder (legacy parser and file model off)
//   Libsndfile/<file>       sf_open, sf_readf_float in 4096-frame reads into an
//                           interleaved buffer, sf_close
//   FfmpegCommand/<file>    the whole `ffmpeg` process writing f32le to /dev/null
//   Floor/<file>            the I/O floor: open, read() of the whole file in
//                           65,536-byte reads (what the default reader's window
//                           takes per refill), no conversion, close
//   Threads/<case>/<file>/threads:N
//                           Plugin/default, Libsndfile and Floor, each of N
//                           threads importing the file whole at the same time;
//                           frames/s counts the frames of all threads
//
// All in wall-clock time; each reports frames/s, and its time per iteration is
// the time per file.
//
// SONOLITH_PLUGIN_BEFORE names a second libsonolith.so (an older build): its
// default reader then runs beside this build's as Plugin/before/<file> and
// Threads/Plugin/before/<file>, in the same process, so that
// --benchmark_enable_random_interleaving gives figures before and after under
// the same load. Before timing, each plug-in case checks that the reader it
// meant to measure answered, and that its first block equals libsndfile's.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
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

constexpr uint32_t kBlock = 4096;
constexpr int kIterations = 3;

enum class Fixture { Stereo16, Surround24, StereoFloat };

struct FixtureFile {
  std::string path;
  int channels = 0;
  int64_t frames = 0;
};

// A deterministic test signal in [-0.7, 0.7]: one tone per channel (a rotating
// phasor, so no sine is computed per sample) plus uniform noise, so no two
// channels and no two blocks are alike.
class Signal {
 public:
  explicit Signal(int channels) {
    for (int channel = 0; channel < channels; ++channel) {
      const double step = 2.0 * std::numbers::pi * 440.0 * (1.0 + 0.25 * channel) / 44100.0;
      tones_.push_back({1.0, 0.0, std::cos(step), std::sin(step)});
    }
  }
  float Next(int channel) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    const float noise = static_cast<float>(state_ >> 8) * 0x1p-24f * 0.2f - 0.1f;
    return 0.6f * static_cast<float>(tones_[static_cast<size_t>(channel)].sin) + noise;
  }
  void Advance() {
    for (Tone& t : tones_) {
      const double cos = t.cos * t.stepCos - t.sin * t.stepSin;
      t.sin = t.sin * t.stepCos + t.cos * t.stepSin;
      t.cos = cos;
    }
  }

 private:
  struct Tone {
    double cos, sin, stepCos, stepSin;
  };
  std::vector<Tone> tones_;
  uint32_t state_ = 2463534242u;
};

FixtureFile WriteFixture(Fixture which) {
  struct Shape {
    const char* name;
    int channels;
    int bits;
    int seconds;
    const char* compression;  // "" for plain AIFF
  };
  static const Shape shapes[] = {
      {"stereo16.aif", 2, 16, 600, ""},
      {"surround24.aif", 6, 24, 120, ""},
      {"stereo-fl32.aifc", 2, 32, 300, "fl32"},
  };
  const Shape& shape = shapes[static_cast<int>(which)];
  const int64_t frames = int64_t{shape.seconds} * 44100;
  const int bytes = shape.bits / 8;
  aiff_test::Bytes samples;
  samples.reserve(static_cast<size_t>(frames) * shape.channels * bytes);
  Signal signal(shape.channels);
  const float scale = std::ldexp(1.0f, shape.bits - 1);
  for (int64_t frame = 0; frame < frames; ++frame, signal.Advance()) {
    for (int channel = 0; channel < shape.channels; ++channel) {
      const float value = signal.Next(channel);
      uint32_t word;
      if (shape.bits == 32) {
        std::memcpy(&word, &value, 4);
      } else {
        word = static_cast<uint32_t>(static_cast<int32_t>(std::lrint(value * scale)));
      }
      for (int b = bytes - 1; b >= 0; --b) samples.push_back(static_cast<uint8_t>(word >> (8 * b)));
    }
  }
  FixtureFile file;
  file.channels = shape.channels;
  file.frames = frames;
  file.path = aiff_test::SharedDir().Write(
      shape.name,
      aiff_test::SimpleFile(static_cast<int16_t>(shape.channels), static_cast<int16_t>(shape.bits),
                            44100.0, samples, shape.compression));
  return file;
}

// Each fixture is written on first use and kept for the rest of the run.
const FixtureFile& FixtureOf(Fixture which) {
  static std::mutex mutex;
  static std::map<Fixture, FixtureFile> files;
  const std::lock_guard<std::mutex> lock(mutex);
  auto found = files.find(which);
  if (found == files.end()) found = files.emplace(which, WriteFixture(which)).first;
  return found->second;
}

using bench_plugin::ThePlugin;

using bench_plugin::ChooseConfiguration;
using bench_plugin::Configuration;

// The first kBlock frames of path as libsndfile decodes them, interleaved.
std::vector<float> LibsndfileFirstBlock(const std::string& path, int channels) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<float> out(static_cast<size_t>(kBlock) * channels, 0.0f);
  if (f) {
    sf_readf_float(f, out.data(), kBlock);
    sf_close(f);
  }
  return out;
}

// Empty when the file opened with the chosen reader and its first block
// equals libsndfile's; otherwise what went wrong. The legacy reader answers
// no description request (3); the file model describes the file itself; the
// decoder's description is marked through its translation key.
std::string CheckReader(sonolith_host::Plugin& plugin, Configuration reader,
                        const FixtureFile& fixture) {
  qelcore::config::Localizer::Get().SetTranslation("$$$/Bellwort/Description", "decoder: @0 | @1");
  sonolith_host::ImportedFile file(plugin, fixture.path);
  file.Open();
  sonolith_host::ImportedFile::Info info;
  std::string text;
  const int32_t infoResult = file.GetInfo(info);
  const int32_t analysisResult = file.GetAnalysis(text);
  qelcore::config::Localizer::Get().ClearTranslations();
  if (infoResult != 0 || info.channels != fixture.channels || info.duration != fixture.frames) {
    return "info request failed";
  }
  const bool isDecoder = analysisResult == 0 && text.rfind("decoder: ", 0) == 0;
  const bool answered = reader == Configuration::Default     ? analysisResult == 3
                        : reader == Configuration::FileModel ? analysisResult == 0 && !isDecoder
                                                             : isDecoder;
  if (!answered)
    return "another reader answered (description " + std::to_string(analysisResult) + ")";
  std::vector<std::vector<float>> planes(static_cast<size_t>(fixture.channels),
                                         std::vector<float>(kBlock));
  std::vector<float*> buffers;
  for (auto& plane : planes) buffers.push_back(plane.data());
  if (file.ReadNextAudio(0, kBlock, buffers.data()) != 0) return "read failed";
  const std::vector<float> reference = LibsndfileFirstBlock(fixture.path, fixture.channels);
  for (uint32_t frame = 0; frame < kBlock; ++frame) {
    for (int channel = 0; channel < fixture.channels; ++channel) {
      if (planes[static_cast<size_t>(channel)][frame] !=
          reference[frame * fixture.channels + channel]) {
        return "first block differs from libsndfile at frame " + std::to_string(frame);
      }
    }
  }
  return {};
}

// The older build SONOLITH_PLUGIN_BEFORE names, loaded and started once, or null.
sonolith_host::Plugin* BeforePlugin() {
  static sonolith_host::Plugin* plugin = []() -> sonolith_host::Plugin* {
    const char* path = std::getenv("SONOLITH_PLUGIN_BEFORE");
    if (path == nullptr) return nullptr;
    auto* p = new sonolith_host::Plugin(path);
    p->Startup();
    return p;
  }();
  return plugin;
}

sonolith_host::Plugin& PluginOf(bool before) { return before ? *BeforePlugin() : ThePlugin(); }

void PluginIn(benchmark::State& state, bool before, Configuration reader, Fixture which) {
  sonolith_host::Plugin& plugin = PluginOf(before);
  const FixtureFile& fixture = FixtureOf(which);
  ChooseConfiguration(reader);
  if (std::string problem = CheckReader(plugin, reader, fixture); !problem.empty()) {
    state.SkipWithError(problem.c_str());
    return;
  }
  std::vector<std::vector<float>> planes(static_cast<size_t>(fixture.channels),
                                         std::vector<float>(kBlock));
  std::vector<float*> buffers;
  for (auto& plane : planes) buffers.push_back(plane.data());
  for (auto _ : state) {
    sonolith_host::ImportedFile file(plugin, fixture.path);
    file.Open();
    sonolith_host::ImportedFile::Info info;
    if (file.GetInfo(info) != 0 || info.duration != fixture.frames) {
      state.SkipWithError("info failed");
      return;
    }
    for (int64_t position = 0; position < info.duration; position += kBlock) {
      const auto size = static_cast<uint32_t>(std::min<int64_t>(kBlock, info.duration - position));
      if (file.ReadNextAudio(position, size, buffers.data()) != 0) {
        state.SkipWithError("read failed");
        return;
      }
      benchmark::ClobberMemory();
    }
    file.Dispose();
  }
  ChooseConfiguration(Configuration::Default);
  state.counters["frames/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * fixture.frames), benchmark::Counter::kIsRate);
}

void Libsndfile(benchmark::State& state, Fixture which) {
  const FixtureFile& fixture = FixtureOf(which);
  std::vector<float> interleaved(static_cast<size_t>(kBlock) * fixture.channels);
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* f = sf_open(fixture.path.c_str(), SFM_READ, &info);
    if (!f || info.frames != fixture.frames) {
      if (f) sf_close(f);
      state.SkipWithError("sf_open failed");
      return;
    }
    sf_count_t total = 0;
    for (sf_count_t got; (got = sf_readf_float(f, interleaved.data(), kBlock)) > 0;) {
      total += got;
      benchmark::ClobberMemory();
    }
    sf_close(f);
    if (total != fixture.frames) {
      state.SkipWithError("short read");
      return;
    }
  }
  state.counters["frames/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * fixture.frames), benchmark::Counter::kIsRate);
}

void FfmpegCommand(benchmark::State& state, Fixture which) {
  const FixtureFile& fixture = FixtureOf(which);
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + fixture.path + " -f f32le /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  state.counters["frames/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * fixture.frames), benchmark::Counter::kIsRate);
}

// Reads the whole file through read() into one 65,536-byte buffer.
void Floor(benchmark::State& state, Fixture which) {
  const FixtureFile& fixture = FixtureOf(which);
  std::vector<uint8_t> window(65536);
  for (auto _ : state) {
    const int fd = ::open(fixture.path.c_str(), O_RDONLY);
    if (fd < 0) {
      state.SkipWithError("open failed");
      return;
    }
    for (ssize_t got; (got = ::read(fd, window.data(), window.size())) > 0;) {
      benchmark::DoNotOptimize(window.data());
      benchmark::ClobberMemory();
    }
    ::close(fd);
  }
  state.counters["frames/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * fixture.frames), benchmark::Counter::kIsRate);
}

// The default reader in each of the benchmark's threads; the fixture is
// written and checked by the first thread before the others start timing.
void Plugin(benchmark::State& state, Configuration reader, Fixture which) {
  PluginIn(state, false, reader, which);
}

void PluginThreadsIn(benchmark::State& state, bool before, Fixture which) {
  sonolith_host::Plugin& plugin = PluginOf(before);
  const FixtureFile& fixture = FixtureOf(which);
  if (state.thread_index() == 0) {
    if (std::string problem = CheckReader(plugin, Configuration::Default, fixture);
        !problem.empty()) {
      state.SkipWithError(problem.c_str());
      return;
    }
  }
  bench_plugin::ImportSequentially(state, plugin, fixture.path, fixture.channels, kBlock);
}

void PluginThreads(benchmark::State& state, Fixture which) { PluginThreadsIn(state, false, which); }

#define SONOLITH_READER_CASES(clip, fixture)                                        \
  BENCHMARK_CAPTURE(Plugin, default / clip, Configuration::Default, fixture)        \
      ->UseRealTime()                                                               \
      ->Unit(benchmark::kMillisecond)                                               \
      ->Iterations(kIterations);                                                    \
  BENCHMARK_CAPTURE(Plugin, file - model / clip, Configuration::FileModel, fixture) \
      ->UseRealTime()                                                               \
      ->Unit(benchmark::kMillisecond)                                               \
      ->Iterations(kIterations);                                                    \
  BENCHMARK_CAPTURE(Plugin, decoder / clip, Configuration::Decoder, fixture)        \
      ->UseRealTime()                                                               \
      ->Unit(benchmark::kMillisecond)                                               \
      ->Iterations(kIterations);                                                    \
  BENCHMARK_CAPTURE(Libsndfile, clip, fixture)                                      \
      ->UseRealTime()                                                               \
      ->Unit(benchmark::kMillisecond)                                               \
      ->Iterations(kIterations);                                                    \
  BENCHMARK_CAPTURE(FfmpegCommand, clip, fixture)                                   \
      ->UseRealTime()                                                               \
      ->Unit(benchmark::kMillisecond)                                               \
      ->Iterations(kIterations);                                                    \
  BENCHMARK_CAPTURE(Floor, clip, fixture)                                           \
      ->UseRealTime()                                                               \
      ->Unit(benchmark::kMillisecond)                                               \
      ->Iterations(kIterations)

SONOLITH_READER_CASES(s16_2ch_10min, Fixture::Stereo16);
SONOLITH_READER_CASES(s24_6ch_2min, Fixture::Surround24);
SONOLITH_READER_CASES(fl32_2ch_5min, Fixture::StereoFloat);

void FloorThreads(benchmark::State& state, Fixture which) { Floor(state, which); }
void LibsndfileThreads(benchmark::State& state, Fixture which) { Libsndfile(state, which); }
void BeforeThreads(benchmark::State& state, Fixture which) { PluginThreadsIn(state, true, which); }
void Before(benchmark::State& state, Fixture which) {
  PluginIn(state, true, Configuration::Default, which);
}

// Threads/<case>/<file>/threads:N for the floor, libsndfile and the default
// reader; Plugin/before/<file> and Threads/Plugin/before/<file> when an older
// build is named.
const bool kRuntimeRegistered = [] {
  const bool before = std::getenv("SONOLITH_PLUGIN_BEFORE") != nullptr;
  const std::pair<const char*, Fixture> files[] = {{"s16_2ch_10min", Fixture::Stereo16},
                                                   {"s24_6ch_2min", Fixture::Surround24},
                                                   {"fl32_2ch_5min", Fixture::StereoFloat}};
  using Case = void (*)(benchmark::State&, Fixture);
  const std::pair<const char*, Case> threadCases[] = {{"Threads/Floor/", FloorThreads},
                                                      {"Threads/Libsndfile/", LibsndfileThreads},
                                                      {"Threads/Plugin/default/", PluginThreads},
                                                      {"Threads/Plugin/before/", BeforeThreads}};
  for (const auto& [name, fixture] : files) {
    if (before) {
      benchmark::RegisterBenchmark((std::string("Plugin/before / ") + name).c_str(), Before,
                                   fixture)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(kIterations);
    }
    if (fixture == Fixture::StereoFloat) continue;
    for (const auto& [prefix, function] : threadCases) {
      if (function == BeforeThreads && !before) continue;
      benchmark::RegisterBenchmark((std::string(prefix) + name).c_str(), function, fixture)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(kIterations)
          ->ThreadRange(1, 8);
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
