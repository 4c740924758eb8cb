// Memory and open time per open file, as a host holds files: 500 files of one
// codec open at once through xImportEntry, beside libsndfile holding the same
// files open in the same run.
//
//   Plugin/<configuration>/<codec>
//                             500 opens (selector 39) and infos (37), then one
//                             4096-frame read (25) at frame 0 of each, then
//                             dispose (9) of all, in each reader configuration:
//                             default (the legacy reader, which hands files it
//                             does not read to the next reader), file-model,
//                             decoder
//   Libsndfile/<codec>        500 sf_open, one sf_readf_float of 4096 frames
//                             from each, sf_close of all
//
// Counters: KiB_info and KiB_read, the growth of the process's resident size
// per open file after every open and info, and after every read (the files
// still open); heap_info and heap_read, the same for the bytes the heap has
// handed out (KiB, malloc's own count: it sees allocations that reuse pages
// already resident, and none of the pages a library maps itself); open_us,
// the wall-clock time of one open and info; answer, the first failing answer
// (0 = every request answered 0). Before each case the heap is trimmed and
// one file is opened, read and closed, so that what is made once per process
// (FFmpeg's tables, the conversion kernels) is not counted.
//
// The 30-second fixtures are written into a temporary folder (removed at
// exit) by the ffmpeg command, libsndfile's converter, or here (MACE, whose
// bytes are any bytes); each file is opened under 500 hard-linked names.
//
// SONOLITH_PLUGIN names another libsonolith.so to measure (an older build, for
// before/after figures); SONOLITH_BENCH_FILES another count of open files.
#include <malloc.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_plugin.h"
#include "host/plugin_client.h"
#include "host/reader_configurations.h"
#include "support/aiff_writer.h"

