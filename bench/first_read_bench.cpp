// What a host waits for on the stateful codecs, beside FFmpeg and libsndfile
// in the same run:
//
//   FirstRead/<reader>/gsm/<percent>  a 10-minute 8 kHz GSM 6.10 file as
//       libsndfile writes it: open and info (not timed), then one 4096-frame
//       read at that fraction of the file (100: the last 4096 frames), timed.
//       Plugin: the decoder reader through xImportEntry (selector 25).
//       Ffmpeg: av_seek_frame to the position, then decoding until the
//       frames are there (its seek restarts the decoder, so its samples are
//       not a straight decode's). Sndfile: its GSM reader cannot seek, so
//       sf_readf_float from the first frame up to the position, then the
//       4096 frames.
//   Sequential/<reader>/<codec>  MACE 3:1 and 6:1, one minute of stereo at
//       44.1 kHz (the reference files' sound data over and over): open,
//       info, the whole file in 4096-frame continuing reads, dispose.
//       Ffmpeg: avformat_open_input, every packet through the decoder.
//       libsndfile reads no MACE.
//
// Fixtures are written once per machine into /tmp and reused.
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <tuple>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bench/bench_plugin.h"
#include "host/plugin_client.h"

namespace {

constexpr uint32_t kBlock = 4096;

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

const std::string& GsmPath() {
  static const std::string path = [] {
    const std::string target = "/tmp/sonolith-first-read-gsm-600s.aifc";
    Run("test -s " + target +
        " || { ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        "\"aevalsrc=0.5*sin(2*PI*440*t)+0.1*random(0):s=8000:d=600\" -c:a pcm_s16le " +
        target + ".wav && sndfile-convert -gsm610 " + target + ".wav " + target +
        " > /dev/null && rm -f " + target + ".wav; }");
    return target;
  }();
  return path;
}

// The file's frames as libsndfile reports them (COMM's exact count; FFmpeg's
// demuxer takes that count for packets of 160 frames and reports 160 times
// as many).
int64_t GsmFrames() {
  static const int64_t frames = [] {
    SF_INFO info{};
    SNDFILE* f = sf_open(GsmPath().c_str(), SFM_READ, &info);
    if (!f) throw std::runtime_error("sf_open failed on " + GsmPath());
    sf_close(f);
    return static_cast<int64_t>(info.frames);
  }();
  return frames;
}

void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A minute of stereo MACE: the sound data of the tests' reference file of the
// type, repeated.
std::string MacePath(const char* compression, const char* fixture) {
  const std::string target = std::string("/tmp/sonolith-first-read-") + compression + ".aifc";
  std::ifstream existing(target, std::ios::binary);
  if (existing.good()) return target;
  std::ifstream in(std::string(SONOLITH_SOURCE_DIR) + "/tests/support/fixtures/" + fixture,
                   std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  // The fixtures hold COMM, then SSND with no offset, at the end.
  const std::string all(bytes.begin(), bytes.end());
  const size_t ssnd = all.find("SSND");
  if (ssnd == std::string::npos) throw std::runtime_error("no SSND in " + std::string(fixture));
  const std::vector<uint8_t> unitData(bytes.begin() + static_cast<ptrdiff_t>(ssnd + 16),
                                      bytes.end());
  const uint32_t unitBytes = compression[3] == '3' ? 4 : 2;  // stereo
  const uint32_t units = 44100 * 60 / 6;
  std::vector<uint8_t> data;
  while (data.size() < static_cast<size_t>(units) * unitBytes)
    data.insert(data.end(), unitData.begin(), unitData.end());
  data.resize(static_cast<size_t>(units) * unitBytes);
  std::vector<uint8_t> comm;
  comm.insert(comm.end(), {0, 2});
  PutBE32(comm, units);
  comm.insert(comm.end(), {0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
  comm.insert(comm.end(), compression, compression + 4);
  comm.insert(comm.end(), {0, 0});
  std::vector<uint8_t> file = {'F', 'O', 'R', 'M'};
  PutBE32(file, static_cast<uint32_t>(4 + 12 + 8 + comm.size() + 16 + data.size()));
  file.insert(file.end(), {'A', 'I', 'F', 'C', 'F', 'V', 'E', 'R', 0, 0, 0, 4, 0xA2, 0x80, 0x51,
                           0x40, 'C', 'O', 'M', 'M'});
  PutBE32(file, static_cast<uint32_t>(comm.size()));
  file.insert(file.end(), comm.begin(), comm.end());
  file.insert(file.end(), {'S', 'S', 'N', 'D'});
  PutBE32(file, static_cast<uint32_t>(8 + data.size()));
  PutBE32(file, 0);
  PutBE32(file, 0);
  file.insert(file.end(), data.begin(), data.end());
  std::ofstream out(target, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return target;
}

sonolith_host::Plugin& ThePlugin() {
  static sonolith_host::Plugin& plugin =
      (bench_plugin::ChooseConfiguration(bench_plugin::Configuration::Decoder),
       bench_plugin::ThePlugin());
  return plugin;
}

int64_t PositionAt(int64_t frames, int percent) {
  return std::max<int64_t>(0, std::min(frames * percent / 100, frames - int64_t{kBlock}));
}

void PluginFirstRead(benchmark::State& state, int percent) {
  std::vector<float> plane(kBlock);
  float* buffers[] = {plane.data()};
  for (auto _ : state) {
    state.PauseTiming();
    sonolith_host::ImportedFile file(ThePlugin(), GsmPath());
    file.Open();
    sonolith_host::ImportedFile::Info info;
    if (file.GetInfo(info) != 0) {
      state.SkipWithError("info failed");
      return;
    }
    const int64_t position = PositionAt(info.duration, percent);
    state.ResumeTiming();
    if (file.ReadAudio(position, kBlock, buffers) != 0) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(plane[0]);
    state.PauseTiming();
    file.Dispose();
    state.ResumeTiming();
  }
}

void SndfileFirstRead(benchmark::State& state, int percent) {
  std::vector<float> interleaved(kBlock);
  for (auto _ : state) {
    state.PauseTiming();
    SF_INFO info{};
    SNDFILE* f = sf_open(GsmPath().c_str(), SFM_READ, &info);
    if (!f) {
      state.SkipWithError("sf_open failed");
      return;
    }
    const int64_t position = PositionAt(info.frames, percent);
    state.ResumeTiming();
    // Its GSM reader cannot seek: a host reads from the first frame on.
    for (int64_t at = 0; at < position;) {
      const sf_count_t n = sf_readf_float(f, interleaved.data(),
                                          std::min<int64_t>(kBlock, position - at));
      if (n <= 0) break;
      at += n;
    }
    if (sf_readf_float(f, interleaved.data(), kBlock) != kBlock) {
      state.SkipWithError("read failed");
      sf_close(f);
      return;
    }
    benchmark::DoNotOptimize(interleaved[0]);
    state.PauseTiming();
    sf_close(f);
    state.ResumeTiming();
  }
}

// FFmpeg's demuxer and decoder on one file: the first audio stream.
class FfmpegFile {
 public:
  explicit FfmpegFile(const std::string& path) {
    if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format_, nullptr) < 0) {
      return;
    }
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream_ < 0) return;
    const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    codec_ = avcodec_alloc_context3(codec);
    if (!codec_ || avcodec_parameters_to_context(codec_, parameters) < 0 ||
        avcodec_open2(codec_, codec, nullptr) < 0) {
      avcodec_free_context(&codec_);
      return;
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~FfmpegFile() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
  }
  bool ok() const { return frame_ != nullptr; }
  // Seeks to frame position (the packet at or before it).
  bool Seek(int64_t position) {
    const AVStream* s = format_->streams[stream_];
    const int64_t timestamp =
        av_rescale_q(position, AVRational{1, s->codecpar->sample_rate}, s->time_base);
    if (av_seek_frame(format_, stream_, timestamp, AVSEEK_FLAG_BACKWARD) < 0) return false;
    avcodec_flush_buffers(codec_);
    return true;
  }
  // Decodes on until at least frames frames came out, or the stream ends;
  // the frames decoded.
  int64_t Decode(int64_t frames) {
    int64_t got = 0;
    while (got < frames) {
      if (av_read_frame(format_, packet_) < 0) break;
      if (packet_->stream_index == stream_ && avcodec_send_packet(codec_, packet_) == 0) {
        while (avcodec_receive_frame(codec_, frame_) == 0) {
          got += frame_->nb_samples;
          benchmark::DoNotOptimize(frame_->data[0][0]);
        }
      }
      av_packet_unref(packet_);
    }
    return got;
  }

 private:
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
};

void FfmpegFirstRead(benchmark::State& state, int percent) {
  av_log_set_level(AV_LOG_QUIET);
  for (auto _ : state) {
    state.PauseTiming();
    auto file = std::make_unique<FfmpegFile>(GsmPath());
    if (!file->ok()) {
      state.SkipWithError("FFmpeg open failed");
      return;
    }
    const int64_t position = PositionAt(GsmFrames(), percent);
    state.ResumeTiming();
    if (!file->Seek(position) || file->Decode(kBlock) < kBlock) {
      state.SkipWithError("seek or decode failed");
      return;
    }
    state.PauseTiming();
    file.reset();
    state.ResumeTiming();
  }
}

void PluginSequential(benchmark::State& state, std::string path) {
  bench_plugin::ImportSequentially(state, ThePlugin(), path, 2, kBlock);
}

void FfmpegSequential(benchmark::State& state, std::string path) {
  av_log_set_level(AV_LOG_QUIET);
  int64_t frames = 0;
  for (auto _ : state) {
    FfmpegFile file(path);
    if (!file.ok()) {
      state.SkipWithError("FFmpeg open failed");
      return;
    }
    frames += file.Decode(INT64_MAX);
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

const bool kRegistered = [] {
  for (int percent : {0, 10, 50, 90, 100}) {
    const std::string suffix = "/gsm/" + std::to_string(percent);
    benchmark::RegisterBenchmark(("FirstRead/Plugin" + suffix).c_str(), PluginFirstRead, percent)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("FirstRead/Ffmpeg" + suffix).c_str(), FfmpegFirstRead, percent)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("FirstRead/Sndfile" + suffix).c_str(), SndfileFirstRead, percent)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (auto [name, compression, fixture] :
       {std::tuple{"mace3", "MAC3", "mace3-stereo.aifc"},
        std::tuple{"mace6", "MAC6", "mace6-stereo.aifc"}}) {
    const std::string path = MacePath(compression, fixture);
    benchmark::RegisterBenchmark((std::string("Sequential/Plugin/") + name).c_str(),
                                 PluginSequential, path)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("Sequential/Ffmpeg/") + name).c_str(),
                                 FfmpegSequential, path)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
