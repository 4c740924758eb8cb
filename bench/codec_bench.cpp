// The project's own codecs beside libsndfile, in the same run, on the same
// files (one minute of stereo at 44.1 kHz; DWVW and GSM 6.10 in mono, as
// libsndfile writes them; '42n1' little-endian 24-bit PCM):
//   Plugin/<codec>:   the whole plug-in with both in-process readers off, so
//                     that the decoder reader serves: open, info, 4096-frame
//                     continuing reads (selector 30), dispose
//   Decoder/<codec>:  the codec alone on the sound data in memory, 8192
//                     frames a call, into one buffer per channel
//   Sndfile/<codec>:  sf_open, sf_readf_float in 4096-frame reads, sf_close
// Each reports frames/s; the ratio of Plugin or Decoder to Sndfile is the
// figure that counts. For DWVW, whose length is counted from its codes when
// the file is opened, also:
//   Open/<codec>:        the source's open alone (the container scan and the
//                        count pass over every code)
//   SndfileOpen/<codec>: sf_open and sf_close, which count the codes too
// Open must take no longer than SndfileOpen.
#include <fcntl.h>
#include <sys/stat.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "decoder/native_decoders.h"
#include "decoder/native_source.h"
#include "decoder/test_hooks.h"
#include "bench/bench_libsndfile.h"
#include "bench/bench_plugin.h"
#include "host/plugin_client.h"
#include "qelcore/settings.h"