namespace {

// Files open at once: 500, or what SONOLITH_BENCH_FILES says.
int FileCount() {
  static const int count = [] {
    const char* text = std::getenv("SONOLITH_BENCH_FILES");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 500;
  }();
  return count;
}
constexpr uint32_t kBlock = 4096;
constexpr int kSeconds = 30;

struct Codec {
  const char* name;
  int channels;
  int rate;
  // How the fixture is made: an ffmpeg encoder, a libsndfile converter
  // option, or a MACE compression type written here.
  enum class Writer { Ffmpeg, Sndfile, Mace } writer;
  const char* how;
};

const Codec kCodecs[] = {
    {"pcm16", 2, 44100, Codec::Writer::Ffmpeg, "pcm_s16be"},
    {"pcm24le", 2, 44100, Codec::Writer::Sndfile, "-pcm24 -endian=little"},
    {"float32", 2, 44100, Codec::Writer::Ffmpeg, "pcm_f32be"},
    {"ulaw", 2, 44100, Codec::Writer::Ffmpeg, "pcm_mulaw"},
    {"alaw", 2, 44100, Codec::Writer::Ffmpeg, "pcm_alaw"},
    {"ima4", 2, 44100, Codec::Writer::Ffmpeg, "adpcm_ima_qt"},
    {"dwvw16", 1, 44100, Codec::Writer::Sndfile, "-dwvw16"},
    {"gsm", 1, 8000, Codec::Writer::Sndfile, "-gsm610"},
    {"mace3", 1, 22050, Codec::Writer::Mace, "MAC3"},
    {"mace6", 2, 22050, Codec::Writer::Mace, "MAC6"},
};

aiff_test::TempDir& Folder() {
  static aiff_test::TempDir dir;
  return dir;
}

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The fixture of codec, written on first use.
std::string Fixture(const Codec& codec) {
  const std::string path = Folder().path() + "/" + codec.name + ".aifc";
  if (::access(path.c_str(), R_OK) == 0) return path;
  const std::string rate = std::to_string(codec.rate);
  const std::string source =
      codec.channels == 2 ? "aevalsrc=0.5*sin(2*PI*440*t)+0.1*random(0)|0.4*sin(2*PI*660*t):s="
                          : "aevalsrc=0.5*sin(2*PI*440*t)+0.1*random(0):s=";
  const std::string input = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"" +
                            source + rate + ":d=" + std::to_string(kSeconds) + "\" ";
  switch (codec.writer) {
    case Codec::Writer::Ffmpeg: Run(input + "-c:a " + codec.how + " -f aiff " + path); break;
    case Codec::Writer::Sndfile:
      Run(input + "-c:a pcm_s16le " + path + ".wav && sndfile-convert " + codec.how + " " + path +
          ".wav " + path + ".aiff && mv " + path + ".aiff " + path + " && rm " + path + ".wav");
      break;
    case Codec::Writer::Mace: {
      // 6 frames per block of 2 (3:1) or 1 (6:1) bytes per channel.
      const int blockBytes = (std::string(codec.how) == "MAC3" ? 2 : 1) * codec.channels;
      const int64_t blocks = int64_t{codec.rate} * kSeconds / 6;
      aiff_test::Comm comm;
      comm.channels = static_cast<int16_t>(codec.channels);
      comm.frames = static_cast<uint32_t>(blocks * 6);
      comm.bits = 8;
      comm.rate = codec.rate;
      comm.compression = codec.how;
      comm.compressionName = "MACE";
      aiff_test::FileBuilder b;
      b.formType = "AIFC";
      b.Add("FVER", aiff_test::Bytes{0xA2, 0x80, 0x51, 0x40});
      b.Add("COMM", aiff_test::CommData(comm, true));
      b.Add("SSND", aiff_test::SsndData(
                        aiff_test::RandomBytes(static_cast<size_t>(blocks * blockBytes), 5)));
      Folder().Write(std::string(codec.name) + ".aifc", b.Build());
      break;
    }
  }
  return path;
}

// FileCount() names of the fixture of codec, hard links to one file.
const std::vector<std::string>& Names(const Codec& codec) {
  static std::vector<std::vector<std::string>> all(std::size(kCodecs));
  std::vector<std::string>& names = all[static_cast<size_t>(&codec - kCodecs)];
  if (names.empty()) {
    const std::string fixture = Fixture(codec);
    for (int i = 0; i < FileCount(); ++i) {
      std::string name = fixture + "." + std::to_string(i);
      if (::access(name.c_str(), F_OK) != 0 && ::link(fixture.c_str(), name.c_str()) != 0) {
        throw std::runtime_error("cannot link " + name);
      }
      names.push_back(name);
    }
  }
  return names;
}

// Resident bytes of the process now.
double ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

void RaiseDescriptorLimit() {
  static const bool raised = [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    return true;
  }();
  (void)raised;
}

// Bytes the heap has handed out and not taken back, over every arena.
double HeapBytes() { return static_cast<double>(::mallinfo2().uordblks + ::mallinfo2().hblkhd); }

// Where the process stands: resident and heap bytes.
struct Usage {
  double resident;
  double heap;
  static Usage Now() { return {ResidentBytes(), HeapBytes()}; }
};

struct Figures {
  double infoKiB = 0;
  double readKiB = 0;
  double infoHeapKiB = 0;
  double readHeapKiB = 0;
  double openMicros = 0;
  int32_t answer = 0;
};

void Report(benchmark::State& state, const Figures& f) {
  state.counters["KiB_info"] = f.infoKiB;
  state.counters["KiB_read"] = f.readKiB;
  state.counters["heap_info"] = f.infoHeapKiB;
  state.counters["heap_read"] = f.readHeapKiB;
  state.counters["open_us"] = f.openMicros;
  state.counters["answer"] = f.answer;
}

using Clock = std::chrono::steady_clock;

// The growth per file from before to after opening and to after reading.
void Growth(Figures& f, const Usage& before, const Usage& afterInfo, const Usage& afterRead,
            size_t files) {
  const double count = static_cast<double>(files);
  f.infoKiB = (afterInfo.resident - before.resident) / 1024 / count;
  f.readKiB = (afterRead.resident - before.resident) / 1024 / count;
  f.infoHeapKiB = (afterInfo.heap - before.heap) / 1024 / count;
  f.readHeapKiB = (afterRead.heap - before.heap) / 1024 / count;
}

// Opens, reads and disposes the files through the plug-in; the figures of the
// opens and reads.
Figures ThroughPlugin(const std::vector<std::string>& names, int channels) {
  sonolith_host::Plugin& plugin = bench_plugin::ThePlugin();
  std::vector<std::vector<float>> planes(static_cast<size_t>(channels), std::vector<float>(kBlock));
  std::vector<float*> buffers;
  for (auto& plane : planes) buffers.push_back(plane.data());
  Figures f;
  auto note = [&](int32_t answer) {
    if (answer != 0 && f.answer == 0) f.answer = answer;
  };
  {
    // What is made once per process.
    sonolith_host::ImportedFile warm(plugin, names[0]);
    sonolith_host::ImportedFile::Info info;
    note(warm.Open());
    note(warm.GetInfo(info));
    note(warm.ReadAudio(0, kBlock, buffers.data()));
    warm.Dispose();
  }
  std::vector<std::unique_ptr<sonolith_host::ImportedFile>> files;
  files.reserve(names.size());
  ::malloc_trim(0);
  const Usage before = Usage::Now();
  const auto start = Clock::now();
  for (const std::string& name : names) {
    files.push_back(std::make_unique<sonolith_host::ImportedFile>(plugin, name));
    sonolith_host::ImportedFile::Info info;
    note(files.back()->Open());
    note(files.back()->GetInfo(info));
  }
  const auto opened = Clock::now();
  const Usage afterInfo = Usage::Now();
  for (auto& file : files) note(file->ReadAudio(0, kBlock, buffers.data()));
  const Usage afterRead = Usage::Now();
  for (auto& file : files) file->Dispose();
  Growth(f, before, afterInfo, afterRead, names.size());
  f.openMicros = std::chrono::duration<double, std::micro>(opened - start).count() /
                 static_cast<double>(names.size());
  return f;
}

Figures ThroughLibsndfile(const std::vector<std::string>& names, int channels) {
  std::vector<float> interleaved(static_cast<size_t>(kBlock) * static_cast<size_t>(channels));
  Figures f;
  {
    SF_INFO info{};
    SNDFILE* warm = sf_open(names[0].c_str(), SFM_READ, &info);
    if (!warm) {
      f.answer = -1;
      return f;
    }
    sf_readf_float(warm, interleaved.data(), kBlock);
    sf_close(warm);
  }
  std::vector<SNDFILE*> files;
  files.reserve(names.size());
  ::malloc_trim(0);
  const Usage before = Usage::Now();
  const auto start = Clock::now();
  for (const std::string& name : names) {
    SF_INFO info{};
    SNDFILE* file = sf_open(name.c_str(), SFM_READ, &info);
    if (!file) {
      f.answer = -1;
      break;
    }
    files.push_back(file);
  }
  const auto opened = Clock::now();
  const Usage afterInfo = Usage::Now();
  for (SNDFILE* file : files) {
    if (sf_readf_float(file, interleaved.data(), kBlock) != kBlock) f.answer = -1;
  }
  const Usage afterRead = Usage::Now();
  for (SNDFILE* file : files) sf_close(file);
  Growth(f, before, afterInfo, afterRead, names.size());
  f.openMicros = std::chrono::duration<double, std::micro>(opened - start).count() /
                 static_cast<double>(names.size());
  return f;
}

void PluginCase(benchmark::State& state, bench_plugin::Configuration reader, const Codec* codec) {
  RaiseDescriptorLimit();
  const std::vector<std::string>& names = Names(*codec);
  Figures f;
  for (auto _ : state) {
    bench_plugin::ChooseConfiguration(reader);
    f = ThroughPlugin(names, codec->channels);
  }
  Report(state, f);
}

void LibsndfileCase(benchmark::State& state, const Codec* codec) {
  RaiseDescriptorLimit();
  const std::vector<std::string>& names = Names(*codec);
  Figures f;
  for (auto _ : state) f = ThroughLibsndfile(names, codec->channels);
  if (f.answer != 0) {
    state.SkipWithError("libsndfile cannot open or read this codec");
    return;
  }
  Report(state, f);
}

const bool kRegistered = [] {
  for (const Codec& codec : kCodecs) {
    for (const sonolith_host::ReaderConfiguration& reader : sonolith_host::kReaderConfigurations) {
      benchmark::RegisterBenchmark(
          (std::string("Plugin/") + reader.name + "/" + codec.name).c_str(), PluginCase, reader.id,
          &codec)
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark((std::string("Libsndfile/") + codec.name).c_str(), LibsndfileCase,
                                 &codec)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
