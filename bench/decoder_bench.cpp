// The platform decoder through the whole plug-in (xImportEntry, with both
// in-process readers turned off, so that every file reaches the decoder),
// beside libsndfile reading the same file in the same run:
//
//   Sequential/<codec>   open, info, the whole file in 4096-frame continuing
//                        requests (selector 30), dispose; libsndfile: sf_open,
//                        sf_readf_float in 4096-frame reads, sf_close
//   Random/<codec>       20 reads of 4096 frames at positions that each lie
//                        before the last one (selector 25), on a file opened
//                        once (later rounds find what earlier rounds left);
//                        libsndfile: sf_seek and sf_readf_float at the same
//                        positions
//   RandomCold/<codec>   the same 20 reads after a fresh open and info, each
//                        round; libsndfile: sf_open, the seeks and reads,
//                        sf_close
//   OpenInfo/gsm_1h      open and info of a one-hour GSM 6.10 file, dispose;
//                        libsndfile: sf_open and sf_close
//   OpenInfo/gsm_4GiB    the same for a GSM 6.10 file of 4 GiB of sound data
//                        (a sparse file: its data is all zero bytes)
//
// The fixtures are written once per machine by the ffmpeg command into /tmp
// and reused by later runs. Times are wall-clock times.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_libsndfile.h"
#include "bench/bench_positions.h"
#include "bench/bench_plugin.h"
#include "host/plugin_client.h"
#include "qelcore/settings.h"

namespace {

constexpr int kBlock = 4096;
constexpr int kRandomReads = 20;

struct Fixture {
  const char* name;
  const char* codec;  // ffmpeg encoder
  int channels;
  int rate;
  int seconds;
};

constexpr Fixture kIma{"ima4", "adpcm_ima_qt", 2, 44100, 600};
constexpr Fixture kUlaw{"ulaw", "pcm_mulaw", 2, 44100, 600};
constexpr Fixture kAlaw{"alaw", "pcm_alaw", 2, 44100, 600};
constexpr Fixture kGsm{"gsm", "gsm", 1, 8000, 600};
constexpr Fixture kGsmHour{"gsm_1h", "gsm", 1, 8000, 3600};
constexpr Fixture kPcm16{"pcm16", "pcm_s16be", 2, 44100, 600};

// Writes the fixture once per machine; later runs reuse it.
const std::string& Path(const Fixture& fixture) {
  static std::map<std::string, std::string> paths;
  std::string& path = paths[fixture.name];
  if (path.empty()) {
    std::string target = std::string("/tmp/sonolith-decoder-bench-") + fixture.name + ".aifc";
    std::string source =
        fixture.channels == 2
            ? "aevalsrc=0.5*sin(2*PI*440*t)+0.1*random(0)|0.4*sin(2*PI*660*t)+0.1*random(1)"
            : "aevalsrc=0.5*sin(2*PI*440*t)+0.1*random(0)";
    std::string input = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"" + source +
                        ":s=" + std::to_string(fixture.rate) +
                        ":d=" + std::to_string(fixture.seconds) + "\" ";
    // FFmpeg writes no GSM 6.10 AIFF-C; libsndfile's converter does.
    std::string command =
        std::string(fixture.codec) == "gsm"
            ? "test -s " + target + " || { " + input + "-c:a pcm_s16le " + target +
                  ".wav && sndfile-convert -gsm610 " + target + ".wav " + target + ".aiff && mv " +
                  target + ".aiff " + target + " && rm " + target + ".wav; }"
            : "test -s " + target + " || " + input + "-c:a " + fixture.codec + " -f aiff " + target;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot write " + target);
    path = target;
  }
  return path;
}

// A sparse AIFF-C file whose GSM 6.10 sound data fills the largest SSND
// chunk a 32-bit size allows, written once per machine.
const std::string& HugeGsmPath() {
  static const std::string path = [] {
    std::string target = "/tmp/sonolith-decoder-bench-gsm_4GiB.aifc";
    struct stat status;
    if (::stat(target.c_str(), &status) == 0 && status.st_size > (int64_t{1} << 32) - 256)
      return target;
    const uint32_t dataBytes = 0xFFFFFF00u / 33 * 33;
    std::vector<uint8_t> head;
    auto put32 = [&](uint32_t v) {
      for (int shift = 24; shift >= 0; shift -= 8) head.push_back(static_cast<uint8_t>(v >> shift));
    };
    auto put = [&](const char* text, size_t n) { head.insert(head.end(), text, text + n); };
    const uint32_t commBytes = 18 + 4 + 8;  // fields, type, a pascal name padded
    const uint32_t formBytes = 4 + 8 + 4 + 8 + commBytes + 8 + 8 + dataBytes;
    put("FORM", 4);
    put32(formBytes);
    put("AIFC", 4);
    put("FVER", 4);
    put32(4);
    put32(0xA2805140u);
    put("COMM", 4);
    put32(commBytes);
    head.push_back(0);
    head.push_back(1);  // one channel
    // The data holds more frames than COMM's 32 bits can count; FFmpeg's
    // demuxer takes a count of 2^31 or more for an error, so COMM says the
    // most it accepts.
    put32(0x7FFFFFFFu);
    head.push_back(0);
    head.push_back(16);  // sample size
    const uint8_t rate8000[10] = {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0};
    head.insert(head.end(), rate8000, rate8000 + 10);
    put("GSM ", 4);
    const char name[8] = {7, 'G', 'S', 'M', ' ', '6', '1', '0'};
    head.insert(head.end(), name, name + 8);
    put("SSND", 4);
    put32(8 + dataBytes);
    put32(0);
    put32(0);
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size()) ||
        ::ftruncate(fd, static_cast<off_t>(head.size()) + dataBytes) != 0) {
      throw std::runtime_error("cannot write " + target);
    }
    ::close(fd);
    return target;
  }();
  return path;
}

