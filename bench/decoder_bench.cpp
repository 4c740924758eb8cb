// The platform decoder through the whole plug-in beside the `ffmpeg` command,
// both decoding the same long AIFF-C file to 32-bit float: the plug-in in
// 4096-frame continuing requests through xImportEntry (open, info, reads,
// dispose), the command writing the floats to /dev/null. Both are timed in
// wall-clock time.
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/plugin_client.h"
#include "qelcore/settings.h"

namespace {

constexpr int kSeconds = 600;  // ten minutes of stereo at 44.1 kHz

std::string FixturePath(const std::string& codec) {
  return "/tmp/sonolith-decoder-bench-" + codec + ".aifc";
}

// Writes the fixture once per machine; later runs reuse it.
const std::string& Fixture(const std::string& codec) {
  static std::string paths[2];
  std::string& path = paths[codec == "adpcm_ima_qt" ? 0 : 1];
  if (path.empty()) {
    path = FixturePath(codec);
    std::string command = "test -s " + path +
                          " || ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                          "\"aevalsrc=0.5*sin(2*PI*440*t)+0.1*random(0)|0.4*sin(2*PI*660*t)+0.1*random(1)"
                          ":s=44100:d=" + std::to_string(kSeconds) + "\" -c:a " + codec + " -f aiff " + path;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot write " + path);
  }
  return path;
}

sonolith_host::Plugin& ThePlugin() {
  static sonolith_host::Plugin* plugin = [] {
    const char* path = std::getenv("SONOLITH_PLUGIN");
    auto* p = new sonolith_host::Plugin(path ? path : SONOLITH_BENCH_PLUGIN_PATH);
    p->Startup();
    return p;
  }();
  return *plugin;
}

void PluginDecode(benchmark::State& state, const std::string& codec) {
  const std::string& path = Fixture(codec);
  std::vector<float> left(4096), right(4096);
  float* buffers[2] = {left.data(), right.data()};
  int64_t frames = 0;
  for (auto _ : state) {
    sonolith_host::ImportedFile file(ThePlugin(), path);
    file.Open();
    sonolith_host::ImportedFile::Info info;
    if (file.GetInfo(info) != 0 || info.channels != 2) {
      state.SkipWithError("info failed");
      return;
    }
    for (int64_t position = 0; position < info.duration; position += 4096) {
      if (file.ReadNextAudio(position, 4096, buffers) != 0) {
        state.SkipWithError("read failed");
        return;
      }
    }
    benchmark::DoNotOptimize(left.data());
    file.Dispose();
    frames += info.duration;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void FfmpegCommand(benchmark::State& state, const std::string& codec) {
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + Fixture(codec) + " -f f32le /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds * 44100,
                                                  benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(PluginDecode, ima4, std::string("adpcm_ima_qt"))->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FfmpegCommand, ima4, std::string("adpcm_ima_qt"))->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PluginDecode, ulaw, std::string("pcm_mulaw"))->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FfmpegCommand, ulaw, std::string("pcm_mulaw"))->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
