// What the benchmarks that go through xImportEntry share: the plug-in under
// test, loaded and started once per run, and the choice of the reader that
// serves the next open.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/plugin_client.h"
#include "host/reader_configurations.h"

namespace bench_plugin {

// The plug-in this build made, or the one SONOLITH_PLUGIN names (an older
// build, say, for figures before and after a change).
inline sonolith_host::Plugin& ThePlugin() {
  static sonolith_host::Plugin* plugin = [] {
    const char* path = std::getenv("SONOLITH_PLUGIN");
    auto* p = new sonolith_host::Plugin(path ? path : SONOLITH_BENCH_PLUGIN_PATH);
    p->Startup();
    return p;
  }();
  return *plugin;
}

// The reader configuration that serves the files opened from now on.
using sonolith_host::ChooseConfiguration;
using sonolith_host::Configuration;

// Imports path whole through plugin once per iteration, as a host plays it:
// continuing reads of block frames into one buffer per channel. Counts the
// frames per second; channels is what the file holds.
inline void ImportSequentially(benchmark::State& state, sonolith_host::Plugin& plugin,
                               const std::string& path, int channels, uint32_t block) {
  std::vector<std::vector<float>> planes(static_cast<size_t>(channels), std::vector<float>(block));
  std::vector<float*> buffers;
  for (auto& plane : planes) buffers.push_back(plane.data());
  int64_t frames = 0;
  for (auto _ : state) {
    sonolith_host::ImportedFile file(plugin, path);
    file.Open();
    sonolith_host::ImportedFile::Info info;
    if (file.GetInfo(info) != 0 || info.channels != channels) {
      state.SkipWithError("info failed");
      return;
    }
    for (int64_t position = 0; position < info.duration; position += block) {
      if (file.ReadNextAudio(position, block, buffers.data()) != 0) {
        state.SkipWithError("read failed");
        return;
      }
    }
    benchmark::DoNotOptimize(buffers[0][0]);
    file.Dispose();
    frames += info.duration;
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

}  // namespace bench_plugin