// Both in-process readers off: the decoder reader serves every file.
sonolith_host::Plugin& ThePlugin() {
  static sonolith_host::Plugin& plugin =
      (bench_plugin::ChooseConfiguration(bench_plugin::Configuration::Decoder),
       bench_plugin::ThePlugin());
  return plugin;
}

// The start of each random read: spread over the file, each before the last.
std::vector<int64_t> RandomPositions(int64_t frames) {
  return bench_positions::SpreadBackward(frames, kRandomReads);
}

void PluginSequential(benchmark::State& state, Fixture fixture) {
  bench_plugin::ImportSequentially(state, ThePlugin(), Path(fixture), fixture.channels, kBlock);
}

void LibsndfileSequential(benchmark::State& state, Fixture fixture) {
  bench_libsndfile::ReadSequentially(state, Path(fixture), fixture.channels, kBlock);
}

void PluginRandom(benchmark::State& state, Fixture fixture) {
  const std::string& path = Path(fixture);
  std::vector<std::vector<float>> channels(fixture.channels, std::vector<float>(kBlock));
  std::vector<float*> buffers;
  for (auto& c : channels) buffers.push_back(c.data());
  sonolith_host::ImportedFile file(ThePlugin(), path);
  file.Open();
  sonolith_host::ImportedFile::Info info;
  if (file.GetInfo(info) != 0) {
    state.SkipWithError("info failed");
    return;
  }
  const std::vector<int64_t> positions = RandomPositions(info.duration);
  for (auto _ : state) {
    for (int64_t position : positions) {
      if (file.ReadAudio(position, kBlock, buffers.data()) != 0) {
        state.SkipWithError("read failed");
        return;
      }
    }
    benchmark::DoNotOptimize(buffers[0]);
  }
  state.counters["reads/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRandomReads, benchmark::Counter::kIsRate);
}

void LibsndfileRandom(benchmark::State& state, Fixture fixture) {
  const std::string& path = Path(fixture);
  std::vector<float> interleaved(static_cast<size_t>(kBlock) * fixture.channels);
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) {
    state.SkipWithError("sf_open failed");
    return;
  }
  const std::vector<int64_t> positions = RandomPositions(info.frames);
  for (auto _ : state) {
    if (!bench_libsndfile::ReadAtEach(f, positions, interleaved.data(), kBlock)) {
      state.SkipWithError("seek or read failed");
      sf_close(f);
      return;
    }
    benchmark::DoNotOptimize(interleaved.data());
  }
  sf_close(f);
  state.counters["reads/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRandomReads, benchmark::Counter::kIsRate);
}

void PluginRandomCold(benchmark::State& state, Fixture fixture) {
  const std::string& path = Path(fixture);
  std::vector<std::vector<float>> channels(fixture.channels, std::vector<float>(kBlock));
  std::vector<float*> buffers;
  for (auto& c : channels) buffers.push_back(c.data());
  for (auto _ : state) {
    sonolith_host::ImportedFile file(ThePlugin(), path);
    file.Open();
    sonolith_host::ImportedFile::Info info;
    if (file.GetInfo(info) != 0) {
      state.SkipWithError("info failed");
      return;
    }
    for (int64_t position : RandomPositions(info.duration)) {
      if (file.ReadAudio(position, kBlock, buffers.data()) != 0) {
        state.SkipWithError("read failed");
        return;
      }
    }
    benchmark::DoNotOptimize(buffers[0]);
    file.Dispose();
  }
  state.counters["reads/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRandomReads, benchmark::Counter::kIsRate);
}

void LibsndfileRandomCold(benchmark::State& state, Fixture fixture) {
  bench_libsndfile::ReadAtEachAfterOpen(state, Path(fixture), fixture.channels, kBlock,
                                        [](int64_t frames) { return RandomPositions(frames); });
  state.counters["reads/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRandomReads, benchmark::Counter::kIsRate);
}

void PluginOpenInfoPath(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    sonolith_host::ImportedFile file(ThePlugin(), path);
    file.Open();
    sonolith_host::ImportedFile::Info info;
    if (file.GetInfo(info) != 0 || info.duration <= 0) {
      state.SkipWithError("info failed");
      return;
    }
    file.Dispose();
  }
}

void LibsndfileOpenInfoPath(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f || info.frames <= 0) {
      state.SkipWithError("sf_open failed");
      return;
    }
    sf_close(f);
  }
}

