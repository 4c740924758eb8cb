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
//   Floor/<file>            the floor of any reader: open, read() of the whole
//                           file in 65,536-byte reads (what the default reader's
//                           window takes per refill), and the frames that arrived
//                           stored as floats into 4096-frame planar buffers, as a
//                           reader must store them, but copied from floats made
//                           beforehand (no conversion); close
//   Read/<file>             read() alone, as Floor without the stores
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
// meant to measure answered, and that every float it delivers for the whole
// file equals libsndfile's, bit for bit.
#include <emmintrin.h>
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
#include <tuple>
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
  int sampleBytes = 0;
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
  file.sampleBytes = bytes;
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

// The first kBlock frames of path as libsndfile decodes them, one plane per
// channel: the floats the floor stores.
std::vector<std::vector<float>> LibsndfileFirstBlock(const std::string& path, int channels) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<float> interleaved(static_cast<size_t>(kBlock) * channels, 0.0f);
  if (f) {
    sf_readf_float(f, interleaved.data(), kBlock);
    sf_close(f);
  }
  std::vector<std::vector<float>> planes(static_cast<size_t>(channels), std::vector<float>(kBlock));
  for (uint32_t frame = 0; frame < kBlock; ++frame) {
    for (int channel = 0; channel < channels; ++channel) {
      planes[static_cast<size_t>(channel)][frame] =
          interleaved[static_cast<size_t>(frame) * channels + channel];
    }
  }
  return planes;
}

// Empty when the file opened with the chosen reader and its first block
// equals libsndfile's; otherwise what went wrong. The legacy reader answers
// no description request (3); the file model describes the file itself; the
// decoder's description is marked through its translation key.
std::string CheckReaderNow(sonolith_host::Plugin& plugin, Configuration reader,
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
  // Every frame of the file, block by block, beside libsndfile's.
  SF_INFO sfInfo{};
  SNDFILE* reference = sf_open(fixture.path.c_str(), SFM_READ, &sfInfo);
  if (reference == nullptr) return "libsndfile cannot open the file";
  std::vector<float> expected(static_cast<size_t>(kBlock) * fixture.channels);
  std::vector<std::vector<float>> planes(static_cast<size_t>(fixture.channels),
                                         std::vector<float>(kBlock));
  std::vector<float*> buffers;
  for (auto& plane : planes) buffers.push_back(plane.data());
  std::string problem;
  for (int64_t position = 0; position < fixture.frames && problem.empty(); position += kBlock) {
    const auto size = static_cast<uint32_t>(std::min<int64_t>(kBlock, fixture.frames - position));
    if (file.ReadNextAudio(position, size, buffers.data()) != 0) {
      problem = "read failed at frame " + std::to_string(position);
    } else if (sf_readf_float(reference, expected.data(), size) != size) {
      problem = "libsndfile read short at frame " + std::to_string(position);
    }
    for (uint32_t frame = 0; frame < size && problem.empty(); ++frame) {
      for (int channel = 0; channel < fixture.channels; ++channel) {
        const float got = planes[static_cast<size_t>(channel)][frame];
        const float want = expected[static_cast<size_t>(frame) * fixture.channels + channel];
        if (std::memcmp(&got, &want, sizeof got) != 0) {
          problem = "differs from libsndfile at frame " + std::to_string(position + frame);
          break;
        }
      }
    }
  }
  sf_close(reference);
  return problem;
}

// CheckReaderNow, once per plug-in, reader and file in a run.
std::string CheckReader(sonolith_host::Plugin& plugin, Configuration reader,
                        const FixtureFile& fixture) {
  static std::mutex mutex;
  static std::map<std::tuple<const void*, Configuration, std::string>, std::string> checked;
  const std::lock_guard<std::mutex> lock(mutex);
  const auto key = std::make_tuple(static_cast<const void*>(&plugin), reader, fixture.path);
  auto found = checked.find(key);
  if (found == checked.end())
    found = checked.emplace(key, CheckReaderNow(plugin, reader, fixture)).first;
  return found->second;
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

// Stores count floats from source at destination, 16 bytes at a time as a
// reader's own stores go: a plain loop of vector stores, not memcpy, whose
// string-move form is slow on some processors for some relative alignments.
void StoreFloats(float* destination, const float* source, uint32_t count) {
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) _mm_storeu_ps(destination + i, _mm_loadu_ps(source + i));
  for (; i < count; ++i) destination[i] = source[i];
}

// Reads the whole file through read() into one 65,536-byte buffer; with
// store, also stores every frame that arrived as floats, kBlock frames to a
// buffer per channel, copied from the first block's floats (the bytes left of
// a frame that a read split are counted with the next read).
void ReadFile(benchmark::State& state, Fixture which, bool store) {
  const FixtureFile& fixture = FixtureOf(which);
  const auto channels = static_cast<size_t>(fixture.channels);
  const size_t frameBytes = channels * static_cast<size_t>(fixture.sampleBytes);
  const std::vector<std::vector<float>> source =
      LibsndfileFirstBlock(fixture.path, fixture.channels);
  std::vector<std::vector<float>> planes(channels, std::vector<float>(kBlock));
  std::vector<uint8_t> window(65536);
  for (auto _ : state) {
    const int fd = ::open(fixture.path.c_str(), O_RDONLY);
    if (fd < 0) {
      state.SkipWithError("open failed");
      return;
    }
    size_t pending = 0;   // bytes read but not yet stored as whole frames
    uint32_t filled = 0;  // frames stored into the current block
    for (ssize_t got; (got = ::read(fd, window.data(), window.size())) > 0;) {
      benchmark::DoNotOptimize(window.data());
      if (!store) continue;
      pending += static_cast<size_t>(got);
      size_t frames = pending / frameBytes;
      pending -= frames * frameBytes;
      while (frames > 0) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(frames, kBlock - filled));
        for (size_t channel = 0; channel < channels; ++channel) {
          StoreFloats(planes[channel].data() + filled, source[channel].data() + filled, n);
        }
        filled += n;
        frames -= n;
        if (filled == kBlock) {
          filled = 0;
          benchmark::ClobberMemory();
        }
      }
    }
    benchmark::ClobberMemory();
    ::close(fd);
  }
  state.counters["frames/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * fixture.frames), benchmark::Counter::kIsRate);
}

void Floor(benchmark::State& state, Fixture which) { ReadFile(state, which, true); }
void Read(benchmark::State& state, Fixture which) { ReadFile(state, which, false); }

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
      ->Iterations(kIterations);                                                    \
  BENCHMARK_CAPTURE(Read, clip, fixture)                                            \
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