namespace {

constexpr int kSeconds = 60;
constexpr uint32_t kBlock = 4096;

struct Codec {
  const char* name;
  const char* compression;  // AIFF-C type
  int channels;
  int bits;  // COMM's sample size
  // How the fixture is written from a 16-bit PCM source.
  const char* ffmpegCodec;  // ffmpeg -c:a, or null
  const char* sndfileFlag;  // sndfile-convert flag when ffmpegCodec is null
};

const Codec kCodecs[] = {
    {"ima4", "ima4", 2, 16, "adpcm_ima_qt", nullptr},
    {"ulaw", "ulaw", 2, 16, "pcm_mulaw", nullptr},
    {"alaw", "alaw", 2, 16, "pcm_alaw", nullptr},
    {"dwvw16", "DWVW", 1, 16, nullptr, "-dwvw16"},
    {"dwvw24", "DWVW", 1, 24, nullptr, "-dwvw24"},
    // Little-endian 24-bit PCM, which FFmpeg's demuxer does not read.
    {"42n1", "42n1", 2, 24, nullptr, "-pcm24 -endian=little"},
    // GSM 6.10 as libsndfile writes it (FFmpeg's AIFF muxer takes no GSM),
    // one channel at the fixtures' common rate.
    {"gsm", "GSM ", 1, 16, nullptr, "-gsm610"},
};

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Writes the fixture once per machine; later runs reuse it.
std::string Fixture(const Codec& codec) {
  std::string path = std::string("/tmp/sonolith-codec-bench-") + codec.name + ".aifc";
  std::string source =
      "\"aevalsrc=0.5*sin(2*PI*440*t)+0.1*random(0)" +
      std::string(codec.channels == 2 ? "|0.4*sin(2*PI*660*t)+0.1*random(1)" : "") +
      ":s=44100:d=" + std::to_string(kSeconds) + "\"";
  std::string write;
  if (codec.ffmpegCodec) {
    write = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i " + source + " -c:a " +
            codec.ffmpegCodec + " -f aiff " + path;
  } else {
    std::string wav = path + ".wav";
    write = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i " + source +
            " -c:a pcm_s16le " + wav + " && sndfile-convert " + codec.sndfileFlag + " " + wav +
            " " + path + " > /dev/null && rm -f " + wav;
  }
  Run("test -s " + path + " || { " + write + "; }");
  return path;
}

// Both in-process readers off: the decoder reader serves every file.
sonolith_host::Plugin& ThePlugin() {
  static sonolith_host::Plugin& plugin =
      (bench_plugin::ChooseConfiguration(bench_plugin::Configuration::Decoder),
       bench_plugin::ThePlugin());
  return plugin;
}

void PluginDecode(benchmark::State& state, const Codec& codec) {
  bench_plugin::ImportSequentially(state, ThePlugin(), Fixture(codec), codec.channels, kBlock);
}

// The sound data of a file written by the peers: from SSND's offset on.
std::vector<uint8_t> SoundData(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  auto be32 = [&](size_t at) {
    return static_cast<uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
           bytes[at + 3];
  };
  for (size_t i = 12; i + 16 <= bytes.size(); i += 8 + be32(i + 4) + (be32(i + 4) & 1)) {
    if (std::string(bytes.begin() + i, bytes.begin() + i + 4) == "SSND") {
      return std::vector<uint8_t>(bytes.begin() + i + 16 + be32(i + 8), bytes.end());
    }
  }
  return {};
}

void DecoderAlone(benchmark::State& state, const Codec& codec) {
  const std::string path = Fixture(codec);
  const uint32_t type = static_cast<uint32_t>(codec.compression[0]) << 24 |
                        codec.compression[1] << 16 | codec.compression[2] << 8 |
                        codec.compression[3];
  std::vector<std::vector<float>> channels(static_cast<size_t>(codec.channels),
                                           std::vector<float>(8192));
  std::vector<float*> buffers;
  for (auto& channel : channels) buffers.push_back(channel.data());
  int64_t frames = 0;
  if (std::string(codec.compression) == "DWVW") {
    // No units of constant size: the source reads the file through a descriptor.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    ::fstat(fd, &status);
    for (auto _ : state) {
      auto source = Sonolith::decoder::test_hooks::OpenNativeSource(fd, status.st_size);
      if (!source) {
        state.SkipWithError("no source");
        break;
      }
      for (int64_t position = 0; position < source->frames(); position += 8192) {
        source->Read(position, 8192, buffers.data());
      }
      benchmark::DoNotOptimize(buffers[0][0]);
      frames += source->frames();
    }
    ::close(fd);
  } else {
    const std::vector<uint8_t> data = SoundData(path);
    Sonolith::decoder::StreamFormat format;
    format.compression = type;
    format.channels = codec.channels;
    format.sampleRate = 44100;
    format.bitsPerSample = codec.bits;
    auto decoder = Sonolith::decoder::MakeNativePacketDecoder(format);
    const int64_t chunkUnits = 8192 / decoder->unitFrames();
    const int64_t units = static_cast<int64_t>(data.size()) / decoder->unitBytes();
    for (auto _ : state) {
      decoder->Reset();
      for (int64_t unit = 0; unit < units; unit += chunkUnits) {
        decoder->Decode(data.data() + unit * decoder->unitBytes(),
                        std::min(chunkUnits, units - unit), buffers.data());
      }
      benchmark::DoNotOptimize(buffers[0][0]);
      frames += units * decoder->unitFrames();
    }
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void OpenAlone(benchmark::State& state, const Codec& codec) {
  const std::string path = Fixture(codec);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  ::fstat(fd, &status);
  int64_t frames = 0;
  for (auto _ : state) {
    auto source = Sonolith::decoder::test_hooks::OpenNativeSource(fd, status.st_size);
    if (!source) {
      state.SkipWithError("no source");
      break;
    }
    frames = source->frames();
    benchmark::DoNotOptimize(frames);
  }
  ::close(fd);
  state.counters["frames"] = static_cast<double>(frames);
}

void SndfileOpen(benchmark::State& state, const Codec& codec) {
  const std::string path = Fixture(codec);
  int64_t frames = 0;
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* f = bench_libsndfile::OpenOrSkip(state, path, info);
    if (!f) break;
    frames = info.frames;
    benchmark::DoNotOptimize(frames);
    sf_close(f);
  }
  state.counters["frames"] = static_cast<double>(frames);
}

void Sndfile(benchmark::State& state, const Codec& codec) {
  bench_libsndfile::ReadSequentially(state, Fixture(codec), codec.channels, kBlock);
}

const bool kRegistered = [] {
  for (const Codec& codec : kCodecs) {
    benchmark::RegisterBenchmark((std::string("Plugin/") + codec.name).c_str(), PluginDecode, codec)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("Decoder/") + codec.name).c_str(), DecoderAlone,
                                 codec)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("Sndfile/") + codec.name).c_str(), Sndfile, codec)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (std::string(codec.compression) == "DWVW") {
      benchmark::RegisterBenchmark((std::string("Open/") + codec.name).c_str(), OpenAlone, codec)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark((std::string("SndfileOpen/") + codec.name).c_str(), SndfileOpen,
                                   codec)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