void PluginOpenInfo(benchmark::State& state, Fixture fixture) {
  PluginOpenInfoPath(state, Path(fixture));
}
void LibsndfileOpenInfo(benchmark::State& state, Fixture fixture) {
  LibsndfileOpenInfoPath(state, Path(fixture));
}
void PluginOpenInfoHuge(benchmark::State& state) { PluginOpenInfoPath(state, HugeGsmPath()); }
void LibsndfileOpenInfoHuge(benchmark::State& state) {
  LibsndfileOpenInfoPath(state, HugeGsmPath());
}

#define SEQUENTIAL(fixture)                                    \
  BENCHMARK_CAPTURE(PluginSequential, fixture, k##fixture)     \
      ->UseRealTime()                                          \
      ->Unit(benchmark::kMillisecond);                         \
  BENCHMARK_CAPTURE(LibsndfileSequential, fixture, k##fixture) \
      ->UseRealTime()                                          \
      ->Unit(benchmark::kMillisecond)

SEQUENTIAL(Ima);
SEQUENTIAL(Ulaw);
SEQUENTIAL(Alaw);
SEQUENTIAL(Gsm);
SEQUENTIAL(Pcm16);

BENCHMARK_CAPTURE(PluginRandom, Ima, kIma)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibsndfileRandom, Ima, kIma)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PluginRandom, Gsm, kGsm)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibsndfileRandom, Gsm, kGsm)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PluginRandomCold, Ima, kIma)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibsndfileRandomCold, Ima, kIma)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PluginRandomCold, Gsm, kGsm)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibsndfileRandomCold, Gsm, kGsm)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PluginRandom, Ulaw, kUlaw)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibsndfileRandom, Ulaw, kUlaw)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(PluginOpenInfo, GsmHour, kGsmHour)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibsndfileOpenInfo, GsmHour, kGsmHour)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PluginOpenInfoHuge)
    ->Name("PluginOpenInfo/Gsm4GiB")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LibsndfileOpenInfoHuge)
    ->Name("LibsndfileOpenInfo/Gsm4GiB")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
